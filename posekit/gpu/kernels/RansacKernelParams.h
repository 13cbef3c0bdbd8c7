#pragma once
// The parameter block of the RANSAC kernel's entry (see ImageKernelParams.h).

#include <cstdint>

namespace ov::cuda::kernels {

/// The most features one update takes.
inline constexpr int kRansacMaxFeatures = 256;

/// ransac_update: `samples` three-point samples of the features scoring at
/// least the correlation threshold, each giving up to four poses; a feature is
/// an inlier of a pose when its position, taken to the lens image by the
/// backward homography, lies within the distance threshold of its model vertex
/// projected by the pose and K. The largest set wins (the earlier sample, then
/// the earlier pose, on a tie): its feature indices, ascending, go to the
/// inlier list (-1 after them), every feature's distance in the winning pose to
/// the second list (-1 for features that take no part, or without a pose),
/// and the set's size to the count word. K⁻¹ and |K00| serve the normalised
/// rays of the three-point solution, K the projections.
struct RansacParams
{
  std::int32_t n, samples;
  std::uint64_t model_indices, model_vertices, scores, positions;
  std::uint64_t inliers, distances, count;
  std::uint64_t unused;
  float k_inv[9];
  float camera_scale_factor;
  float backward_homography[9];
  float camera[9];
  std::uint64_t corr_threshold, ransac_threshold;
};

} // namespace ov::cuda::kernels
