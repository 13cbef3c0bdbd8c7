#pragma once
// The parameter block of the tracker kernel's candidate search (see
// ImageKernelParams.h). Matrices travel inside the block, as floats, row-major.

#include <cstdint>

namespace ov::cuda::kernels {

/// The candidates one search takes, and the blocks of 256 they fill.
inline constexpr int kTrackerMaxCandidates = 65535;
inline constexpr int kTrackerMaxBlocks = (kTrackerMaxCandidates + 255) / 256;
/// The capacity of the normal-test vertex list.
inline constexpr int kTrackerNormalListCapacity = 65536;

/// find_candidate_vertices_{16U,32U,32F}_deterministic: candidate i (vertex
/// indices[i]; positions and normals in 16-byte slots) survives when its
/// render-pose projection lies in the region (its integer part does), the depth
/// image at the nearest pixel of the region, linearised (unsigned codes
/// normalised by their largest value first; then near far / (far - d (far -
/// near))), agrees with its camera depth within the tolerance, and, for the
/// vertices of the normal-test list, its normal faces the view direction within
/// the threshold (a cosine). The kept vertices go out in candidate order with
/// their projections at the render pose (and at the current pose when
/// good_current is not 0), their count to the count word. The array forms
/// (find_candidate_vertices_2D_*) read the depth through the texture object
/// depth_texture instead of the address depth.
struct CandidateSearchParams
{
  std::int32_t depth_width;
  float near_clip, far_clip, tolerance;
  float view[3];
  float normal_threshold;
  std::int32_t index_count;
  std::uint64_t indices, vertices, normals;
  std::uint64_t good_indices, good_projected, good_current;
  float distortion[9], list2d[9], camera[9];
  float world_to_camera[12], combined[12], render_pose[12], current_pose[12];
  std::uint64_t count;
  // The depth image (its code 16, 32 or 0 for float, and pitch in pixels), the
  // region, the normal-test list and the blocks' scratch (module globals).
  std::int32_t depth_bits, depth_pitch, depth_rows;
  std::uint64_t depth;
  std::int32_t region_x, region_y, region_w, region_h;
  std::uint64_t normal_list, normal_count;
  std::uint64_t block_counts, blocks_done;
  std::uint64_t depth_texture;
};

} // namespace ov::cuda::kernels
