#pragma once
// Mirroring of regions, in place or into another region of the same size.
// Axis 0 flips the rows (row y and row rows - 1 - y change places), axis 1 the
// columns (column x and column cols - 1 - x), axis 2 both (a half turn). Pixels
// of 1, 2, 3, 4 or 8 bytes move as units. Derivative kernels are turned about
// both axes so that a true convolution with them correlates an image with the
// kernel as it was written.
//
// Statuses, in this order: kStatusNullPointer for a null pointer,
// kStatusSizeError for an empty region, kStatusBadArgument for another pixel
// size or axis. The source and destination of the copying form must not
// overlap. Reentrant.

#include <cstdint>

namespace ov::image::primitives {

int mirrorBothAxesInPlace32f(float* data, std::int32_t step, std::int32_t cols,
                             std::int32_t rows) noexcept;

int mirrorInPlace(std::uint8_t* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                  int pixel_bytes, int axis) noexcept;
int mirror(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
           std::int32_t dst_step, std::int32_t cols, std::int32_t rows, int pixel_bytes,
           int axis) noexcept;

} // namespace ov::image::primitives
