#pragma once
// Device images of the kernel tests: a block (pitched or linear) with its size
// and code, whose pixels the test reads and writes directly (the fake driver's
// device memory is host memory), and drawn contents.

#include "posekit/gpu/BitsPerPixel.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <cstring>
#include <memory>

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

} // namespace posekit::test
