// The vector kernel's module: vertex transforms, projections and sparse selection.
#include "posekit/gpu/kernels/DeviceThread.h"
#include "posekit/gpu/kernels/VectorKernelElements.h"

using namespace ov::cuda::kernels;

// The selection's points and their count (their addresses also reach the entry).
__device__ float const_vertices[2 * kSparseSelectionCapacity];
__device__ std::int32_t const_vertex_count;

extern "C" __global__ void transform_vertices4_3x4(const TransformVerticesParams p)
{
  vector::transformVertices(p, gridThread());
}
extern "C" __global__ void transform_vertices42_itc_l_proj_w(const ProjectVerticesParams p)
{
  vector::projectVertices(p, gridThread());
}
extern "C" __global__ void select_sparse_vertices_deterministic_c10(const SelectSparseParams p)
{
  vector::selectSparse(p, DeviceBlock{});
}
