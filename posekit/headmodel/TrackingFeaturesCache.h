#pragma once
// HeadTrackerPack::TrackingFeaturesCache: the tracking features of recently rendered
// poses, reused while the head stays near one of them. A lookup hits the entry used last
// while the pose is within the settings' discrete rendering threshold T of its pose, and
// another entry only within T / 2 of its pose; the level must match. On a hit the stored
// crops are pasted into the caller's rendering and mask images, so the tracking step
// cannot tell it from a fresh rendering. Poses are compared by the closest-pose computer
// over the head model's reference points; when full, the least-hit entry (the first of
// equals) makes room.
//
// Thread-safe: every operation holds the cache's mutex. Returned objects are shared and
// stay valid after their entry goes.

#include "posekit/foundation/Mutex.h"
#include "posekit/headmodel/TrackingFeatures.h"

#include <memory>
#include <vector>

namespace RenderedHeadModelPack {
class HeadModelV1;
}

namespace HeadTrackerPack {

class ClosestPoseComputer;

class TrackingFeaturesCache
{
public:
  /// Empty, with a closest-pose computer for max_size poses from its factory.
  explicit TrackingFeaturesCache(std::int32_t max_size);
  /// The same with the given computer, whose capacity becomes max_size.
  TrackingFeaturesCache(std::int32_t max_size,
                        std::shared_ptr<ClosestPoseComputer> closest_pose_computer);
  TrackingFeaturesCache(const TrackingFeaturesCache&) = delete;
  TrackingFeaturesCache& operator=(const TrackingFeaturesCache&) = delete;
  ~TrackingFeaturesCache();

  std::int32_t maxSize() const;
  /// Another size drops every entry.
  void setMaxSize(std::int32_t max_size);
  /// Drops every entry; the poses are compared over the model's reference points.
  void setHeadModel(const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model);

  /// The stored features for pose at the level, their crops pasted into rendered_image
  /// and mask_image (zero elsewhere, the stored chain); empty, images untouched, on a miss.
  /// Settings other than the stored ones always miss.
  /// - requires (fatal): a head model set ("Precondition failure:
  ///   !_closest_pose_computer->hRefPoints().empty()"); on a hit, images of the stored
  ///   image size ("Condition failure: image.size()==image_size").
  std::shared_ptr<const TrackingFeatures>
  trackingFeatures(const TrackingFeaturesExtractionSettings& settings, std::int32_t pyramid_level,
                   const ov::projgeom::dEuclidean3D& pose,
                   ov::image::Image<ov::image::GRAY_8U>& rendered_image,
                   ov::image::Image<ov::image::GRAY_8U>& mask_image);

  /// Stores freshly extracted features; new settings drop every older entry first.
  void insert(const std::shared_ptr<const TrackingFeatures>& features,
              const std::shared_ptr<const TrackingFeaturesExtractionSettings>& settings);

private:
  struct Entry
  {
    std::shared_ptr<const TrackingFeatures> features;
    std::uint32_t hits = 1;
  };

  std::shared_ptr<const TrackingFeatures> hit(std::size_t index,
                                              ov::image::Image<ov::image::GRAY_8U>& rendered_image,
                                              ov::image::Image<ov::image::GRAY_8U>& mask_image);
  void dropEntries();

  std::int32_t _max_size;
  std::vector<Entry> _entries;
  std::int32_t _last_index = -1;
  std::shared_ptr<const TrackingFeaturesExtractionSettings> _settings;
  std::shared_ptr<ClosestPoseComputer> _closest_pose_computer;
  mutable ov::thread::Mutex _mutex;
};

} // namespace HeadTrackerPack
