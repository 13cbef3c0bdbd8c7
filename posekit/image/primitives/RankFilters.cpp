/*
 * Computes a sliding maximum into a second region and a 3 x 3 minimum in place. The maximum builds
 * up each destination row over one pass per mask offset. The minimum overwrites its own input, so
 * it keeps unmodified copies of two rows in a work buffer, which the caller sizes with
 * erode3x3BufferSize beforehand.
 */
#include "posekit/image/primitives/RankFilters.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

namespace ov::image::primitives {

using ov::image::detail::rowOf;

int filterMax8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, std::int32_t cols, std::int32_t rows, std::int32_t mask_cols,
                std::int32_t mask_rows) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, dst); status != kStatusOk)
    return status;
  if (mask_cols < 1 || mask_rows < 1)
    return kStatusBadArgument;
  for (std::int32_t y = 0; y < rows; ++y) {
    std::uint8_t* __restrict d = rowOf(dst, dst_step, y);
    // Zero is the smallest 8-bit value, so it never wins against a source pixel, and the passes
    // below can accumulate into d.
    std::fill_n(d, cols, std::uint8_t{0});
    // One mask offset over the whole row per pass: contiguous, so vectorised.
    for (std::int32_t v = 0; v < mask_rows; ++v) {
      const std::uint8_t* s = rowOf(src, src_step, y + v);
      for (std::int32_t u = 0; u < mask_cols; ++u) {
        const std::uint8_t* __restrict su = s + u;
        for (std::int32_t x = 0; x < cols; ++x)
          d[x] = std::max(d[x], su[x]);
      }
    }
  }
  return kStatusOk;
}

int erode3x3BufferSize(std::int32_t cols, int& bytes) noexcept
{
  // Two rows of the region with the ring columns on both sides.
  const std::int64_t needed = 2 * (std::int64_t{cols} + 2) * std::int64_t{sizeof(float)};
  // The product is formed in 64 bits, so the comparison sees the true size. For 2 columns it is 2
  // * 4 * 4 = 32 bytes. On failure bytes is left as it was.
  if (cols < 0 || needed > INT_MAX)
    return kStatusSizeError;
  bytes = static_cast<int>(needed);
  return kStatusOk;
}

namespace {

template <class T>
int erode3x3InPlace(T* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                    std::uint8_t* buffer) noexcept
{
  if (data == nullptr || buffer == nullptr)
    return kStatusNullPointer;
  int bytes = 0;
  // The size function accepts 0 columns, so the empty region has to be refused here.
  if (cols <= 0 || rows <= 0 || erode3x3BufferSize(cols, bytes) != kStatusOk)
    return kStatusSizeError;
  const std::int32_t width = cols + 2;
  // above: the row above as it was (then its column minima); here: the current row as it was.
  T* above = reinterpret_cast<T*>(buffer);
  T* here = above + width;
  // Starts one row above and one column left of the region, so index k in the buffers stands for
  // column k - 1.
  std::memcpy(above, rowOf(data, step, -1) - 1, std::size_t(width) * sizeof(T));
  for (std::int32_t y = 0; y < rows; ++y) {
    T* row = rowOf(data, step, y);
    std::memcpy(here, row - 1, std::size_t(width) * sizeof(T));
    // The row below has not been written yet.
    const T* below = rowOf(data, step, y + 1) - 1;
    // First half of the minimum, down the columns. It must finish before the row is written, and
    // it may reuse above, whose old content is not needed again.
    for (std::int32_t k = 0; k < width; ++k)
      above[k] = std::min(std::min(above[k], here[k]), below[k]);
    // Second half, across: entries x to x + 2 are the column minima of columns x - 1 to x + 1.
    for (std::int32_t x = 0; x < cols; ++x)
      row[x] = std::min(std::min(above[x], above[x + 1]), above[x + 2]);
    // The untouched copy of this row becomes the row above for the next one, whose true neighbour
    // in data has just been overwritten. The other half is free for reuse.
    std::swap(above, here);
  }
  return kStatusOk;
}

} // namespace

int erode3x3InPlace32f(float* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                       std::uint8_t* buffer) noexcept
{
  return erode3x3InPlace(data, step, cols, rows, buffer);
}

int erode3x3InPlace8u(std::uint8_t* data, std::int32_t step, std::int32_t cols,
                      std::int32_t rows, std::uint8_t* buffer) noexcept
{
  return erode3x3InPlace(data, step, cols, rows, buffer);
}

} // namespace ov::image::primitives
