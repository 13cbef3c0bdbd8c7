#pragma once
// The aligned memory that image planes own. Every block starts on a
// SCANLINE_BYTE_ALIGNMENT boundary and its row step is a positive multiple of
// it; a zero width or height gives no block (null) and step 0.
//
// All plane memory is allocated through allocateImageMemory and released
// through freeImageMemory, which go through a process-wide pair of functions
// that hold their initial values from load to exit. Thread-safe.

#include "posekit/image/ImageCode.h"

#include <cstdint>

namespace ov::image::detail {

/// width_bytes rounded up to a multiple of SCANLINE_BYTE_ALIGNMENT: the step of the blocks
/// allocateImageMemory gives. width_bytes must lie below 2^62.
constexpr std::int64_t alignedRowStep(std::int64_t width_bytes) noexcept
{
  constexpr std::int64_t align = SCANLINE_BYTE_ALIGNMENT;
  return (width_bytes + align - 1) / align * align;
}

/// A block of height rows of width_bytes bytes each, rows step_bytes apart.
/// - requires: "width_bytes >= 0", "height >= 0";
/// - ensures: null and step_bytes 0 when either is 0; otherwise a 32-aligned block with
///   a step of width_bytes rounded up to a multiple of 32;
/// - when the block cannot be had, or its step or size does not fit the types that carry
///   them, logs the error "Failed to allocate image memory " width_bytes "x" height and
///   throws std::bad_alloc.
unsigned char* allocateImageMemory(std::int64_t width_bytes, std::int32_t height,
                                   std::int32_t& step_bytes);

/// Releases a block of allocateImageMemory; accepts null.
void freeImageMemory(unsigned char* memory) noexcept;

} // namespace ov::image::detail
