/*
 * Scans a region row by row. The sums split each row into runs of at most kRun pixels, whose
 * 32-bit partial sums are added to 64-bit totals, while minMaxIndx16u merges the extremes of each
 * row into running ones. Every routine checks its region first, gathers in locals and writes its
 * results after the last row, so a failed call leaves them unchanged.
 */
#include "posekit/image/primitives/Statistics.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <cstddef>

namespace ov::image::primitives {

using ov::image::detail::rowOf;

namespace {

// A run of this many pixels keeps its sum of squares (at most 255^2 each) within 32 bits,
// so the inner loops add 32-bit lanes, which the compiler vectorises.
constexpr std::int32_t kRun = 65536;

} // namespace

int sums8u(const std::uint8_t* src, std::int32_t step, std::int32_t cols, std::int32_t rows,
           std::uint64_t& sum, std::uint64_t* sum_sq) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src); status != kStatusOk)
    return status;
  std::uint64_t s = 0;
  std::uint64_t q = 0;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = rowOf(src, step, y);
    // A row of 100000 pixels makes runs of 65536 and 34464. A full run of 255s has a sum of
    // squares of 4261478400, just under 2^32.
    for (std::int32_t x0 = 0; x0 < cols; x0 += kRun) {
      const std::int32_t x1 = std::min(cols, x0 + kRun);
      std::uint32_t rs = 0;
      for (std::int32_t x = x0; x < x1; ++x)
        rs += row[x];
      s += rs;
      // The squares get their own loop over the same run, so the null test is made once a run and
      // not once a pixel.
      if (sum_sq != nullptr) {
        std::uint32_t rq = 0;
        for (std::int32_t x = x0; x < x1; ++x)
          rq += std::uint32_t{row[x]} * row[x];
        q += rq;
      }
    }
  }
  sum = s;
  if (sum_sq != nullptr)
    *sum_sq = q;
  return kStatusOk;
}

// A mask of zeros is no error: the status is kStatusOk with sum and count both 0, so a caller that
// forms a mean must test count before dividing.
int maskedSum8u(const std::uint8_t* src, std::int32_t src_step, const std::uint8_t* mask,
                std::int32_t mask_step, std::int32_t cols, std::int32_t rows, std::uint64_t& sum,
                std::uint64_t& count, std::uint64_t* sum_sq) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, mask);
      status != kStatusOk)
    return status;
  std::uint64_t s = 0;
  std::uint64_t n = 0;
  std::uint64_t q = 0;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = rowOf(src, src_step, y);
    const std::uint8_t* m = rowOf(mask, mask_step, y);
    for (std::int32_t x0 = 0; x0 < cols; x0 += kRun) {
      const std::int32_t x1 = std::min(cols, x0 + kRun);
      std::uint32_t rs = 0;
      std::uint32_t rn = 0;
      for (std::int32_t x = x0; x < x1; ++x) {
        // The mask becomes a factor of 0 or 1 in place of a branch, so the same arithmetic runs
        // for every pixel and rn counts the ones that are on.
        const std::uint32_t on = m[x] != 0 ? 1u : 0u;
        rs += on * row[x];
        rn += on;
      }
      s += rs;
      n += rn;
      if (sum_sq != nullptr) {
        std::uint32_t rq = 0;
        for (std::int32_t x = x0; x < x1; ++x)
          rq += (m[x] != 0 ? 1u : 0u) * std::uint32_t{row[x]} * row[x];
        q += rq;
      }
    }
  }
  sum = s;
  count = n;
  if (sum_sq != nullptr)
    *sum_sq = q;
  return kStatusOk;
}

int channelSums8uC3(const std::uint8_t* src, std::int32_t step, std::int32_t cols,
                    std::int32_t rows, std::uint64_t sums[3]) noexcept
{
  // sums is part of the pointer check, as it is a plain pointer and, unlike sum_sq above, not
  // optional.
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, sums);
      status != kStatusOk)
    return status;
  std::uint64_t s[3] = {0, 0, 0};
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = rowOf(src, step, y);
    for (std::int32_t x0 = 0; x0 < cols; x0 += kRun) {
      const std::int32_t x1 = std::min(cols, x0 + kRun);
      std::uint32_t r[3] = {0, 0, 0};
      for (std::int32_t x = x0; x < x1; ++x) {
        // The index is widened before the multiplication, since 3 * x can pass 32 bits in a very
        // wide row.
        r[0] += row[3 * std::ptrdiff_t{x}];
        r[1] += row[3 * std::ptrdiff_t{x} + 1];
        r[2] += row[3 * std::ptrdiff_t{x} + 2];
      }
      for (int k = 0; k < 3; ++k)
        s[k] += r[k];
    }
  }
  for (int k = 0; k < 3; ++k)
    sums[k] = s[k];
  return kStatusOk;
}

int minMaxIndx16u(const std::uint16_t* src, std::int32_t step, std::int32_t cols,
                  std::int32_t rows, std::uint16_t& min_value, std::uint16_t& max_value,
                  std::int32_t& min_x, std::int32_t& min_y, std::int32_t& max_x,
                  std::int32_t& max_y) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src); status != kStatusOk)
    return status;
  // Empty regions have been refused above, so src[0] exists and (0, 0) is a valid starting
  // position for both extremes.
  std::uint16_t lo = src[0];
  std::uint16_t hi = src[0];
  std::int32_t lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint16_t* row = rowOf(src, step, y);
    // min_element and max_element both give the first extreme (minmax_element gives the last
    // greatest).
    const std::uint16_t* row_lo = std::min_element(row, row + cols);
    const std::uint16_t* row_hi = std::max_element(row, row + cols);
    // Strict comparisons keep the earlier row on a tie. The rows 5 3 3 and 3 9 9 give the minimum
    // 3 at (1, 0) and the maximum 9 at (1, 1).
    if (*row_lo < lo) {
      lo = *row_lo;
      lo_x = static_cast<std::int32_t>(row_lo - row);
      lo_y = y;
    }
    if (*row_hi > hi) {
      hi = *row_hi;
      hi_x = static_cast<std::int32_t>(row_hi - row);
      hi_y = y;
    }
  }
  min_value = lo;
  max_value = hi;
  min_x = lo_x;
  min_y = lo_y;
  max_x = hi_x;
  max_y = hi_y;
  return kStatusOk;
}

} // namespace ov::image::primitives
