/*
 * Computes neighbourhood filters in two ways. Sobel and Laplace visit the full square of taps for
 * each pixel through tapSum, which takes its pixels from a callable, so border handling stays out
 * of the summing loop. The box filter instead keeps running column sums and a ring of original
 * rows in the caller's buffer, which lets it overwrite its own input at a cost per pixel that does
 * not grow with the mask. Callers size that buffer with filterBoxBufferSize, and the filter runs
 * the same check again before using it.
 */
#include "posekit/image/primitives/FixedFilters.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace ov::image::primitives {

using ov::image::detail::rowOf;

namespace {

// The Sobel kernels are products of one smoothing and one derivative row. The derivative taps add
// up to 0, so a flat area gives 0.
constexpr int kSmooth3[3] = {1, 2, 1};
constexpr int kDerive3[3] = {-1, 0, 1};
constexpr int kSmooth5[5] = {1, 4, 6, 4, 1};
constexpr int kDerive5[5] = {-1, -2, 0, 2, 1};

// Both masks add up to 0 (8 - 8, and 44 - 44), so a flat area gives 0 here too.
constexpr int kLaplace3[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
constexpr int kLaplace5[25] = {-1, -3, -4, -3, -1, //
                               -3, 0,  6,  0,  -3, //
                               -4, 6,  20, 6,  -4, //
                               -3, 0,  6,  0,  -3, //
                               -1, -3, -4, -3, -1};

/// The side of a fixed mask, 0 for an unknown one.
int maskSide(int mask) noexcept
{
  return mask == kMask3x3 ? 3 : mask == kMask5x5 ? 5 : 0;
}

/// The sum of the n x n taps k around (x, y), rows outer, with pixels from at(x, y).
template <class Sum, class Tap, class At>
Sum tapSum(const Tap* k, int n, std::int32_t x, std::int32_t y, const At& at) noexcept
{
  // n is odd, so h taps lie on each side of the centre: for n = 5 the offsets run from -2 to 2.
  const int h = n / 2;
  Sum sum = 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      sum += static_cast<Sum>(k[r * n + c]) * static_cast<Sum>(at(x + c - h, y + r - h));
  return sum;
}

} // namespace

int sobelBufferSize(std::int32_t cols, std::int32_t rows, int mask, int& bytes) noexcept
{
  if (cols < 0 || rows < 0)
    return kStatusSizeError;
  if (maskSide(mask) == 0)
    return kStatusBadArgument;
  // Written only on success. A size of 0 passes here, although sobel32f itself rejects an empty
  // region.
  bytes = 0;
  return kStatusOk;
}

int sobel32f(const float* src, std::int32_t src_step, float* dst, std::int32_t dst_step,
             std::int32_t cols, std::int32_t rows, SobelAxis axis, int mask, int border_type,
             float border_value) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, dst); status != kStatusOk)
    return status;
  const int n = maskSide(mask);
  if (n == 0 || (border_type != kBorderConstant && border_type != kBorderReplicate))
    return kStatusBadArgument;
  const int* smooth = n == 3 ? kSmooth3 : kSmooth5;
  const int* derive = n == 3 ? kDerive3 : kDerive5;
  // Room for the 5 x 5 case; a 3 x 3 kernel fills the first 9 entries. For kX, row 1 and column 0
  // of the 3 x 3 kernel give 2 * -1 = -2.
  float k[25];
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      k[r * n + c] =
          static_cast<float>(axis == SobelAxis::kX ? smooth[r] * derive[c] : derive[r] * smooth[c]);
  const int h = n / 2;
  const auto inside = [&](std::int32_t x, std::int32_t y) { return rowOf(src, src_step, y)[x]; };
  const auto bordered = [&](std::int32_t x, std::int32_t y) {
    if (x >= 0 && x < cols && y >= 0 && y < rows)
      return rowOf(src, src_step, y)[x];
    if (border_type == kBorderConstant)
      return border_value;
    // Each coordinate is clamped on its own, so a position beyond a corner reads the corner pixel:
    // with cols = 4, x = -2 becomes 0 and x = 5 becomes 3.
    return rowOf(src, src_step, std::clamp(y, 0, rows - 1))[std::clamp(x, 0, cols - 1)];
  };
  for (std::int32_t y = 0; y < rows; ++y) {
    float* out = rowOf(dst, dst_step, y);
    // In an image narrower or lower than the kernel no pixel passes the interior tests, so all go
    // through bordered.
    const bool interior_row = y >= h && y < rows - h;
    for (std::int32_t x = 0; x < cols; ++x) {
      // The same sum in the same order either way; only the fetch differs.
      out[x] = interior_row && x >= h && x < cols - h ? tapSum<float>(k, n, x, y, inside)
                                                      : tapSum<float>(k, n, x, y, bordered);
    }
  }
  return kStatusOk;
}

int filterLaplace8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                    std::int32_t dst_step, std::int32_t cols, std::int32_t rows, int mask) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, dst); status != kStatusOk)
    return status;
  const int n = maskSide(mask);
  if (n == 0)
    return kStatusBadArgument;
  const int* k = n == 3 ? kLaplace3 : kLaplace5;
  // No bounds check: the caller must provide h readable pixels on every side of the region.
  const auto at = [&](std::int32_t x, std::int32_t y) { return rowOf(src, src_step, y)[x]; };
  for (std::int32_t y = 0; y < rows; ++y) {
    std::uint8_t* out = rowOf(dst, dst_step, y);
    // The clamp must come before the narrowing cast, which would wrap: a 0 among eight 10s sums to
    // -80 and becomes 0, not 176.
    for (std::int32_t x = 0; x < cols; ++x)
      out[x] = static_cast<std::uint8_t>(std::clamp(tapSum<int>(k, n, x, y, at), 0, 255));
  }
  return kStatusOk;
}

