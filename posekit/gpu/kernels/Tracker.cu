// The tracker kernel's module: the visible candidate vertices of a rendering.
#include "posekit/gpu/kernels/DeviceThread.h"
#include "posekit/gpu/kernels/TrackerKernelElements.h"

using namespace ov::cuda::kernels;

// The vertices whose normals are tested, their count, and the blocks' scratch
// (their addresses also reach the entries).
__device__ std::uint32_t normal_excluded_vertices[kTrackerNormalListCapacity];
__device__ std::int32_t normal_excluded_vertex_count;
__device__ std::int32_t candidate_block_counts[kTrackerMaxBlocks];
__device__ std::int32_t candidate_blocks_done;

#define PK_CANDIDATE_ENTRY(name)                                                                   \
  extern "C" __global__ void name(const CandidateSearchParams p)                                   \
  {                                                                                                \
    tracker::search(p, blockIdx.x, gridDim.x, DeviceBlock{});                                      \
  }

PK_CANDIDATE_ENTRY(find_candidate_vertices_16U_deterministic)
PK_CANDIDATE_ENTRY(find_candidate_vertices_32U_deterministic)
PK_CANDIDATE_ENTRY(find_candidate_vertices_32F_deterministic)
PK_CANDIDATE_ENTRY(find_candidate_vertices_2D_16U)
PK_CANDIDATE_ENTRY(find_candidate_vertices_2D_32U)
PK_CANDIDATE_ENTRY(find_candidate_vertices_2D_32F)
PK_CANDIDATE_ENTRY(find_candidate_vertices_2D_16U_deterministic)
PK_CANDIDATE_ENTRY(find_candidate_vertices_2D_32U_deterministic)
PK_CANDIDATE_ENTRY(find_candidate_vertices_2D_32F_deterministic)
