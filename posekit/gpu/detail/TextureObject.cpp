#include "posekit/gpu/detail/TextureObject.h"

#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/detail/Driver.h"

namespace ov::cuda::detail {

TextureObject::TextureObject(::platform::gpu::CUarray array)
{
  ::platform::gpu::CUDA_RESOURCE_DESC resource;
  resource.resType = ::platform::gpu::CU_RESOURCE_TYPE_ARRAY;
  resource.res.array.hArray = array;
  ::platform::gpu::CUDA_TEXTURE_DESC description;
  for (auto& mode : description.addressMode)
    mode = ::platform::gpu::CU_TR_ADDRESS_MODE_CLAMP;
  description.filterMode = ::platform::gpu::CU_TR_FILTER_MODE_POINT;
  description.flags = ::platform::gpu::CU_TRSF_READ_AS_INTEGER;
  OV_CUDA_CHECK(driver().cuTexObjectCreate(&_handle, &resource, &description, nullptr));
}

TextureObject::~TextureObject()
{
  // Nothing to report from a destructor: the object was made, so the driver keeps it valid.
  (void)driver().cuTexObjectDestroy(_handle);
}

} // namespace ov::cuda::detail
