// The RANSAC kernel's module: the consensus of located features with one rigid pose.
#include "posekit/gpu/kernels/DeviceThread.h"
#include "posekit/gpu/kernels/RansacKernelElements.h"

using namespace ov::cuda::kernels;

// The thresholds (their addresses also reach the entry).
__device__ float corr_threshold = 0.00001f;
__device__ float ransac_threshold = 0.5f;

extern "C" __global__ void ransac_update(const RansacParams p)
{
  ransac::update(p, DeviceBlock{});
}
