// The NCC kernel's module: multi-feature template search and correlation maps.
#include "posekit/gpu/kernels/DeviceThread.h"
#include "posekit/gpu/kernels/NccKernelElements.h"

using namespace ov::cuda::kernels;

extern "C" __global__ void NCC_kernel_multi_region_fixed_size_SRC8UI_TPL8UI_DST32F_2D(
    const NccMultiParams p)
{
  ncc::searchFeature(p, blockIdx.y * gridDim.x + blockIdx.x, DeviceBlock{});
}

extern "C" __global__ void NCC_kernel_multi_region_fixed_size_SRC8UI_TPL8UI_DST32F(
    const NccMapParams p)
{
  ncc::scoreMap(p, gridThread());
}
