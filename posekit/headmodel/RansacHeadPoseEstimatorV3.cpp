/*
 * Finds a head pose by RANSAC over samples of three correspondences. estimate builds the
 * correspondences, turns the pixel threshold into a squared one in focal-length units and calls
 * minimise, which draws the samples, scores them into separate slots and folds the slots in index
 * order. The pose and the result lists are stored only once minimise has succeeded. markInliers
 * works from those stored residuals, indices and focal length, so it needs a prior successful
 * estimate and the same feature list.
 */
#include "posekit/headmodel/RansacHeadPoseEstimatorV3.h"

#include "posekit/foundation/ExceptionCollector.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/headmodel/BoostRNG.h"
#include "posekit/headmodel/detail/CollectedWork.h"
#include "posekit/headmodel/detail/RansacCorrespondences.h"
#include "posekit/numerics/CameraMatrix.h"
#include "posekit/numerics/RansacSampler.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace HeadTrackerPack {

namespace {

using ov::projgeom::dEuclidean3D;

// One slot per sample, written by the body that scores it and read later by the ordered step. A
// cost still at its maximum means no candidate pose beat it; scored stays false when the body was
// skipped or did not finish.
struct SampleResult
{
  double cost = std::numeric_limits<double>::max();
  dEuclidean3D pose;
  unsigned inliers = 0;
  bool scored = false;
};

} // namespace

RansacHeadPoseEstimatorV3::RansacHeadPoseEstimatorV3() : RansacHeadPoseEstimatorV3(Settings()) {}

RansacHeadPoseEstimatorV3::RansacHeadPoseEstimatorV3(const Settings& settings)
    : _correlation_threshold(settings.correlationThreshold),
      _inlier_threshold(settings.inlierThreshold), _max_samples(settings.maxSamples),
      _adaptive(settings.adaptive), _confidence(settings.confidence)
{
}

bool RansacHeadPoseEstimatorV3::estimate(const ov::projgeom::CameraMatrix& camera,
                                         std::vector<TrackingFeature>& features)
{
  _used.clear();
  const detail::RansacCorrespondences c(camera, features, _correlation_threshold);
  _focal_length = std::abs(camera.K()(0, 0));
  // Squared because scoring compares squared residuals: 10 pixels at a focal length of 500 give
  // (10 / 500)² = 0.0004.
  const double T = std::pow(_inlier_threshold / _focal_length, 2.0);
  dEuclidean3D pose;
  std::vector<std::uint32_t> sample;
  double cost = 0.0;
  // On failure _pose still holds the previous estimate, while _focal_length already belongs to
  // this call.
  if (!minimise(c, T, pose, sample, cost)) {
    _used.clear();
    _best_sample.clear();
    _residuals.clear();
    return false;
  }
  _residuals = detail::squaredResiduals(c, pose);
  // minimise numbers the correspondences, callers number the features. With c.used = {4, 7, 9,
  // 12}, a sample {0, 2, 3} becomes {4, 9, 12}.
  for (std::uint32_t& i : sample)
    i = c.used[i];
  _best_sample = sample;
  _used = c.used;
  _pose = pose;
  return true;
}

