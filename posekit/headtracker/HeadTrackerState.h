#pragma once
// HeadTrackerPack::HeadTrackerState: the contract of the head tracker's five
// states and the services the base offers them: the processor's shared
// members, the pose limits the search and tracking states hand on, and the
// default brightness control (the mean grey level of the centre half of a
// pyramid level no larger than about 200 pixels, with the target 127.5).
//
// States and ids: 0 "IDLE", 1 "BRIGHTNESS_CONTROL", 2 "AUTO_INIT",
// 3 "SEARCH", 4 "TRACK". A state is made by the state factory with its
// processor, gets setSettings once, then alternates between enterState, any
// number of frames and exitState as the processor switches to it and away.
//
// Threading: every operation runs on the thread holding the processor's
// lock; states keep no lock of their own. A state may take a worker's lock
// while holding the processor's, never the reverse.

#include "posekit/diagnostics/AnyContainer.h"
#include "posekit/foundation/Signal.h"
#include "posekit/headmodel/PoseLimits.h"
#include "posekit/numerics/Euclidean3D.h"

#include <memory>
#include <string>
#include <vector>

namespace RenderedHeadModelPack {
class HeadModelV1;
}
namespace VideoPipePack {
class VideoData;
}

namespace HeadTrackerPack {

class AutoInitThread;
class HeadModelBuilderThread;
class HeadTrackerV4;
class HeadTrackerV4Settings;

class HeadTrackerState
{
public:
  using Result = std::shared_ptr<Container::AnyContainer>;

  /// The owner is not owned. Pose limits: position (-5, -5, 0.2) to (5, 5, 5),
  /// rotation (-pi, -pi/2, -2pi/3) to (pi, pi/2, 2pi/3), planes 0.2 and 5,
  /// largest head-to-camera angle 2pi/3; brightness 0 for both cameras.
  explicit HeadTrackerState(HeadTrackerV4* owner);
  HeadTrackerState(const HeadTrackerState&) = delete;
  HeadTrackerState& operator=(const HeadTrackerState&) = delete;
  virtual ~HeadTrackerState();

  virtual const std::string& name() const = 0;
  virtual int id() const = 0;
  virtual void setSettings(const std::shared_ptr<HeadTrackerV4Settings>& settings) = 0;
  /// data: what the previous state produced; may be empty.
  virtual void enterState(const Result& data) = 0;
  virtual void exitState() {}
  virtual void setPoseLimits(const PoseLimits& limits) { _pose_limits = limits; }
  /// The last head pose the state knows, from which a state made anew for the
  /// same id continues (the tracking state's tracker pose); the identity here.
  virtual ov::projgeom::dEuclidean3D currentPose() const;

  /// Keeps the frame until the next one, then runs doProcessVideoData.
  /// nextId holds the current id on entry; the state overwrites it to ask for another.
  Result processVideoData(const std::shared_ptr<VideoPipePack::VideoData>& frame, int& nextId);

  const PoseLimits& poseLimits() const noexcept { return _pose_limits; }
  /// - throws std::out_of_range for a camera index other than 0 or 1.
  float measuredBrightness(unsigned camera) const { return _measured_brightness.at(camera); }
  float targetBrightness(unsigned camera) const { return _target_brightness.at(camera); }

  /// The measure of one camera (see above).
  /// - requires: "data->numCameras() > static_cast<int>(camera_id)";
  /// - throws std::out_of_range for a camera index of 2 or more.
  void computeDefaultBrightnessControl(const VideoPipePack::VideoData& data, unsigned camera_id);
  /// The measure of every camera of the frame, in order.
  void applyDefaultBrightnessControl(const VideoPipePack::VideoData& data);

protected:
  virtual Result doProcessVideoData(int& nextId) = 0;

  /// The measure of a state that measures brightness its own way.
  /// - throws std::out_of_range for a camera index other than 0 or 1.
  void setMeasuredBrightness(unsigned camera, float value) { _measured_brightness.at(camera) = value; }

  HeadTrackerV4& owner() const noexcept { return *_owner; }
  const std::shared_ptr<VideoPipePack::VideoData>& frame() const noexcept { return _frame; }
  std::shared_ptr<AutoInitThread> autoInitThread() const;
  std::shared_ptr<HeadModelBuilderThread> headModelBuilderThread() const;
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> headModel() const;
  ov::pattern::signalslot::Signal<void()>& headModelChangedSignal() const;
  ov::pattern::signalslot::Signal<void(ov::projgeom::dEuclidean3D)>& poseSignal() const;
  void setAutoInitCompleted() const;

private:
  HeadTrackerV4* _owner;
  std::shared_ptr<VideoPipePack::VideoData> _frame;
  PoseLimits _pose_limits;
  std::vector<float> _measured_brightness;
  std::vector<float> _target_brightness;
};

/// Does nothing with the frame: the processor writes state 0 only.
class IdleState : public HeadTrackerState
{
public:
  using HeadTrackerState::HeadTrackerState;
  const std::string& name() const override;
  int id() const override { return 0; }
  void setSettings(const std::shared_ptr<HeadTrackerV4Settings>&) override {}
  void enterState(const Result&) override {}

protected:
  Result doProcessVideoData(int&) override { return {}; }
};

/// Keeps the camera's gain controller measured while tracking is stopped.
class BrightnessControlState : public HeadTrackerState
{
public:
  using HeadTrackerState::HeadTrackerState;
  const std::string& name() const override;
  int id() const override { return 1; }
  void setSettings(const std::shared_ptr<HeadTrackerV4Settings>&) override {}
  void enterState(const Result&) override {}

protected:
  Result doProcessVideoData(int& nextId) override;
};

/// Builds the processor's states; the engine supplies the implementation.
class StateFactoryInterface
{
public:
  virtual ~StateFactoryInterface();
  /// Five states in id order, each with processor as owner.
  virtual std::vector<std::shared_ptr<HeadTrackerState>> createStates(HeadTrackerV4* processor) = 0;
  /// The state of that id; empty for an id outside 0 to 4.
  virtual std::shared_ptr<HeadTrackerState> createState(HeadTrackerV4* processor, int id) = 0;
};

} // namespace HeadTrackerPack
