/*
 * Finds a head pose, and optionally a shape, by trying many three-landmark hypotheses and keeping
 * the cheapest. Both public searches check their input, build one or three candidate shapes and
 * list jobs, each naming a shape and three landmarks. computeJobs solves the three-point pose for
 * each combination of those landmarks' sampled candidates and scores every solution over all
 * landmarks with computeCost. Threads work on separate lanes, which are merged only after the
 * loop, and the outputs are written only when a hypothesis was found.
 */
#include "posekit/facefeatures/SamplingPoseShapeOptimiser.h"

#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/detail/ParallelLoop.h"
#include "posekit/facefeatures/detail/SamplingSearch.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/ExceptionCollector.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/SpatialEstimation.h"

#include <algorithm>
#include <limits>

namespace ov_ks_fsv2::facialfeaturedetector {

namespace detail {

// Accepts triples that mix eye corners (ids 0 to 3) with other landmarks. Ids 0, 1, 5 pass with
// two eyes; 0, 1, 2 and 4, 5, 6 are rejected.
bool isAdmissibleTriple(std::int32_t a, std::int32_t b, std::int32_t c) noexcept
{
  const auto eye = [](std::int32_t id) { return id >= 0 && id <= 3 ? 1 : 0; };
  const int eyes = eye(a) + eye(b) + eye(c);
  return eyes == 1 || eyes == 2;
}

std::size_t samplingJobCapacity(std::size_t n, std::size_t shapes)
{
  // At least three landmarks are needed for a triple, and the bound also keeps the unsigned n - 1
  // and n - 2 below from wrapping.
  OV_PRECONDITION(n >= 3);
  // n! / ((n − 3)! 3!) without the factorials, which overflow long before the product does.
  const double triples = static_cast<double>(n) * static_cast<double>(n - 1) *
                         static_cast<double>(n - 2) / 6.0;
  // This is an upper bound because it counts inadmissible triples too: 9 landmarks give 9 × 8 × 7
  // / 6 = 84 triples, or 252 for three shapes.
  return static_cast<std::size_t>(static_cast<double>(shapes) * triples);
}

// Adds each admissible triple of shape s once, with i < j < k. The jobs hold positions in ids, not
// landmark ids, so they can index the shape points and detections directly. For ids 0 to 7 and 500
// that makes 40 one-eye and 30 two-eye triples, 70 in all.
void appendSamplingJobs(std::uint32_t s, const std::vector<std::int32_t>& ids,
                        std::vector<SamplingJob>& jobs)
{
  const auto n = static_cast<std::uint32_t>(ids.size());
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = i + 1; j < n; ++j)
      for (std::uint32_t k = j + 1; k < n; ++k)
        if (isAdmissibleTriple(ids[i], ids[j], ids[k]))
          jobs.push_back(SamplingJob{s, i, j, k});
}

double computeCost(const ov::projgeom::Euclidean3D<double>& c_Rt_h,
                   const ov::image::coords::ImageTransformChain& chain,
                   const std::vector<ov::vector::dVector3>& h,
                   const std::vector<LandmarkDetection>& detector_results)
{
  std::vector<ov::vector::dVector2> pixels;
  return computeCost(c_Rt_h, chain, h, detector_results, pixels);
}

// Projects the shape with the pose, then sums over the landmarks the distance to the nearest
// sampled candidate. Distances are measured after mapping into normalised face coordinates, a map
// computed afresh for each pose. The caller's pixel vector is reused as scratch and overwritten.
double computeCost(const ov::projgeom::Euclidean3D<double>& c_Rt_h,
                   const ov::image::coords::ImageTransformChain& chain,
                   const std::vector<ov::vector::dVector3>& h,
                   const std::vector<LandmarkDetection>& detector_results,
                   std::vector<ov::vector::dVector2>& pixels)
{
  OV_PRECONDITION(h.size() == detector_results.size());
  pixels.resize(h.size());
  for (std::size_t i = 0; i < h.size(); ++i)
    pixels[i] = chain.p_from_c(c_Rt_h.transformPoint(h[i]));
  ov::projgeom::Similarity2D T;
  ov_ks_fsv2::facemodel::facemodelutils::computeNormalisedFaceCoordinatesTransform(h, pixels, c_Rt_h,
                                                                                   chain, T);
  double cost = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    const ov::vector::dVector2 p = T.transformPoint(pixels[i]);
    const std::vector<LandmarkCandidate>& candidates = detector_results[i].candidates;
    const std::size_t count = std::min(candidates.size(), kSampledCandidates);
    // Starting at the truncation value caps what one outlier can add. A landmark without
    // candidates costs exactly this much, whatever the pose.
    double m = kCostTruncation;
    for (std::size_t c = 0; c < count; ++c)
      m = std::min(m, (T.transformPoint(candidates[c].position) - p).length());
    cost += m;
  }
  return cost;
}

