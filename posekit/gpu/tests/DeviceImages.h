#pragma once
// Device images of the kernel tests: a block (pitched or linear) with its size
// and code, whose pixels the test reads and writes directly (the fake driver's
// device memory is host memory), and drawn contents.

#include "platform/gpu/CudaDriver.h"
#include "posekit/gpu/BitsPerPixel.h"
#include "posekit/gpu/Device.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace posekit::test {

struct DeviceImage
{
  DeviceImage(const ov::cuda::DevicePtr& device, const ov::vector::iVector2& image_size,
              ov::image::ImageCode image_code, bool pitched)
      : size(image_size), code(image_code)
  {
    const std::size_t bpp = ov::cuda::bitsPerPixel(code) / 8u;
    const std::size_t row_bytes = bpp * static_cast<std::size_t>(size[0]);
    if (pitched)
      block = std::make_unique<ov::cuda::MemoryBlock>(
          device, row_bytes, static_cast<std::size_t>(size[1]), bpp == 8 ? 8u : 4u);
    else
      block = std::make_unique<ov::cuda::MemoryBlock>(
          device, row_bytes * static_cast<std::size_t>(size[1]));
    stride = pitched ? block->pitch() : row_bytes;
  }

  unsigned char* row(int y) const
  {
    return reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(block->ptr())) +
           stride * static_cast<std::size_t>(y);
  }
  template <class T> T& at(int x, int y) const { return reinterpret_cast<T*>(row(y))[x]; }

  /// Every byte of the rows drawn from a fixed sequence.
  void draw(unsigned seed)
  {
    std::uint32_t state = seed * 2654435761u + 1u;
    const std::size_t bpp = ov::cuda::bitsPerPixel(code) / 8u;
    for (int y = 0; y < size[1]; ++y)
      for (std::size_t i = 0; i < bpp * static_cast<std::size_t>(size[0]); ++i) {
        state = state * 1664525u + 1013904223u;
        row(y)[i] = static_cast<unsigned char>(state >> 24);
      }
  }

  ov::vector::iVector2 size;
  ov::image::ImageCode code;
  std::unique_ptr<ov::cuda::MemoryBlock> block;
  std::size_t stride = 0;
};

/// A CUDA array of cols x rows elements of `element_bytes` (format x channels) holding
/// `contents` (rows packed), destroyed with the object.
struct DeviceArray
{
  DeviceArray(const ov::cuda::DevicePtr& array_device, int cols, int rows,
              platform::gpu::CUarray_format format, unsigned channels,
              const std::vector<unsigned char>& contents)
      : device(array_device)
  {
    const ov::cuda::Device::Lock lock(device);
    const auto& driver = *platform::gpu::cudaDriver();
    platform::gpu::CUDA_ARRAY_DESCRIPTOR shape;
    shape.Width = static_cast<std::size_t>(cols);
    shape.Height = static_cast<std::size_t>(rows);
    shape.Format = format;
    shape.NumChannels = channels;
    if (driver.cuArrayCreate(&array, &shape) != platform::gpu::CUDA_SUCCESS)
      throw std::runtime_error("no array");
    platform::gpu::CUDA_MEMCPY2D copy;
    copy.srcMemoryType = platform::gpu::CU_MEMORYTYPE_HOST;
    copy.srcHost = contents.data();
    copy.srcPitch = contents.size() / static_cast<std::size_t>(rows);
    copy.dstMemoryType = platform::gpu::CU_MEMORYTYPE_ARRAY;
    copy.dstArray = array;
    copy.WidthInBytes = copy.srcPitch;
    copy.Height = static_cast<std::size_t>(rows);
    if (driver.cuMemcpy2D(&copy) != platform::gpu::CUDA_SUCCESS)
      throw std::runtime_error("no array copy");
  }
  ~DeviceArray()
  {
    const ov::cuda::Device::Lock lock(device);
    (void)platform::gpu::cudaDriver()->cuArrayDestroy(array);
  }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;

  ov::cuda::DevicePtr device;
  platform::gpu::CUarray array = nullptr;
};

} // namespace posekit::test
