#pragma once
// HeadTrackerPack::RansacHeadPoseEstimatorV3: the head pose from located tracking features,
// robust to false matches, for the CPU rendered-model tracker. All samples of three
// correspondences are drawn first from the process-wide generator (BoostRNG); their poses
// are scored in parallel by a truncated squared reprojection error and accepted in sample
// order, so the result does not depend on the thread count. With adaptive sampling the loop
// stops once the best inlier ratio makes further samples useless.
//
// The parallel loop's team size is the process-wide count omp_threads_ransac_minimise
// ("OpenMP threads for RansacHeadPoseEstimatorV3::minimise"; 0 the run time's default).
//
// One estimator per estimation and thread; not thread-safe itself.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/headmodel/TrackingThreadCounts.h"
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

class RansacHeadPoseEstimatorV3
{
public:
  struct Settings
  {
    double correlationThreshold = 0.3;
    /// Lens-image pixels.
    double inlierThreshold = 10.0;
    std::int32_t maxSamples = 100;
    bool adaptive = false;
    double confidence = 0.99;
  };

  /// The default settings.
  RansacHeadPoseEstimatorV3();
  explicit RansacHeadPoseEstimatorV3(const Settings& settings);

  /// The pose (camera frame of K, from model to camera) from the records whose score is
  /// above the correlation threshold; camera is the level's camera matrix with K⁻¹. On
  /// success stores the pose, the best sample (feature indices), the used correspondences
  /// and their squared residuals; on failure clears the three lists, keeps the pose, and
  /// returns false.
  bool estimate(const ov::projgeom::CameraMatrix& camera, std::vector<TrackingFeature>& features);

  /// The RANSAC core over the correspondences with squared threshold T: false with fewer
  /// than three or when no sample gives a pose; else the best pose, the best sample (indices
  /// of correspondences) and its cost.
  bool minimise(const detail::RansacCorrespondences& correspondences, double T,
                ov::projgeom::dEuclidean3D& pose, std::vector<std::uint32_t>& best_sample,
                double& cost);

  /// Flags the records of the last estimation's inliers (r² < τ², τ = inlier threshold /
  /// focal length) and multiplies their covariances by max(1, r / τ × scale).
  void markInliers(std::vector<TrackingFeature>& features, double scale) const;

  const ov::projgeom::dEuclidean3D& pose() const noexcept { return _pose; }
  const std::vector<std::uint32_t>& bestSample() const noexcept { return _best_sample; }
  const std::vector<std::uint32_t>& usedCorrespondences() const noexcept { return _used; }
  const std::vector<float>& squaredResiduals() const noexcept { return _residuals; }
  double focalLength() const noexcept { return _focal_length; }
  /// How many samples the last minimise scored.
  std::int32_t evaluatedSamples() const noexcept { return _evaluated; }

private:
  double _correlation_threshold;
  double _inlier_threshold;
  std::int32_t _max_samples;
  bool _adaptive;
  double _confidence;
  std::vector<std::uint32_t> _best_sample;
  std::vector<std::uint32_t> _used;
  std::vector<float> _residuals;
  double _focal_length = 0.0;
  ov::projgeom::dEuclidean3D _pose;
  std::int32_t _evaluated = 0;
};

} // namespace HeadTrackerPack
