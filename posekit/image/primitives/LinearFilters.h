#pragma once
// Linear filters of float kernels. The separable ones run along rows or along
// columns: a true convolution with a kernel of n coefficients and an anchor a
// (0 <= a < n),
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

/// The valid (full-overlap) true convolution of a src_cols x src_rows float source with a
/// k_cols x k_rows float kernel K: for 0 <= x <= src_cols - k_cols and 0 <= y <= src_rows - k_rows
///
///   dst(x, y) = sum_{i = 0}^{k_rows - 1} sum_{j = 0}^{k_cols - 1}
///                 K(j, i) * src(x + k_cols - 1 - j, y + k_rows - 1 - i),
///
/// summed in float from 0 in that order (i outer, j inner), so the result does not depend on
/// how the pixels of a row are grouped. kStatusSizeError also for an empty kernel or one larger
/// than the source in either direction. The destination overlaps neither input.
int convValid32f(const float* src, std::int32_t src_step, std::int32_t src_cols,
                 std::int32_t src_rows, const float* kernel, std::int32_t kernel_step,
                 std::int32_t k_cols, std::int32_t k_rows, float* dst,
                 std::int32_t dst_step) noexcept;

} // namespace ov::image::primitives