bool RansacHeadPoseEstimatorV3::minimise(const detail::RansacCorrespondences& c, double T,
                                         dEuclidean3D& pose, std::vector<std::uint32_t>& best_sample,
                                         double& cost)
{
  OV_PROFILE_CODE_REGION(profiled,
                         "zezarededuzuzi!ransacheadposeestimatorv3.cpp!RansacHeadPoseEstimatorV3::minimise!");
  _evaluated = 0;
  const std::size_t n = c.size();
  if (n < 3)
    return false;

  // Every sample first, in one draw sequence of the process's generator.
  const int count = std::max(0, _max_samples);
  std::vector<std::vector<std::uint32_t>> samples(static_cast<std::size_t>(count),
                                                  std::vector<std::uint32_t>(3));
  {
    // The engine is shared by the whole process, so its lock covers the drawing and is released
    // before the scoring starts.
    BoostRNG& rng = BoostRNG::instance();
    ov::thread::Lock lock(rng.mutex());
    numericsLib::BoostRandomRansacSampler sampler(&rng.engine());
    for (auto& s : samples)
      sampler.generateSample(static_cast<unsigned>(n), s);
  }

  double best_cost = std::numeric_limits<double>::max();
  // A placeholder that is never used as an index: it is replaced together with best_cost, and an
  // unchanged best_cost returns before samples is read.
  std::uint32_t best_index = std::numeric_limits<std::uint32_t>::max();
  dEuclidean3D best_pose;
  unsigned b = 0;
  std::int32_t limit = _max_samples;
  std::int32_t evaluated = 0;
  const float t = static_cast<float>(T);
  ov::thread::openmp::ExceptionCollector collector;

  // The samples are scored in parallel and taken into the best in sample order, as one
  // thread takes them: the adaptive stop falls on the same sample whatever the team size.
  std::vector<SampleResult> results(static_cast<std::size_t>(count));
  static ov::thread::LoopSite site(omp_threads_ransac_minimise.region());
  ov::thread::parallelForOrdered(
      site, teamSize(omp_threads_ransac_minimise), count,
      [&](int i, int) {
        // An exception must not leave an OpenMP parallel region, so it is collected and rethrown
        // after the loop; samples that start later are skipped.
        if (collector.hasException())
          return;
        SampleResult& r = results[std::size_t(i)];
        detail::runCollected(collector, "ransacheadposeestimatorv3",
                             "HeadTrackerPack::RansacHeadPoseEstimatorV3::minimise", [&] {
                               for (const dEuclidean3D& candidate :
                                    detail::samplePoses(c, samples[std::size_t(i)])) {
                                 const detail::PoseScore score = detail::scorePose(c, candidate, t);
                                 // A sample can yield several poses. The strict comparison keeps
                                 // the first of equal cost, while the inlier count is the maximum
                                 // over all of them and may come from another candidate than the
                                 // cheapest.
                                 if (score.cost < r.cost) {
                                   r.cost = score.cost;
                                   r.pose = candidate;
                                 }
                                 r.inliers = std::max(r.inliers, score.inliers);
                               }
                               r.scored = true;
                             });
      },
      [&](int i) {
        const SampleResult& r = results[std::size_t(i)];
        // An unfinished sample is not counted and does not stop the loop.
        if (!r.scored)
          return false;
        ++evaluated;
        // Strict, so the lowest sample index wins a tie.
        if (r.cost < best_cost) {
          best_cost = r.cost;
          best_pose = r.pose;
          best_index = static_cast<std::uint32_t>(i);
        }
        if (r.inliers > b) {
          b = r.inliers;
          const double w = static_cast<double>(b) / static_cast<double>(n);
          // w³ approximates the chance that all three picks are inliers, and needed is the number
          // of draws that gives one such sample with the wanted confidence. With 25 inliers of 50
          // and 0.99, log(0.01) / log(0.875) = 34.5, so 35. The comparison is made in double
          // before the cast, so a huge or infinite value falls back to _max_samples.
          const double needed = std::ceil(std::log(1.0 - _confidence) / std::log(1.0 - w * w * w));
          limit = needed < static_cast<double>(_max_samples) ? static_cast<std::int32_t>(needed)
                                                             : _max_samples;
        }
        // Tested after the sample has been taken in: with a limit of 35 the loop ends at index 35,
        // that sample included.
        return _adaptive && i >= limit;
      });
  collector.rethrow();
  _evaluated = evaluated;

  if (best_cost == std::numeric_limits<double>::max())
    return false;
  pose = best_pose;
  best_sample = samples[best_index];
  cost = best_cost;
  return true;
}

void RansacHeadPoseEstimatorV3::markInliers(std::vector<TrackingFeature>& features,
                                            double scale) const
{
  // Not squared, unlike T in estimate. _focal_length starts at 0, so estimate must have run before
  // this division.
  const double tau = _inlier_threshold / _focal_length;
  detail::markInliers(features, _used, _residuals, static_cast<float>(tau), static_cast<float>(scale));
}

} // namespace HeadTrackerPack
