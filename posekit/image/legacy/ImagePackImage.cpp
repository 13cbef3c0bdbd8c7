/*
 * Sizes and allocates the pixel memory of owned images: ownedStep turns a width into a row step,
 * and allocateRows takes that step times the row count as one block.
 */
#include "posekit/image/legacy/ImagePackImage.h"

#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

namespace ImagePack::detail {

std::int32_t ownedStep(std::int32_t width, std::int32_t pixel_bytes)
{
  const std::int64_t bytes = std::int64_t{width} * pixel_bytes;
  // Rounded up to whole 32s: 10 pixels of 2 bytes make 20 bytes, and (20 + 31) / 32 * 32 = 32.
  const std::int64_t step = (bytes + 31) / 32 * 32;
  if (width < 0 || step > std::numeric_limits<std::int32_t>::max())
    throw std::length_error("ImagePack::Image - invalid width");
  return static_cast<std::int32_t>(step);
}

std::shared_ptr<std::uint8_t> allocateRows(std::int32_t step, std::int32_t rows)
{
  if (step < 0 || rows < 0)
    throw std::length_error("ImagePack::Image - invalid size");
  const std::size_t bytes = std::size_t(step) * std::size_t(rows);
  if (bytes == 0)
    return nullptr;
  void* memory = std::aligned_alloc(32, bytes);
  if (memory == nullptr)
    throw std::bad_alloc();
  return std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(memory),
                                       [](std::uint8_t* p) { std::free(p); });
}

} // namespace ImagePack::detail
