/*
 * Runs mask, blend and narrowing operations on 8- and 16-bit rows, choosing between SSE2 and
 * scalar code at run time. Each entry point checks its region first and then tests the requested
 * SIMD level. Three of them also test row alignment, and either hand the whole region to the SSE2
 * routine and return or fall through to the scalar loop. The 16-bit narrowing instead splits every
 * row: SSE2 does the leading columns and the scalar loop finishes the rest.
 */
#include "posekit/image/primitives/MaskKernels.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/MaskKernelsSse2.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ov::image::primitives {

using ov::image::detail::regionStatus;
using ov::image::detail::rowOf;

namespace {

/// Rows the SSE2 variants may walk in whole aligned 16-byte blocks.
template <class... Rows> bool aligned16Rows(std::int32_t cols, Rows... rows) noexcept
{
  // The columns are rounded up to whole blocks, so 20 columns need 32 bytes. The sum is 64-bit
  // because adding 15 could overflow near the top of the 32-bit range.
  const std::int64_t covered = (std::int64_t{cols} + 15) / 16 * 16;
  // An aligned first row and a step that is a multiple of 16 make every later row aligned too. A
  // negative step fails the last test and takes the scalar path.
  const auto fits = [covered](auto row) {
    return reinterpret_cast<std::uintptr_t>(row.first) % 16 == 0 && row.second % 16 == 0 &&
           row.second >= covered;
  };
  return (... && fits(rows));
}

// Pairs a row pointer with its step, so that aligned16Rows can take any number of images as plain
// arguments.
template <class T> std::pair<const void*, std::int32_t> rowsOf(const T* p, std::int32_t step)
{
  return {p, step};
}

// Builds without SSE2 have no caller, hence maybe_unused. The comparison relies on SimdLevel
// listing its levels in ascending order.
[[maybe_unused]] bool useSse2(SimdLevel simd) noexcept
{
  return simd >= SimdLevel::kSse2;
}

} // namespace

int maskBoundingRect8u(const std::uint8_t* mask, std::int32_t step, std::int32_t cols,
                       std::int32_t rows, MaskBounds& bounds, SimdLevel simd) noexcept
{
  if (const int status = regionStatus(cols, rows, mask); status != kStatusOk)
    return status;
#if defined(__SSE2__)
  if (useSse2(simd) && aligned16Rows(cols, rowsOf(mask, step))) {
    sse2::maskBoundingRect(mask, step, cols, rows, bounds);
    return kStatusOk;
  }
#endif
  (void)simd;
  // The starting values lose against any real column, and lo_y stays -1 until a row with a set
  // pixel turns up.
  std::int32_t lo_x = cols, hi_x = -1, lo_y = -1, hi_y = -1;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = rowOf(mask, step, y);
    std::int32_t first = 0;
    while (first < cols && row[first] == 0)
      ++first;
    if (first == cols)
      continue;
    std::int32_t last = cols - 1;
    // This needs no bounds test: the forward scan found a non-zero pixel, so the backward scan
    // stops there at the latest.
    while (row[last] == 0)
      --last;
    lo_x = std::min(lo_x, first);
    hi_x = std::max(hi_x, last);
    if (lo_y < 0)
      lo_y = y;
    hi_y = y;
  }
  // Both ends are inclusive, so columns 3 to 7 give a width of 7 - 3 + 1 = 5.
  bounds = lo_y < 0 ? MaskBounds{} : MaskBounds{lo_x, lo_y, hi_x - lo_x + 1, hi_y - lo_y + 1};
  return kStatusOk;
}

int copyMask8u(const std::uint8_t* src, std::int32_t src_step, const std::uint8_t* mask,
               std::int32_t mask_step, std::uint8_t value, std::uint8_t* dst, std::int32_t dst_step,
               std::int32_t cols, std::int32_t rows, SimdLevel simd) noexcept
{
  if (const int status = regionStatus(cols, rows, src, mask, dst); status != kStatusOk)
    return status;
#if defined(__SSE2__)
  if (useSse2(simd) &&
      aligned16Rows(cols, rowsOf(src, src_step), rowsOf(mask, mask_step), rowsOf(dst, dst_step))) {
    sse2::copyMask(src, src_step, mask, mask_step, value, dst, dst_step, cols, rows);
    return kStatusOk;
  }
#endif
  (void)simd;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* s = rowOf(src, src_step, y);
    const std::uint8_t* m = rowOf(mask, mask_step, y);
    std::uint8_t* d = rowOf(dst, dst_step, y);
    for (std::int32_t x = 0; x < cols; ++x)
      d[x] = m[x] == value ? s[x] : d[x];
  }
  return kStatusOk;
}

int addWeighted8u(const std::uint8_t* a, std::int32_t a_step, const std::uint8_t* w,
                  std::int32_t w_step, std::uint8_t* b, std::int32_t b_step, std::int32_t cols,
                  std::int32_t rows, SimdLevel simd) noexcept
{
  if (const int status = regionStatus(cols, rows, a, w, b); status != kStatusOk)
    return status;
#if defined(__SSE2__)
  if (useSse2(simd) &&
      aligned16Rows(cols, rowsOf(a, a_step), rowsOf(w, w_step), rowsOf(b, b_step))) {
    sse2::addWeighted(a, a_step, w, w_step, b, b_step, cols, rows);
    return kStatusOk;
  }
#endif
  (void)simd;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* ra = rowOf(a, a_step, y);
    const std::uint8_t* rw = rowOf(w, w_step, y);
    std::uint8_t* rb = rowOf(b, b_step, y);
    for (std::int32_t x = 0; x < cols; ++x) {
      // Widening keeps the arithmetic exact. With weight 128, a = 200 and b = 100 the result is
      // (25600 + 12800) >> 8 = 150.
      const std::uint32_t weight = rw[x];
      rb[x] = static_cast<std::uint8_t>((weight * ra[x] + (256 - weight) * rb[x]) >> 8);
    }
  }
  return kStatusOk;
}

int highBytes16u8u(const std::uint16_t* src, std::int32_t src_step, std::uint8_t* dst,
                   std::int32_t dst_step, std::int32_t cols, std::int32_t rows,
                   SimdLevel simd) noexcept
{
  if (const int status = regionStatus(cols, rows, src, dst); status != kStatusOk)
    return status;
  // Stays 0 when SSE2 is not used, and the loop below then converts whole rows. For 20 columns
  // SSE2 reports 16, leaving columns 16 to 19.
  std::int32_t done = 0;
#if defined(__SSE2__)
  // No alignment test is needed here, since the SSE2 routine loads unaligned and stays within the
  // columns.
  if (useSse2(simd))
    done = sse2::highBytes(src, src_step, dst, dst_step, cols, rows);
#endif
  (void)simd;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint16_t* s = rowOf(src, src_step, y);
    std::uint8_t* d = rowOf(dst, dst_step, y);
    for (std::int32_t x = done; x < cols; ++x)
      d[x] = static_cast<std::uint8_t>(s[x] >> 8);
  }
  return kStatusOk;
}

} // namespace ov::image::primitives
