/*
 * Allocates and frees the aligned blocks behind image planes. Both public functions forward
 * through constant function pointers to a matching pair built on std::aligned_alloc and std::free,
 * so the two targets must be changed together.
 */
#include "posekit/image/ImageMemory.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Logging.h"
#include "posekit/image/ImageCode.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace ov::image::detail {

using ov::string::String;

namespace {

using AllocFunction = unsigned char* (*)(std::int64_t, std::int32_t, std::int32_t&);
using FreeFunction = void (*)(unsigned char*) noexcept;

[[noreturn]] void failAllocation(std::int64_t width_bytes, std::int32_t height)
{
  OV_LOG(0, String("Failed to allocate image memory ") + String::number(width_bytes) +
                String("x") + String::number(height));
  throw std::bad_alloc();
}

unsigned char* imageMemoryAllocIpp(std::int64_t width_bytes, std::int32_t height,
                                   std::int32_t& step_bytes)
{
  OV_PRECONDITION(width_bytes >= 0);
  OV_PRECONDITION(height >= 0);
  if (width_bytes == 0 || height == 0) {
    step_bytes = 0;
    return nullptr;
  }
  constexpr std::int64_t align = SCANLINE_BYTE_ALIGNMENT;
  // The largest multiple of 32 an int32_t holds, 2147483616. A wider row would round up to a step
  // that no longer fits step_bytes.
  constexpr std::int64_t max_step = std::numeric_limits<std::int32_t>::max() / align * align;
  if (width_bytes > max_step)
    failAllocation(width_bytes, height);
  // A row of 100 bytes gets a step of 128, so 3 rows take 384 bytes.
  const std::int64_t step = alignedRowStep(width_bytes);
  // Below 2^31 * 2^31, so the product is exact.
  const std::int64_t total = step * height;
  // Matters where size_t is narrower than 64 bits: it keeps the cast below from truncating the
  // total.
  if (static_cast<std::uint64_t>(total) > std::numeric_limits<std::size_t>::max() / 2)
    failAllocation(width_bytes, height);
  // The total is a multiple of the alignment because the step is, as aligned_alloc expects.
  auto* memory = static_cast<unsigned char*>(std::aligned_alloc(align, static_cast<std::size_t>(total)));
  if (memory == nullptr)
    failAllocation(width_bytes, height);
  // Written only once the block exists, so a failed allocation leaves the caller's step as it was.
  step_bytes = static_cast<std::int32_t>(step);
  OV_POSTCONDITION(memory != 0 &&
                   reinterpret_cast<uintptr_t>(memory) % ov::image::SCANLINE_BYTE_ALIGNMENT == 0 &&
                   step_bytes > 0 && step_bytes % ov::image::SCANLINE_BYTE_ALIGNMENT == 0);
  return memory;
}

void imageMemoryFreeIpp(unsigned char* memory) noexcept
{
  std::free(memory);
}

// Constant-initialised, so they hold their values before any initialisation code runs.
constinit const AllocFunction imageMemoryAllocFunction = &imageMemoryAllocIpp;
constinit const FreeFunction imageMemoryFreeFunction = &imageMemoryFreeIpp;

} // namespace

unsigned char* allocateImageMemory(std::int64_t width_bytes, std::int32_t height,
                                   std::int32_t& step_bytes)
{
  return imageMemoryAllocFunction(width_bytes, height, step_bytes);
}

void freeImageMemory(unsigned char* memory) noexcept
{
  imageMemoryFreeFunction(memory);
}

} // namespace ov::image::detail
