#pragma once
// HeadTrackerPack::RdHeadTrackerStateV3: the tracking state, id 4 "TRACK". Entered with a
// start pose (a dEuclidean3D in the container the search hands over), it follows the head
// with the frame-to-frame tracker, one frame at a time, until a frame fails; it then hands
// the search its last reported pose as SearchHints and names state 3 next. The first
// "minTrackingFrames" tracked frames of a run are reported as state 3 and not valid, the
// later ones as state 4 and valid; only those update the pose handed to the search.
//
// The variants differ in the rendered-model tracker their constructor installs:
// RdHeadTrackerStateCPU the CPU one, RdHeadTrackerStateCUDA the GPU one (which fails to
// construct without CUDA: the engine chooses it only where a usable device exists).
//
// Threading: the processor's thread runs every operation under the processor's lock. The
// head model change slot runs on the thread that sends the processor's signal and only
// raises a flag, which the next frame consumes.

#include "posekit/gpu/Device.h"
#include "posekit/headtracker/HeadTrackerState.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace HeadTrackerPack {

class HeadModelTracker;
class RdHeadTrackerSettings;
class RdHeadTrackerV3;

class RdHeadTrackerStateV3 : public HeadTrackerState
{
public:
  /// Disconnects from the processor's signal, then deletes the tracker.
  ~RdHeadTrackerStateV3() override;

  const std::string& name() const override;
  int id() const override { return 4; }
  /// Hands the tracking settings to the tracker (and so to its rendered-model tracker).
  void setSettings(const std::shared_ptr<HeadTrackerV4Settings>& settings) override;
  /// Starts a run at the container's pose; a tracker without a head model gets the
  /// processor's.
  /// - requires (fatal): "data && data->contains<dEuclidean3D>()"; nothing changes then.
  void enterState(const Result& data) override;
  void setPoseLimits(const PoseLimits& limits) override;
  /// The tracker's pose of the last frame.
  ov::projgeom::dEuclidean3D currentPose() const override;

  RdHeadTrackerV3& tracker() const noexcept { return *_tracker; }
  /// Frames tracked since the run began.
  std::int32_t framesTracked() const noexcept { return _frames_tracked; }
  /// The pose of the last frame reported as tracked; the identity before one.
  const ov::projgeom::dEuclidean3D& lastPose() const noexcept { return _last_pose; }
  void onHeadModelChanged() { _head_model_changed.store(true); }

protected:
  using TrackerMaker =
      std::function<std::shared_ptr<HeadModelTracker>(const std::shared_ptr<RdHeadTrackerSettings>&)>;

  /// Connects to the processor's head model signal; the variant finishes the construction.
  explicit RdHeadTrackerStateV3(HeadTrackerV4* owner);
  /// Makes the frame-to-frame tracker on the processor's workers and tracking settings, and
  /// installs the rendered-model tracker that make builds on the same settings; then hands
  /// the tracker the pose limits.
  void finishConstruction(const TrackerMaker& make);

  /// Tracks camera 0. With "debugMode" the tracker's debug images go into the frame's
  /// DebugImages, numbered in name order, each with its features drawn.
  Result doProcessVideoData(int& nextId) override;

private:
  std::unique_ptr<RdHeadTrackerV3> _tracker;
  std::int32_t _frames_tracked = 0;
  ov::projgeom::dEuclidean3D _last_pose;
  std::atomic<bool> _head_model_changed{false};
  ov::pattern::signalslot::Slot<void()> _head_model_changed_slot{this, &RdHeadTrackerStateV3::onHeadModelChanged};
};

/// The tracking state on the CPU rendered-model tracker.
class RdHeadTrackerStateCPU final : public RdHeadTrackerStateV3
{
public:
  explicit RdHeadTrackerStateCPU(HeadTrackerV4* owner);
};

/// The tracking state on the GPU rendered-model tracker.
class RdHeadTrackerStateCUDA final : public RdHeadTrackerStateV3
{
public:
  /// - throws as RenderedModelTrackerCUDA's constructor without CUDA.
  explicit RdHeadTrackerStateCUDA(HeadTrackerV4* owner);
  /// Moves the rendered-model tracker to the device (RenderedModelTrackerCUDA::setCudaDevice).
  void setCudaDevice(const ov::cuda::DevicePtr& device);
};

} // namespace HeadTrackerPack
