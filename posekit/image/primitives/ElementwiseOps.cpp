/*
 * Walks the region row by row, finding each row through rowOf, and writes one output byte per
 * pixel. Every public routine first hands its size and pointers to regionStatus and returns any
 * status but kStatusOk before touching a pixel. The comparison picks its operator once and passes
 * the test to a shared row loop.
 */
#include "posekit/image/primitives/ElementwiseOps.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <cstddef>

namespace ov::image::primitives {

using ov::image::detail::regionStatus;
using ov::image::detail::rowOf;

int minEvery8uInPlace(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* src_dst,
                      std::int32_t src_dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  if (const int status = regionStatus(cols, rows, src, src_dst); status != kStatusOk)
    return status;
  for (std::int32_t y = 0; y < rows; ++y) {
    // __restrict promises that the rows do not overlap, so src and src_dst must be separate
    // memory.
    const std::uint8_t* __restrict s = rowOf(src, src_step, y);
    std::uint8_t* __restrict d = rowOf(src_dst, src_dst_step, y);
    for (std::int32_t x = 0; x < cols; ++x)
      d[x] = std::min(d[x], s[x]);
  }
  return kStatusOk;
}

namespace {

// Each operator gets its own instance of this loop, so the test can be inlined instead of being
// chosen per pixel. A NaN constant fails all five tests, kEq included, and gives a mask of zeros.
template <class Pred>
void compareRows(const float* src, std::int32_t src_step, std::uint8_t* dst, std::int32_t dst_step,
                 std::int32_t cols, std::int32_t rows, Pred pred) noexcept
{
  for (std::int32_t y = 0; y < rows; ++y) {
    const float* __restrict s = rowOf(src, src_step, y);
    std::uint8_t* __restrict d = rowOf(dst, dst_step, y);
    for (std::int32_t x = 0; x < cols; ++x)
      d[x] = pred(s[x]) ? 255 : 0;
  }
}

} // namespace

int compareC32f(const float* src, std::int32_t src_step, float value, CompareOp op,
                std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                std::int32_t rows) noexcept
{
  if (const int status = regionStatus(cols, rows, src, dst); status != kStatusOk)
    return status;
  switch (op) {
  case CompareOp::kLess:
    compareRows(src, src_step, dst, dst_step, cols, rows, [value](float v) { return v < value; });
    return kStatusOk;
  case CompareOp::kLessEq:
    compareRows(src, src_step, dst, dst_step, cols, rows, [value](float v) { return v <= value; });
    return kStatusOk;
  case CompareOp::kEq:
    compareRows(src, src_step, dst, dst_step, cols, rows, [value](float v) { return v == value; });
    return kStatusOk;
  case CompareOp::kGreaterEq:
    compareRows(src, src_step, dst, dst_step, cols, rows, [value](float v) { return v >= value; });
    return kStatusOk;
  case CompareOp::kGreater:
    compareRows(src, src_step, dst, dst_step, cols, rows, [value](float v) { return v > value; });
    return kStatusOk;
  }
  // Reached when op holds a number outside the five enumerators, as a cast from an integer can
  // produce; dst is still untouched.
  return kStatusBadArgument;
}

int copyChannel8uC3C1(const std::uint8_t* src, std::int32_t src_step, int channel,
                      std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                      std::int32_t rows) noexcept
{
  if (const int status = regionStatus(cols, rows, src, dst); status != kStatusOk)
    return status;
  if (channel < 0 || channel > 2)
    return kStatusBadArgument;
  for (std::int32_t y = 0; y < rows; ++y) {
    // The offset is added once per row, after the range check: channel 2 of pixel 1 is byte 3 + 2
    // = 5 of the row.
    const std::uint8_t* __restrict s = rowOf(src, src_step, y) + channel;
    std::uint8_t* __restrict d = rowOf(dst, dst_step, y);
    for (std::int32_t x = 0; x < cols; ++x)
      d[x] = s[3 * std::ptrdiff_t{x}];
  }
  return kStatusOk;
}

} // namespace ov::image::primitives
