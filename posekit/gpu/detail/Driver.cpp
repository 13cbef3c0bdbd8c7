/*
 * Hands out the bound CUDA driver table, turning a missing driver into an exception so that
 * callers can use the reference unchecked.
 */
#include "posekit/gpu/detail/Driver.h"

#include "posekit/gpu/CudaException.h"

namespace ov::cuda::detail {

const ::platform::gpu::CudaDriverApi& driver()
{
  const ::platform::gpu::CudaDriverApi* table = ::platform::gpu::cudaDriver();
  if (table == nullptr) [[unlikely]]
    throw Exception(ov::string::String("The CUDA driver is not available."), OV_SOURCE_LOCATION());
  return *table;
}

} // namespace ov::cuda::detail