namespace {

// Marks a best that has seen no solution. Being the largest index, it also loses any tie against a
// real job.
constexpr std::size_t kNoIndex = std::numeric_limits<std::size_t>::max();

/// The rays (x/z, y/z, 1) of the sampled candidates of every detection.
std::vector<std::vector<ov::vector::dVector3>>
candidateRays(const ov::image::coords::ImageTransformChain& chain,
              const std::vector<LandmarkDetection>& detector_results)
{
  std::vector<std::vector<ov::vector::dVector3>> rays(detector_results.size());
  for (std::size_t i = 0; i < detector_results.size(); ++i) {
    const std::vector<LandmarkCandidate>& candidates = detector_results[i].candidates;
    const std::size_t count = std::min(candidates.size(), kSampledCandidates);
    rays[i].reserve(count);
    for (std::size_t c = 0; c < count; ++c) {
      const ov::vector::dVector3 d = chain.c_dir_p(candidates[c].position);
      // Dividing by z puts the ray on the plane z = 1: a direction of (0.2, -0.1, 0.5) becomes
      // (0.4, -0.2, 1).
      rays[i].emplace_back(d.x() / d.z(), d.y() / d.z(), 1.0);
    }
  }
  return rays;
}

/// The best hypothesis one thread has seen; an earlier job wins a tie.
struct Best
{
  double cost = std::numeric_limits<double>::max();
  ov::projgeom::Euclidean3D<double> pose;
  SamplingJob job;
  std::size_t index = kNoIndex;

  bool beats(const Best& other) const noexcept
  {
    return cost < other.cost || (cost == other.cost && index < other.index);
  }
};

} // namespace

