/*
 * Estimates a head pose from feature correspondences by random sampling. estimate builds the
 * correspondences and minimise draws samples of three, scores the candidate poses of each and
 * keeps the cheapest. estimate then stores the pose, the sample and the residuals, which
 * markInliers uses afterwards, so a successful estimate must come first.
 */
#include "posekit/headmodel/RansacHeadPoseEstimatorV2.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/BoostRNG.h"
#include "posekit/headmodel/detail/RansacCorrespondences.h"
#include "posekit/numerics/CameraMatrix.h"
#include "posekit/numerics/RansacSampler.h"

#include <cmath>
#include <limits>

namespace HeadTrackerPack {

namespace {

using ov::projgeom::dEuclidean3D;

[[noreturn]] void throwRansacError(const char* message, int line)
{
  throw Debug::Error<RansacHeadPoseEstimatorV2>(
      "RansacHeadPoseEstimatorV2", message,
      Debug::CodeLocation(line, "ransacheadposeestimatorv2",
                          "HeadTrackerPack::RansacHeadPoseEstimatorV2::minimise"));
}

} // namespace

RansacHeadPoseEstimatorV2::RansacHeadPoseEstimatorV2(float correlation_threshold,
                                                     float inlier_threshold)
    : _correlation_threshold(correlation_threshold), _inlier_threshold(inlier_threshold)
{
}

bool RansacHeadPoseEstimatorV2::estimate(const ov::projgeom::CameraMatrix& camera,
                                         std::vector<TrackingFeature>& features)
{
  // Cleared before the correspondences are built, so an exception from there leaves no indices of
  // an earlier call behind.
  _used.clear();
  const detail::RansacCorrespondences c(camera, features,
                                        static_cast<double>(_correlation_threshold));
  _focal_length = static_cast<float>(std::abs(camera.K()(0, 0)));
  // Brings the threshold to the scale of the residuals; minimise gets its square because they are
  // squared. A threshold of 2 with focal length 500 gives 0.004, squared 0.000016.
  const float tau = static_cast<float>(_inlier_threshold / _focal_length);
  dEuclidean3D estimated;
  std::vector<std::uint32_t> sample;
  try {
    (void)minimise(c, tau * tau, estimated, sample);
  } catch (const Debug::Error<RansacHeadPoseEstimatorV2>&) {
    // _pose is not reset here, so it belongs to this call only when estimate returns true.
    _best_sample.clear();
    _used.clear();
    _residuals.clear();
    return false;
  }
  _residuals = detail::squaredResiduals(c, estimated);
  // Sample entries index the correspondences and are mapped to feature indices: with used = {0, 2,
  // 5, 7}, the sample {1, 2, 3} becomes {2, 5, 7}.
  for (std::uint32_t& i : sample)
    i = c.used[i];
  _best_sample = sample;
  _used = c.used;
  _pose = camera.worldToCamera().compose(estimated);
  return true;
}

double RansacHeadPoseEstimatorV2::minimise(const detail::RansacCorrespondences& c, float T,
                                           dEuclidean3D& pose,
                                           std::vector<std::uint32_t>& best_sample)
{
  const std::size_t n = c.size();
  if (n < 3)
    throwRansacError("Ransac::minimise() - not enough data points", __LINE__);
  double best_cost = std::numeric_limits<double>::max();
  std::vector<std::uint32_t> sample(3);
  for (int i = 0; i < kSamples; ++i) {
    {
      // The generator is shared, so its lock covers the draw; the block ends before the scoring,
      // which then runs without holding it.
      BoostRNG& rng = BoostRNG::instance();
      ov::thread::Lock lock(rng.mutex());
      numericsLib::BoostRandomRansacSampler sampler(&rng.engine());
      sampler.generateSample(static_cast<unsigned>(n), sample);
    }
    for (const dEuclidean3D& candidate : detail::samplePoses(c, sample)) {
      const double cost = detail::scorePose(c, candidate, T).cost;
      // Strictly less, so the earlier candidate wins a tie.
      if (cost < best_cost) {
        best_cost = cost;
        pose = candidate;
        best_sample = sample;
      }
    }
  }
  // Still at the start value means that no candidate was accepted, and pose and best_sample are
  // unchanged.
  if (best_cost == std::numeric_limits<double>::max())
    throwRansacError("Ransac::minimise() - no solution found", __LINE__);
  return best_cost;
}

// _used holds positions in the vector given to estimate, so features must be that vector in the
// same order.
void RansacHeadPoseEstimatorV2::markInliers(std::vector<TrackingFeature>& features,
                                            float scale) const
{
  detail::markInliers(features, _used, _residuals, _inlier_threshold / _focal_length, scale);
}

} // namespace HeadTrackerPack
