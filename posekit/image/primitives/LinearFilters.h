#pragma once
// Separable linear filters along rows and along columns: a true convolution
// with a float kernel of n coefficients and an anchor a (0 <= a < n),
//
//   row:    dst(x, y) = sum_{i = 0}^{n - 1} k[i] * src(x + a - i, y)
//   column: dst(x, y) = sum_{i = 0}^{n - 1} k[i] * src(x, y + a - i)
//
// over a region of cols x rows destination pixels whose first pixel is at dst;
// src points at the source pixel of the same position, and the filter reads
// n - 1 - a pixels before the region and a after it along its axis. Sums are
// in float, i from 0 upwards; the 8-bit forms round to nearest (ties to even)
// and saturate to 0..255. Source and destination must not overlap.
//
// kStatusNullPointer for a null pointer, kStatusSizeError for an empty region,
// kStatusBadArgument for an empty kernel or an anchor outside it. Reentrant.

#include <cstdint>

namespace ov::image::primitives {

int filterRow32f(const float* src, std::int32_t src_step, float* dst, std::int32_t dst_step,
                 std::int32_t cols, std::int32_t rows, const float* kernel, std::int32_t n,
                 std::int32_t anchor) noexcept;
int filterRow32f8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                   std::int32_t dst_step, std::int32_t cols, std::int32_t rows, const float* kernel,
                   std::int32_t n, std::int32_t anchor) noexcept;
int filterColumn32f(const float* src, std::int32_t src_step, float* dst, std::int32_t dst_step,
                    std::int32_t cols, std::int32_t rows, const float* kernel, std::int32_t n,
                    std::int32_t anchor) noexcept;
int filterColumn32f8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                      std::int32_t dst_step, std::int32_t cols, std::int32_t rows,
                      const float* kernel, std::int32_t n, std::int32_t anchor) noexcept;

} // namespace ov::image::primitives
