#pragma once
// Folder-private: what both RANSAC head pose estimators share. The correspondences of one
// estimation (model points and normalised image points, also as zero-padded single-precision
// arrays that scoring reads four at a time), the scoring of a pose against them, the poses
// of a three-point sample, and the inlier marking.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <vector>

namespace ov::projgeom {
class CameraMatrix;
}

namespace HeadTrackerPack::detail {

struct RansacCorrespondences
{
  /// The records whose score is above the threshold, in list order: the vertex, and the
  /// located position through K⁻¹, normalised.
  RansacCorrespondences(const ov::projgeom::CameraMatrix& camera,
                        const std::vector<TrackingFeature>& features, double correlation_threshold);

  std::size_t size() const noexcept { return model.size(); }

  std::vector<ov::vector::dVector3> model;
  std::vector<ov::vector::dVector2> image;
  /// Feature index of each correspondence.
  std::vector<std::uint32_t> used;
  // Model x, y, z and image x, y; a multiple of four entries (room for three more), zero
  // beyond the correspondences.
  std::vector<float> mx, my, mz, ux, uy;
};

struct PoseScore
{
  double cost = 0.0;
  unsigned inliers = 0;
};

/// Σ min(r², T) and the count of r² <= T, four correspondences at a time in single
/// precision, the four lane sums added at the end.
PoseScore scorePose(const RansacCorrespondences& c, const ov::projgeom::dEuclidean3D& pose, float T);

/// r² of every correspondence under the pose, single precision.
std::vector<float> squaredResiduals(const RansacCorrespondences& c,
                                    const ov::projgeom::dEuclidean3D& pose);

/// The poses that put the sample's three model points on their image rays (x, y, 1).
std::vector<ov::projgeom::dEuclidean3D> samplePoses(const RansacCorrespondences& c,
                                                    const std::vector<std::uint32_t>& sample);

/// Clears every record's inlier flag, then flags record used[j] when tau² > r²_j and
/// multiplies its location covariance by max(1, √r²_j / tau × scale).
void markInliers(std::vector<TrackingFeature>& features, const std::vector<std::uint32_t>& used,
                 const std::vector<float>& residuals, float tau, float scale);

} // namespace HeadTrackerPack::detail
