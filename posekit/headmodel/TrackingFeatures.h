#pragma once
// HeadTrackerPack::TrackingFeatures: the tracking features of one rendering of the head
// model (the picked vertices with their model coordinates and template positions, crops of
// the rendering and of its silhouette inside the silhouette's bounding rectangle, the
// rendering's chain, size, pose, pyramid level and view), shared by the cache, the trackers
// and the locator; and HeadTrackerPack::TrackingFeaturesExtractionSettings, the extraction's
// settings, taken from the tracker's settings once per level and step.
//
// Plain value records; no lock.

#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <vector>

namespace HeadTrackerPack {

class RdHeadTrackerSettings;

struct TrackingFeaturesExtractionSettings
{
  TrackingFeaturesExtractionSettings() = default;
  /// Each parameter's current value, read under its own lock, one after the other.
  explicit TrackingFeaturesExtractionSettings(RdHeadTrackerSettings& settings);

  /// All nine fields, doubles and the float exactly.
  bool operator==(const TrackingFeaturesExtractionSettings&) const = default;

  std::int32_t maxNumFeatures() const noexcept { return _maxNumFeatures; }

  std::int32_t templateWidth = 9;
  std::int32_t templateHeight = 9;
  /// Degrees.
  double maxFeatureNormal = 0.0;
  float edgeThreshold = 0.0f;
  std::int32_t _maxNumFeatures = 0;
  double minFeatureSeparationMm = 0.0;
  double maxFeatureSeparationMm = 0.0;
  double discreteRenderingThreshold = 0.0;
  bool deterministicMode = false;
};

struct TrackingFeatures
{
  struct Feature
  {
    std::uint32_t vertex = 0;
    ov::vector::dVector3 position;
    /// The template centre in the rendering, pixels.
    ov::vector::dVector2 rendered;
  };

  ov::image::Image<ov::image::GRAY_8U> mask;
  ov::image::Image<ov::image::GRAY_8U> rendered;
  ov::geom::iRect2D crop{0, 0, 0, 0};
  ov::image::coords::ImageTransformChain chain;
  ov::vector::iVector2 image_size{0, 0};
  ov::projgeom::dEuclidean3D pose;
  std::vector<Feature> features;
  std::int32_t pyramid_level = 0;
  std::int32_t view_index = 0;
};

} // namespace HeadTrackerPack
