#pragma once
// Private to the GPU layer: the bound driver for the layer's calls.

#include "platform/gpu/CudaDriver.h"

namespace ov::cuda::detail {

/// The bound driver. Throws ov::cuda::Exception "The CUDA driver is not
/// available." when there is none, so that no call can reach a missing driver.
const ::platform::gpu::CudaDriverApi& driver();

} // namespace ov::cuda::detail