namespace {

// The column sums reach 255 * mask_rows, the window sums 255 * area: both stay within 32 bits.
constexpr std::int64_t kMaxBoxArea = std::int64_t{1} << 24;

/// Bytes of the ring of mask_rows original rows of width bytes, rounded up to 4 so that the
/// column sums after it are aligned.
std::int64_t ringBytes(std::int64_t width, std::int64_t mask_rows) noexcept
{
  return (width * mask_rows + 3) / 4 * 4;
}

} // namespace

int filterBoxBufferSize(std::int32_t cols, std::int32_t mask_cols, std::int32_t mask_rows,
                        int& bytes) noexcept
{
  if (cols < 0 || mask_cols < 0 || mask_rows < 0)
    return kStatusSizeError;
  if (mask_cols == 0 || mask_rows == 0)
    return kStatusBadArgument;
  const std::int64_t width = std::int64_t{cols} + mask_cols - 1;
  // Dividing keeps the test free of overflow. The width is 0 for cols = 0 with mask_cols = 1,
  // hence the lower bound of 1 on the divisor.
  if (width > INT_MAX || std::int64_t{mask_rows} > INT_MAX / std::max<std::int64_t>(width, 1))
    return kStatusSizeError;
  // For cols = 10 and a 3 x 3 mask the width is 12: 36 ring bytes and 48 bytes of sums, 84 in all.
  const std::int64_t needed = ringBytes(width, mask_rows) + width * std::int64_t{4};
  if (needed > INT_MAX)
    return kStatusSizeError;
  bytes = static_cast<int>(needed);
  return kStatusOk;
}

int filterBoxInPlace8u(std::uint8_t* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                       std::int32_t mask_cols, std::int32_t mask_rows, std::int32_t anchor_x,
                       std::int32_t anchor_y, std::uint8_t* buffer) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, data, buffer);
      status != kStatusOk)
    return status;
  int bytes = 0;
  if (const int status = filterBoxBufferSize(cols, mask_cols, mask_rows, bytes);
      status != kStatusOk)
    return status;
  if (anchor_x < 0 || anchor_x >= mask_cols || anchor_y < 0 || anchor_y >= mask_rows ||
      std::int64_t{mask_cols} * mask_rows > kMaxBoxArea)
    return kStatusBadArgument;
  const std::int32_t width = cols + mask_cols - 1;
  const auto area = static_cast<std::uint32_t>(mask_cols * mask_rows);
  // Neighbourhood row b (0 to rows + mask_rows - 2) starts at base; region row y is
  // neighbourhood row y + anchor_y. Output row y reads neighbourhood rows y .. y + mask_rows
  // - 1 from the ring, which receives each row before the region row on it is written (the
  // anchor lies inside the mask).
  std::uint8_t* base = data - std::ptrdiff_t{anchor_y} * step - anchor_x;
  std::uint8_t* ring = buffer;
  auto* column_sums = reinterpret_cast<std::uint32_t*>(buffer + ringBytes(width, mask_rows));
  std::fill_n(column_sums, width, 0u);
  // Brings in neighbourhood row b: saves its original bytes in the ring and adds them to the
  // column sums. The slot's former row must already be subtracted.
  const auto take = [&](std::int32_t b) {
    std::uint8_t* slot = ring + std::ptrdiff_t{b % mask_rows} * width;
    std::memcpy(slot, rowOf(base, step, b), std::size_t(width));
    for (std::int32_t k = 0; k < width; ++k)
      column_sums[k] += slot[k];
  };
  // Loads all but the last row of the first window; each output row then takes the one still
  // lacking.
  for (std::int32_t b = 0; b < mask_rows - 1; ++b)
    take(b);
  for (std::int32_t y = 0; y < rows; ++y) {
    take(y + mask_rows - 1);
    std::uint8_t* out = rowOf(data, step, y);
    std::uint32_t sum = 0;
    for (std::int32_t u = 0; u < mask_cols; ++u)
      sum += column_sums[u];
    // The exit sits before the slide because at x = cols - 1 the entering column would be index
    // width, one past the sums.
    for (std::int32_t x = 0;; ++x) {
      // Rounds to nearest: with area 9, a sum of 13 gives 17 / 9 = 1 and 14 gives 18 / 9 = 2. Even
      // at the largest area, 255 * 2^24 + 2^23 stays below 2^32.
      out[x] = static_cast<std::uint8_t>((sum + area / 2) / area);
      if (x + 1 == cols)
        break;
      // The difference may wrap below 0, but unsigned arithmetic still brings sum to the right
      // value.
      sum += column_sums[x + mask_cols] - column_sums[x];
    }
    // Row y leaves the window now, because the next take reuses its slot: with mask_rows = 3 and y
    // = 4, slot 1 holds row 4 and receives row 7.
    const std::uint8_t* leaving = ring + std::ptrdiff_t{y % mask_rows} * width;
    for (std::int32_t k = 0; k < width; ++k)
      column_sums[k] -= leaving[k];
  }
  return kStatusOk;
}

} // namespace ov::image::primitives
