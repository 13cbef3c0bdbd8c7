#pragma once
// HeadTrackerPack::RdHeadTracker: the frame-to-frame head tracker of the tracking state,
// as its versions share it: the lock, the tracking settings and the head model. A version
// follows the head from a start pose through the frames it is given and returns each
// frame's HeadTrackerData.
//
// Threading: the accessors of the settings and the head model hold the recursive lock for
// the copy or the assignment, so that controls on other threads may replace them while
// tracking runs; an override may call the base accessor under the lock.

#include "posekit/foundation/Mutex.h"
#include "posekit/numerics/Euclidean3D.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace CameraPack {
class VideoFrame;
}
namespace ov::image {
class ImageBase;
}
namespace RenderedHeadModelPack {
class HeadModelV1;
}

namespace HeadTrackerPack {

class HeadTrackerData;
class PoseLimits;
class RdHeadTrackerSettings;

class RdHeadTracker
{
public:
  using DebugImages = std::map<std::string, std::shared_ptr<ov::image::ImageBase>>;
  using Frame = std::shared_ptr<CameraPack::VideoFrame>;
  using HeadModel = std::shared_ptr<RenderedHeadModelPack::HeadModelV1>;

  /// The settings shared; no head model.
  explicit RdHeadTracker(std::shared_ptr<RdHeadTrackerSettings> settings);
  RdHeadTracker(const RdHeadTracker&) = delete;
  RdHeadTracker& operator=(const RdHeadTracker&) = delete;
  virtual ~RdHeadTracker();

  /// Starts a run at the head-to-world pose.
  virtual void startTracking(const ov::projgeom::dEuclidean3D& pose) = 0;
  /// Tracks one frame; the record's valid flag says whether it was tracked.
  virtual std::shared_ptr<HeadTrackerData> track(const Frame& frame) = 0;

  virtual std::shared_ptr<RdHeadTrackerSettings> settings() const;
  virtual void setSettings(const std::shared_ptr<RdHeadTrackerSettings>& settings);
  /// Empty until a model is set.
  virtual HeadModel headModel() const;
  virtual void setHeadModel(const HeadModel& head_model);

  /// The head's brightness in the last frame, 0 to 255.
  virtual double brightness() const = 0;
  virtual PoseLimits poseLimits() const = 0;
  virtual void setPoseLimits(const PoseLimits& limits) = 0;
  /// Frames tracked since the run started.
  virtual std::uint32_t numTrackedFrames() const = 0;
  /// The pose of the last frame (head to world); the start pose before one.
  virtual ov::projgeom::dEuclidean3D currentPose() const = 0;
  /// The internal images of the last frame, by name.
  virtual DebugImages debugImages() const = 0;

protected:
  mutable ov::thread::Mutex _mutex;
  std::shared_ptr<RdHeadTrackerSettings> _settings;
  HeadModel _head_model;
};

} // namespace HeadTrackerPack
