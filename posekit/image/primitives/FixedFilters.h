#pragma once
// Filters with fixed kernels for the older image operations: the Sobel
// derivatives of float images with a border rule, the Laplace filter of 8-bit
// images and the in-place box (mean) filter of 8-bit images. Filters correlate:
// kernel tap (c, r) weighs the pixel at offset (c - h, r - h) from the output
// pixel, h the kernel's half width.
//
//   Sobel x, 3 x 3    [-1 0 1; -2 0 2; -1 0 1]      positive where the image grows rightwards
//   Sobel y, 3 x 3    [-1 -2 -1; 0 0 0; 1 2 1]      positive where it grows downwards
//   Sobel, 5 x 5      smoothing [1 4 6 4 1] across the derivative's axis, derivative
//                     [-1 -2 0 2 1] along it
//   Laplace, 3 x 3    [-1 -1 -1; -1 8 -1; -1 -1 -1]
//   Laplace, 5 x 5    [-1 -3 -4 -3 -1; -3 0 6 0 -3; -4 6 20 6 -4; -3 0 6 0 -3; -1 -3 -4 -3 -1]
//
// kStatusNullPointer for a null pointer, kStatusSizeError for an empty region,
// kStatusBadArgument for a mask, border rule or anchor the filter does not
// offer; all before anything is written. Reentrant.

#include <cstdint>

namespace ov::image::primitives {

/// The mask sizes of the fixed filters, as the operations pass them.
inline constexpr int kMask3x3 = 33;
inline constexpr int kMask5x5 = 55;

/// The border rules of the Sobel filters: pixels outside the image take the border value, or
/// repeat the nearest edge pixel.
inline constexpr int kBorderConstant = 0;
inline constexpr int kBorderReplicate = 1;

enum class SobelAxis {
  kX, ///< the derivative along the rows (across the columns)
  kY, ///< the derivative down the columns
};

/// Work bytes of sobel32f: 0, since it needs none. kStatusSizeError for a negative size,
/// kStatusBadArgument for a mask other than kMask3x3 and kMask5x5.
int sobelBufferSize(std::int32_t cols, std::int32_t rows, int mask, int& bytes) noexcept;

/// dst(x, y) := the sum over the taps of the kernel, rows of the kernel outer, of K(c, r) *
/// src(x + c - h, y + r - h) in float, for the cols x rows pixels of the image at src, with
/// pixels outside it given by border_type and border_value. Source and destination must not
/// overlap.
int sobel32f(const float* src, std::int32_t src_step, float* dst, std::int32_t dst_step,
             std::int32_t cols, std::int32_t rows, SobelAxis axis, int mask, int border_type,
             float border_value) noexcept;

/// dst(x, y) := the Laplace sum of src around (x, y), saturated to 0..255, for cols x rows
/// pixels; src points at the source pixel of dst's first, and the filter reads h = 1 (3 x 3)
/// or 2 (5 x 5) pixels around the region. Source and destination must not overlap.
int filterLaplace8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                    std::int32_t dst_step, std::int32_t cols, std::int32_t rows, int mask) noexcept;

/// Work bytes of filterBoxInPlace8u for a region cols wide and that mask. kStatusSizeError when
/// a size is negative or the count overflows; kStatusBadArgument for an empty mask.
int filterBoxBufferSize(std::int32_t cols, std::int32_t mask_cols, std::int32_t mask_rows,
                        int& bytes) noexcept;

/// Each of the cols x rows pixels from data on becomes (sum + area / 2) / area, with sum the
/// total of the mask_cols x mask_rows pixels from its position minus the anchor as they were
/// before the call and area = mask_cols * mask_rows; the pixels around the region that the
/// mask reaches are read, never written. kStatusBadArgument for an anchor outside the mask or
/// a mask of more than 2^24 pixels. buffer: filterBoxBufferSize bytes, 4-byte aligned.
int filterBoxInPlace8u(std::uint8_t* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                       std::int32_t mask_cols, std::int32_t mask_rows, std::int32_t anchor_x,
                       std::int32_t anchor_y, std::uint8_t* buffer) noexcept;

} // namespace ov::image::primitives
