#pragma once
// Folder-private: the hypotheses of SamplingPoseShapeOptimiser, their score and their
// parallel run.

#include "posekit/facefeatures/LandmarkDetection.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <vector>

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov_ks_fsv2::facialfeaturedetector::detail {

/// Shape index s and three landmark indices i < j < k; all four at the largest value for
/// "no job yet".
struct SamplingJob
{
  static constexpr std::uint32_t none = 4294967295u;
  std::uint32_t s = none;
  std::uint32_t i = none;
  std::uint32_t j = none;
  std::uint32_t k = none;

  bool operator==(const SamplingJob&) const = default;
};

/// Candidates of a detection that are sampled and scored, strongest first.
inline constexpr std::size_t kSampledCandidates = 6;
/// The contribution of a landmark without a candidate that near, in normalised face units.
inline constexpr double kCostTruncation = 0.015;

/// Whether exactly one or exactly two of the three landmarks are eye corners (ids 0 to 3).
bool isAdmissibleTriple(std::int32_t a, std::int32_t b, std::int32_t c) noexcept;

/// shapes × n! / ((n − 3)! × 3!), the triples of n points per shape.
/// - requires: "n >= 3".
std::size_t samplingJobCapacity(std::size_t n, std::size_t shapes);

/// Appends {s, i, j, k} for every admissible triple of ids, i < j < k in nested order.
void appendSamplingJobs(std::uint32_t s, const std::vector<std::int32_t>& ids,
                        std::vector<SamplingJob>& jobs);

/// The score of pose c_Rt_h for the shape points h: the sum over the landmarks of the
/// distance, in the normalised face coordinates of that pose, from the landmark's
/// projection to the nearest of its first six candidates, each distance capped at 0.015.
/// - requires: "h.size() == detector_results.size()" (and landmarks 0 to 3 first).
double computeCost(const ov::projgeom::Euclidean3D<double>& c_Rt_h,
                   const ov::image::coords::ImageTransformChain& chain,
                   const std::vector<ov::vector::dVector3>& h,
                   const std::vector<LandmarkDetection>& detector_results);
/// The same with the caller's buffer for the landmark pixels, which it keeps.
double computeCost(const ov::projgeom::Euclidean3D<double>& c_Rt_h,
                   const ov::image::coords::ImageTransformChain& chain,
                   const std::vector<ov::vector::dVector3>& h,
                   const std::vector<LandmarkDetection>& detector_results,
                   std::vector<ov::vector::dVector2>& pixels);

/// Runs every job in an OpenMP team of `threads` threads and keeps the lowest score; of
/// equal scores the earliest job wins, and within a job the earliest candidate combination
/// and solution, so the result is the serial one.
/// - ensures: true when a pose was scored; then c_Rt_h and best_job hold the winner.
///   On false both are unchanged.
/// - throws the first exception of the jobs (by thread number) after the team joined, with
///   both results unchanged.
bool computeJobs(const std::vector<SamplingJob>& jobs,
                 const std::vector<std::vector<ov::vector::dVector3>>& shapes,
                 const ov::image::coords::ImageTransformChain& chain,
                 const std::vector<LandmarkDetection>& detector_results, int threads,
                 SamplingJob& best_job, ov::projgeom::Euclidean3D<double>& c_Rt_h);

} // namespace ov_ks_fsv2::facialfeaturedetector::detail
