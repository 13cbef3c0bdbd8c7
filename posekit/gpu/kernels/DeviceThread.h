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

namespace ov::cuda::kernels {

/// The device's block (see HostDevice.h).
struct DeviceBlock
{
  __device__ unsigned threads() const { return blockThreadCount(); }
  __device__ unsigned char* shared() const
  {
    extern __shared__ unsigned char pk_dynamic_shared[];
    return pk_dynamic_shared;
  }
  template <class F> __device__ void each(F&& f) const { f(blockThreadIndex()); }
  __device__ void sync() const { __syncthreads(); }
  __device__ void atomicMinInt(int* p, int v) const { atomicMin(p, v); }
  __device__ int atomicAddInt(int* p, int v) const { return atomicAdd(p, v); }
  __device__ void fence() const { __threadfence(); }
};

} // namespace ov::cuda::kernels
