#pragma once
// Device code only: the calling thread's place in its launch grid.

#include "posekit/gpu/kernels/HostDevice.h"

namespace ov::cuda::kernels {

__device__ __forceinline__ GridThread gridThread()
{
  return GridThread{blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                    gridDim.x * blockDim.x, gridDim.y * blockDim.y};
}

/// The thread's index within its block and the block's thread count.
__device__ __forceinline__ unsigned blockThreadIndex()
{
  return threadIdx.y * blockDim.x + threadIdx.x;
}
__device__ __forceinline__ unsigned blockThreadCount()
{
  return blockDim.x * blockDim.y;
}

} // namespace ov::cuda::kernels
