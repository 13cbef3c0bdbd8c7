#pragma once
// HeadTrackerPack::HeadModelTracker: the interface of the trackers that follow a textured
// head model from frame to frame. Given a frame, the previous pose and the predicted pose,
// a tracker renders the model, finds its tracking features in the frame and estimates the
// motion; the caller reads the results afterwards. The base holds what every tracker
// shares: the tracking settings, the head model, and the lock that guards both (and every
// field of the subclasses).
//
// Threading: the recursive mutex serialises track with settings and model changes and with
// reads from other threads. The accessors hold it only for the copy or the assignment; the
// shared pointers they return stay valid after a replacement.

#include "posekit/foundation/Mutex.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/headmodel/TrackingFeature.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

class RdHeadTrackerSettings;

class HeadModelTracker
{
public:
  using DebugImages = std::map<std::string, std::shared_ptr<ov::image::ImageBase>>;

  /// The settings shared; no head model.
  explicit HeadModelTracker(std::shared_ptr<RdHeadTrackerSettings> settings);
  HeadModelTracker(const HeadModelTracker&) = delete;
  HeadModelTracker& operator=(const HeadModelTracker&) = delete;
  virtual ~HeadModelTracker();

  /// True for the GPU tracker.
  virtual bool usesGpu() const = 0;
  /// Forgets the previous frame: the next track starts a new track, with nothing reused
  /// from earlier frames or renderings.
  virtual void reset() = 0;
  /// Tracks one frame; the poses are head to world.
  virtual void track(const std::shared_ptr<CameraPack::VideoFrame>& frame,
                     const ov::projgeom::dEuclidean3D& previous_pose,
                     const ov::projgeom::dEuclidean3D& predicted_pose) = 0;

  virtual std::shared_ptr<RdHeadTrackerSettings> settings() const;
  virtual void setSettings(const std::shared_ptr<RdHeadTrackerSettings>& settings);
  /// Empty until a model is set.
  virtual std::shared_ptr<const RenderedHeadModelPack::HeadModelV1> headModel() const;
  /// Trackers that derive state from the model override this and call it.
  virtual void
  setHeadModel(const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model);

  /// The tracker's internal images of the last frame, by name.
  virtual DebugImages debugImages() const = 0;
  /// The chain of the image the last frame was tracked on (the chosen pyramid level).
  virtual ov::image::coords::ImageTransformChain transformChain() const = 0;
  /// Width and height, in pixels, of the window each feature was searched in.
  virtual std::pair<std::int32_t, std::int32_t> searchWindowSize() const = 0;
  /// Every feature located in the last frame, inliers of the robust estimate flagged.
  virtual std::vector<TrackingFeature> trackingFeatures() const = 0;
  virtual std::size_t numTrackingFeatures() const = 0;
  /// The features the robust estimate accepted in the last frame.
  virtual std::vector<TrackingFeature> inlierFeatures() const = 0;
  virtual std::size_t numInlierFeatures() const = 0;
  /// The head's brightness in the last frame on the 0 to 255 scale; 128 before any.
  virtual double brightness() const = 0;

protected:
  mutable ov::thread::Mutex _mutex;
  std::shared_ptr<RdHeadTrackerSettings> _settings;
  std::shared_ptr<const RenderedHeadModelPack::HeadModelV1> _head_model;
};

} // namespace HeadTrackerPack