bool computeJobs(const std::vector<SamplingJob>& jobs,
                 const std::vector<std::vector<ov::vector::dVector3>>& shapes,
                 const ov::image::coords::ImageTransformChain& chain,
                 const std::vector<LandmarkDetection>& detector_results, int threads,
                 SamplingJob& best_job, ov::projgeom::Euclidean3D<double>& c_Rt_h)
{
  // No admissible triple, for instance when all landmarks are eye corners, means no pose; the
  // outputs stay untouched.
  if (jobs.empty())
    return false;
  // The rays depend only on detections and chain, so they are computed once and then shared
  // read-only by all threads.
  const std::vector<std::vector<ov::vector::dVector3>> rays = candidateRays(chain, detector_results);
  const auto where = OV_SOURCE_LOCATION();
  Best best;
  ov::thread::openmp::ExceptionCollector collector;
  const auto job_count = static_cast<std::int64_t>(jobs.size());
  const std::size_t h_size = detector_results.size();

  // Each thread of the loop keeps its own best and scratch; the bests are merged afterwards,
  // the lower job index winning a tie, so that the outcome does not hang on the team size.
  struct Lane
  {
    Best best;
    std::vector<ov::vector::dVector3> model_points = std::vector<ov::vector::dVector3>(3);
    std::vector<ov::vector::dVector3> image_points = std::vector<ov::vector::dVector3>(3);
    std::vector<ov::projgeom::Euclidean3D<double>> solutions;
    std::vector<ov::vector::dVector2> pixels;
  };
  static ov::thread::LoopSite site(omp_threads_pose_shape_optimiser.region());
  // At least one lane must exist, since the loop body indexes lanes by the lane number it is
  // given.
  const int team = std::max(1, threads);
  std::vector<Lane> lanes(static_cast<std::size_t>(team));
  for (Lane& lane : lanes) {
    // Three point pairs allow up to four poses. Reserving here spares the threads repeated
    // allocation in the innermost loops.
    lane.solutions.reserve(4);
    lane.pixels.reserve(h_size);
  }
  ov::thread::parallelFor(site, team, static_cast<int>(job_count), [&](int n, int lane_number) {
    // Once a job has thrown, the result will be discarded, so the remaining jobs are skipped.
    if (collector.hasException())
      return;
    OV_PROFILE_CODE_REGION(region, "facesearchv2!private/facialfeaturedetector/"
                                   "samplingposeshapeoptimiser!SamplingPoseShapeOptimiser::"
                                   "computeJobs!iteration");
    Lane& lane = lanes[static_cast<std::size_t>(lane_number)];
    // An exception must not leave an OpenMP parallel region, so each job's exceptions are
    // collected here and rethrown by the calling thread after the loop.
    detail::runCollected(collector, where, [&] {
      const SamplingJob& job = jobs[static_cast<std::size_t>(n)];
      const std::vector<ov::vector::dVector3>& h = shapes[job.s];
      // Model points and image rays must be filled in the same i, j, k order, because the solver
      // pairs them by position.
      lane.model_points[0] = h[job.i];
      lane.model_points[1] = h[job.j];
      lane.model_points[2] = h[job.k];
      const std::vector<ov::vector::dVector3>& ri = rays[job.i];
      const std::vector<ov::vector::dVector3>& rj = rays[job.j];
      const std::vector<ov::vector::dVector3>& rk = rays[job.k];
      // With two, three and one candidates for the three landmarks, a job tries 2 × 3 × 1 = 6
      // combinations; a landmark without candidates leaves the job with none.
      for (const ov::vector::dVector3& a : ri)
        for (const ov::vector::dVector3& b : rj)
          for (const ov::vector::dVector3& c : rk) {
            lane.image_points[0] = a;
            lane.image_points[1] = b;
            lane.image_points[2] = c;
            // A degenerate combination is skipped, not treated as an error, and the job goes on
            // with the next candidate.
            if (!ov::projgeom::computeEuclidean3DFromThreePoints(lane.model_points, lane.image_points,
                                                                 lane.solutions))
              continue;
            for (const ov::projgeom::Euclidean3D<double>& solution : lane.solutions) {
              const double cost = computeCost(solution, chain, h, detector_results, lane.pixels);
              // The strict comparison keeps the first of equal costs within a lane, and a NaN cost
              // can never win.
              if (cost < lane.best.cost) {
                lane.best.cost = cost;
                lane.best.pose = solution;
                lane.best.job = job;
                lane.best.index = static_cast<std::size_t>(n);
              }
            }
          }
    });
  });
  // A lane that found nothing still has the maximal cost and kNoIndex, so it cannot displace the
  // current best.
  for (const Lane& lane : lanes)
    if (lane.best.beats(best))
      best = lane.best;

  // Rethrowing before the outputs are assigned leaves the caller's pose and job unchanged when a
  // thread failed.
  collector.rethrow();
  if (best.index == kNoIndex)
    return false;
  best_job = best.job;
  c_Rt_h = best.pose;
  return true;
}

} // namespace detail

