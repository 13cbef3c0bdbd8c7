#pragma once
// Private to the GPU layer: a texture object over a CUDA array for the reads of
// one call, with clamped addressing, point sampling and texels read as integers
// in their own format; destroyed with the object. Make it with the kernel's
// device lock held, and let it end after the launches that read it have ended.

#include "platform/gpu/CudaDriver.h"

namespace ov::cuda::detail {

class TextureObject
{
public:
  /// Throws Exception "Unexpected CUDA error: " + the name when the driver refuses.
  explicit TextureObject(::platform::gpu::CUarray array);
  ~TextureObject();
  TextureObject(const TextureObject&) = delete;
  TextureObject& operator=(const TextureObject&) = delete;

  ::platform::gpu::CUtexObject handle() const noexcept { return _handle; }

private:
  ::platform::gpu::CUtexObject _handle = 0;
};

} // namespace ov::cuda::detail
