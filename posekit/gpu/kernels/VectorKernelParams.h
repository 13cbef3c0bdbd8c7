#pragma once
// The parameter blocks of the vector kernel's entries (see ImageKernelParams.h).
// Matrices travel inside the blocks, as floats, row-major.

#include <cstdint>

namespace ov::cuda::kernels {

/// transform_vertices4_3x4: n vertices (four floats each, w ignored) replaced
/// in place by the 3 x 4 matrix applied to them as points.
struct TransformVerticesParams
{
  float matrix[12];
  std::int32_t n;
  std::uint64_t vertices;
};

/// transform_vertices42_itc_l_proj_w: n vertices (four floats each) as world
/// points through world-to-camera [R | t], K with the perspective division, the
/// distortion homography and the 2D-list homography, into n pixel positions
/// (two floats each). Homographies are full 3 x 3 matrices.
struct ProjectVerticesParams
{
  float distortion[9];
  float list2d[9];
  float camera[9];
  float world_to_camera[12];
  std::int32_t n;
  std::uint64_t vertices, results;
};

/// select_sparse_vertices_deterministic_c10: of the first *vertex_count points
/// (two floats each), greedy passes with spacings b, b - 1, ... down to a take,
/// in point order, the points farther than the spacing (strictly) from every
/// point taken so far, until n are taken; their indices in picking order go to
/// the output and their count to the result word. The points and their count
/// are the module globals const_vertices and const_vertex_count.
struct SelectSparseParams
{
  float a, b;
  std::uint64_t output;
  std::int32_t n;
  std::uint64_t result;
  std::uint64_t points, point_count;
};

/// The capacity of const_vertices, in points.
inline constexpr int kSparseSelectionCapacity = 8192;

} // namespace ov::cuda::kernels
