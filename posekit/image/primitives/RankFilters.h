#pragma once
// Rank filters: the maximum of 8-bit pixels over a rectangular mask, and the
// 3 x 3 minimum (erosion) of float and 8-bit pixels in place.
//
// kStatusNullPointer for a null pointer, kStatusSizeError for an empty region
// (before anything is read or written), kStatusBadArgument for an empty mask.
// Reentrant.

#include <cstdint>

namespace ov::image::primitives {

/// dst(x, y) := the maximum of src(x + u, y + v) over 0 <= u < mask_cols, 0 <= v < mask_rows,
/// for the cols x rows pixels of dst; src points at the first pixel the mask covers, so the
/// filter reads (cols + mask_cols - 1) x (rows + mask_rows - 1) source pixels. Source and
/// destination must not overlap.
int filterMax8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, std::int32_t cols, std::int32_t rows, std::int32_t mask_cols,
                std::int32_t mask_rows) noexcept;

/// Work bytes of erode3x3InPlace32f (enough for erode3x3InPlace8u too) for a region cols wide
/// (kStatusSizeError when negative or too large to count).
int erode3x3BufferSize(std::int32_t cols, int& bytes) noexcept;

/// Each of the cols x rows pixels from data on becomes the minimum of its 3 x 3 neighbourhood
/// as it was before the call; the ring of pixels around the region is read, never written.
/// buffer: erode3x3BufferSize bytes, 4-byte aligned.
int erode3x3InPlace32f(float* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                       std::uint8_t* buffer) noexcept;
int erode3x3InPlace8u(std::uint8_t* data, std::int32_t step, std::int32_t cols,
                      std::int32_t rows, std::uint8_t* buffer) noexcept;

} // namespace ov::image::primitives
