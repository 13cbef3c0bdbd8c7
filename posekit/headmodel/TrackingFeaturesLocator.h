#pragma once
// HeadTrackerPack::TrackingFeaturesLocator: finds the tracking features of a rendering in
// the camera image of the same pyramid level by normalised cross-correlation, the template
// cut around the feature in the rendering and the search window centred on the vertex's
// projection at the current pose; and measures how the located features moved since the
// previous frame. Found positions, motions and their covariances are in lens-image
// coordinates, so that results of different levels combine; the covariance comes from the
// quadratic fitted to the correlation peak, carried through the chain's affine
// pixel-to-lens mapping.
//
// Both loops run in parallel (teams of omp_threads_feature_locations and
// omp_threads_features_motion), one correlation workspace per thread, each record written by
// its own iteration only. No lock: one caller at a time.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/headmodel/TrackingFeatures.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Matrix.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace ov::image::ops::stats {
struct NccWorkspace;
}

namespace HeadTrackerPack {

class TrackingFeaturesLocator
{
public:
  TrackingFeaturesLocator();
  ~TrackingFeaturesLocator();

  /// One record per feature of the object, in its order: vertex, template position and the
  /// projection at the pose (head to world of video_image's chain) always; the found position,
  /// score and covariance when the search succeeds and its peak is a maximum, else the record
  /// is marked not found. The found flag is left to the RANSAC estimator.
  /// - requires: "features->pyramid_level==pyramid_level";
  /// - a pixel-to-lens mapping that is not affine throws TransformException 1203 "Only affine
  ///   transforms are supported for now";
  /// - nothing changes when either fails.
  void computeFeatureLocations(const ov::image::Image<ov::image::GRAY_8U>& rendered_image,
                               const ov::image::Image<ov::image::GRAY_8U>& video_image,
                               std::int32_t pyramid_level,
                               const std::shared_ptr<const TrackingFeatures>& features,
                               const ov::vector::iVector2& template_size,
                               const ov::vector::iVector2& search_size,
                               const ov::projgeom::dEuclidean3D& pose,
                               std::vector<TrackingFeature>& located);

  /// For every record with the found flag: the template around the vertex's projection at
  /// the pose in the previous image, searched around the found position in the current one;
  /// on success the motion, its position, covariance and score, else motion score 0 and the
  /// rest kept. Records without the flag are not touched.
  /// - the affine check as above, on the current image's chain.
  void computeFeaturesMotion(const ov::projgeom::dEuclidean3D& pose,
                             const ov::image::Image<ov::image::GRAY_8U>& video_image,
                             const ov::image::Image<ov::image::GRAY_8U>& previous_video_image,
                             const ov::vector::iVector2& search_size,
                             const ov::vector::iVector2& template_size,
                             std::vector<TrackingFeature>& located);

  /// The covariance (xx, xy, yy) in lens-image coordinates of a peak with quadratic
  /// coefficients (q_xx, q_xy, q_yy) in pixels, through the affine M; none when the peak is
  /// not a maximum (H² − 4AG >= 0).
  static std::optional<std::array<double, 3>>
  peakCovariance(const ov::matrix::dMatrix3x3& M, double q_xx, double q_xy, double q_yy);

  /// M of the chain's pixel-to-lens homography.
  /// - throws TransformException 1203 "Only affine transforms are supported for now" when its
  ///   third row is not exactly (0, 0, 1).
  static ov::matrix::dMatrix3x3 affinePixelToLens(const ov::image::coords::ImageTransformChain& chain);

private:
  using Workspaces = std::vector<std::shared_ptr<ov::image::ops::stats::NccWorkspace>>;
  /// At least one workspace for each of the team's threads.
  static void grow(Workspaces& workspaces, int team);

  Workspaces _location_workspaces;
  Workspaces _motion_workspaces;
};

} // namespace HeadTrackerPack