namespace {

/// The landmark ids of the detections, after the contract checks both searches share.
std::vector<std::int32_t> checkedIds(const ov_ks_fsv2::kelp::LinearShapeModel3D& h_shape_model,
                                     const std::vector<LandmarkDetection>& detector_results)
{
  // The lower bound of three also satisfies samplingJobCapacity, and equal counts let one index
  // address both shape points and detections.
  OV_PRECONDITION(h_shape_model.numberOfPoints() >= 3);
  OV_PRECONDITION(h_shape_model.numberOfPoints() == detector_results.size());
  std::vector<std::int32_t> ids;
  ids.reserve(detector_results.size());
  for (const LandmarkDetection& d : detector_results)
    ids.push_back(d.landmarkId);
  return ids;
}

} // namespace

bool SamplingPoseShapeOptimiser::computePose(
    const ov_ks_fsv2::kelp::LinearShapeModel3D& h_shape_model,
    const std::vector<double>& shape_coeffs, const ov::image::coords::ImageTransformChain& chain,
    const std::vector<LandmarkDetection>& detector_results,
    ov::projgeom::Euclidean3D<double>& c_Rt_h) const
{
  OV_PRECONDITION(!shape_coeffs.empty());
  const std::vector<std::int32_t> ids = checkedIds(h_shape_model, detector_results);
  // With a single shape the capacity is the number of triples, so the job list never has to grow
  // while it is filled.
  const std::size_t job_capacity = detail::samplingJobCapacity(ids.size(), 1);
  std::vector<detail::SamplingJob> jobs;
  jobs.reserve(job_capacity);
  std::vector<std::vector<ov::vector::dVector3>> shapes(1);
  h_shape_model.computeShape(shape_coeffs, shapes[0]);
  detail::appendSamplingJobs(0, ids, jobs);
  OV_CHECKCONDITION(jobs.size() <= job_capacity);

  detail::SamplingJob best_job;
  return detail::computeJobs(jobs, shapes, chain, detector_results,
                             detail::teamSize(omp_threads_pose_shape_optimiser), best_job, c_Rt_h);
}

bool SamplingPoseShapeOptimiser::computePoseAndShape(
    const ov_ks_fsv2::kelp::LinearShapeModel3D& h_shape_model,
    const ov::image::coords::ImageTransformChain& chain,
    const std::vector<LandmarkDetection>& detector_results,
    ov::projgeom::Euclidean3D<double>& c_Rt_h, std::vector<double>& shape_coeffs) const
{
  OV_PRECONDITION(!shape_coeffs.empty());
  const std::vector<std::int32_t> ids = checkedIds(h_shape_model, detector_results);
  constexpr std::uint32_t kShapes = 3;
  const std::size_t job_capacity = detail::samplingJobCapacity(ids.size(), kShapes);
  std::vector<detail::SamplingJob> jobs;
  jobs.reserve(job_capacity);
  std::vector<std::vector<double>> coefficients(kShapes, shape_coeffs);
  std::vector<std::vector<ov::vector::dVector3>> shapes(kShapes);
  for (std::uint32_t s = 0; s < kShapes; ++s) {
    // Only the first coefficient varies, by -2, 0 and +2 for s = 0, 1, 2: a start of 0.5 gives
    // -1.5, 0.5 and 2.5. The factor 2.0 keeps the arithmetic in double, as s is unsigned.
    coefficients[s][0] += 2.0 * s - 2.0;
    h_shape_model.computeShape(coefficients[s], shapes[s]);
    // Jobs are listed shape by shape, so on equal cost across lanes the smaller s wins through its
    // lower job index.
    detail::appendSamplingJobs(s, ids, jobs);
  }
  OV_CHECKCONDITION(jobs.size() <= job_capacity);

  detail::SamplingJob best_job;
  if (!detail::computeJobs(jobs, shapes, chain, detector_results,
                           detail::teamSize(omp_threads_pose_shape_optimiser), best_job, c_Rt_h))
    return false;
  // The coefficients are replaced only on success, by the set whose shape the returned pose was
  // solved with, so the two belong together.
  shape_coeffs = coefficients[best_job.s];
  return true;
}

} // namespace ov_ks_fsv2::facialfeaturedetector
