#pragma once
// HeadTrackerPack::RansacHeadPoseEstimatorV2: the head pose from located tracking features
// for the head pose evaluator of the pose search: exactly 100 samples of three
// correspondences from the process-wide generator (BoostRNG), scored serially, thresholds in
// single precision. minimise signals failure by its own error, which estimate turns into
// false. Not thread-safe itself.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/numerics/Euclidean3D.h"

#include <cstdint>
#include <vector>

namespace ov::projgeom {
class CameraMatrix;
}

namespace HeadTrackerPack {

namespace detail {
struct RansacCorrespondences;
}

class RansacHeadPoseEstimatorV2
{
public:
  /// inlier_threshold in lens-image pixels.
  RansacHeadPoseEstimatorV2(float correlation_threshold, float inlier_threshold);

  /// As V3's, with the result composed with the camera matrix's own rigid transform
  /// (R_c R_e, R_c t_e + t_c). false when minimise throws its error; the three lists are
  /// then cleared.
  bool estimate(const ov::projgeom::CameraMatrix& camera, std::vector<TrackingFeature>& features);

  /// 100 serial samples; the lowest cost, with the pose and the sample (correspondence
  /// indices).
  /// - throws Debug::Error<RansacHeadPoseEstimatorV2> "RansacHeadPoseEstimatorV2",
  ///   "Ransac::minimise() - not enough data points" with fewer than three, and
  ///   "Ransac::minimise() - no solution found" when no sample gives a pose.
  double minimise(const detail::RansacCorrespondences& correspondences, float T,
                  ov::projgeom::dEuclidean3D& pose, std::vector<std::uint32_t>& best_sample);

  void markInliers(std::vector<TrackingFeature>& features, float scale) const;

  const ov::projgeom::dEuclidean3D& pose() const noexcept { return _pose; }
  const std::vector<std::uint32_t>& bestSample() const noexcept { return _best_sample; }
  const std::vector<std::uint32_t>& usedCorrespondences() const noexcept { return _used; }
  const std::vector<float>& squaredResiduals() const noexcept { return _residuals; }

  static constexpr int kSamples = 100;

private:
  std::vector<std::uint32_t> _best_sample;
  std::vector<std::uint32_t> _used;
  std::vector<float> _residuals;
  float _correlation_threshold;
  float _inlier_threshold;
  float _focal_length = 0.0f;
  ov::projgeom::dEuclidean3D _pose;
};

} // namespace HeadTrackerPack
