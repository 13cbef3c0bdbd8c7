/*
 * Builds sum tables of 8-bit images. The bordered forms write a zero row and column first, then
 * form each row as the table row above plus a running sum along the current row; the squared sums
 * follow the same path. For the two integer-sum variants an SSE2 row function may do the leading
 * columns, and the scalar row continues from its column and running sums. The float form keeps
 * exact integer sums in the caller's buffer, and the inclusive form has no border.
 */
#include "posekit/image/primitives/Integral.h"

#include "posekit/image/detail/IntegralRows.h"
#include "posekit/image/primitives/IntegralSse2.h"
#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <type_traits>

namespace ov::image::primitives {

using ov::image::detail::rowOf;

namespace {

// Sq: std::uint32_t or double; RunSq the running row sum of squares that stays exact for it.
template <class Sq, class RunSq, class SimdRow>
void sqrIntegral(const std::uint8_t* src, std::int32_t src_step, std::uint32_t* sum,
                 std::int32_t sum_step, Sq* sq, std::int32_t sq_step, std::int32_t cols,
                 std::int32_t rows, SimdRow simd_row) noexcept
{
  // Row 0 is the zero border and also serves as the row above for the first source row, so the
  // loop needs no special case.
  std::fill_n(sum, cols + 1, 0u);
  std::fill_n(sq, cols + 1, Sq(0));
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* s = rowOf(src, src_step, y);
    std::uint32_t* i = rowOf(sum, sum_step, y + 1);
    Sq* q = rowOf(sq, sq_step, y + 1);
    // Column 0 is set on each row because the row functions start writing at column 1.
    i[0] = 0;
    q[0] = Sq(0);
    std::uint32_t row_sum = 0;
    RunSq row_sq = 0;
    std::int32_t done = 0;
    // Passing nullptr as simd_row makes its type nullptr_t, so this block is left out at compile
    // time and the scalar row starts at column 0.
    if constexpr (!std::is_same_v<SimdRow, std::nullptr_t>) {
      std::uint32_t row_sq32 = 0;
      // Fills the first done columns and returns the sums of those pixels, from which the scalar
      // row goes on. Dropping either sum would break the table from column done onwards.
      done = simd_row(s, rowOf(sum, sum_step, y) + 1, i + 1, rowOf(sq, sq_step, y) + 1, q + 1, cols,
                      row_sum, row_sq32);
      row_sq = row_sq32;
    }
    detail::sqrIntegralRow<Sq, RunSq>(s, rowOf(sum, sum_step, y) + 1, i + 1,
                                      rowOf(sq, sq_step, y) + 1, q + 1, done, cols, row_sum,
                                      row_sq);
  }
}

} // namespace

int sqrIntegral8u32s32s(const std::uint8_t* src, std::int32_t src_step, std::int32_t* sum,
                        std::int32_t sum_step, std::int32_t* sq, std::int32_t sq_step,
                        std::int32_t cols, std::int32_t rows, SimdLevel simd) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, sum, sq);
      status != kStatusOk)
    return status;
  // The unsigned view makes overflow wrap instead of being undefined, and access through the
  // unsigned counterpart of a type is allowed.
  auto* usum = reinterpret_cast<std::uint32_t*>(sum);
  auto* usq = reinterpret_cast<std::uint32_t*>(sq);
#if defined(__SSE2__)
  // No width limit is needed here: the squares go to a 32-bit table, where a wrapped running sum
  // is still right modulo 2^32.
  if (simd >= SimdLevel::kSse2) {
    sqrIntegral<std::uint32_t, std::uint32_t>(src, src_step, usum, sum_step, usq, sq_step, cols,
                                              rows, &sse2::sqrIntegralRow32s32s);
    return kStatusOk;
  }
#endif
  (void)simd;
  sqrIntegral<std::uint32_t, std::uint32_t>(src, src_step, usum, sum_step, usq, sq_step, cols, rows,
                                            nullptr);
  return kStatusOk;
}

int sqrIntegral8u32s64f(const std::uint8_t* src, std::int32_t src_step, std::int32_t* sum,
                        std::int32_t sum_step, double* sq, std::int32_t sq_step, std::int32_t cols,
                        std::int32_t rows, SimdLevel simd) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, sum, sq);
      status != kStatusOk)
    return status;
  auto* usum = reinterpret_cast<std::uint32_t*>(sum);
#if defined(__SSE2__)
  // The vector rows keep the running sum of squares in signed 32-bit lanes.
  if (simd >= SimdLevel::kSse2 && std::int64_t{cols} * 255 * 255 <= INT32_MAX) {
    sqrIntegral<double, std::int64_t>(src, src_step, usum, sum_step, sq, sq_step, cols, rows,
                                      &sse2::sqrIntegralRow32s64f);
    return kStatusOk;
  }
#endif
  (void)simd;
  sqrIntegral<double, std::int64_t>(src, src_step, usum, sum_step, sq, sq_step, cols, rows,
                                    nullptr);
  return kStatusOk;
}

int sqrIntegral8u32f64fBufferSize(std::int32_t cols, int& bytes) noexcept
{
  // Computed in 64 bits so that the check itself cannot overflow. 640 columns need 641 * 8 = 5128
  // bytes.
  const std::int64_t needed = (std::int64_t{cols} + 1) * std::int64_t{sizeof(std::uint64_t)};
  if (cols < 0 || needed > INT_MAX)
    return kStatusSizeError;
  bytes = static_cast<int>(needed);
  return kStatusOk;
}

int sqrIntegral8u32f64f(const std::uint8_t* src, std::int32_t src_step, float* sum,
                        std::int32_t sum_step, double* sq, std::int32_t sq_step, std::int32_t cols,
                        std::int32_t rows, std::uint8_t* buffer) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, sum, sq);
      status != kStatusOk)
    return status;
  if (buffer == nullptr)
    return kStatusNullPointer;
  int bytes = 0;
  // Only the status matters here: it rejects widths whose buffer size would not fit an int.
  if (sqrIntegral8u32f64fBufferSize(cols, bytes) != kStatusOk)
    return kStatusSizeError;
  // The exact sums of the row above; each float of the table is one rounding of these.
  auto* exact = reinterpret_cast<std::uint64_t*>(buffer);
  std::fill_n(exact, cols + 1, std::uint64_t{0});
  std::fill_n(sum, cols + 1, 0.0f);
  std::fill_n(sq, cols + 1, 0.0);
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* s = rowOf(src, src_step, y);
    float* i = rowOf(sum, sum_step, y + 1);
    const double* q_above = rowOf(sq, sq_step, y);
    double* q = rowOf(sq, sq_step, y + 1);
    i[0] = 0.0f;
    q[0] = 0.0;
    std::uint64_t row_sum = 0;
    std::int64_t row_sq = 0;
    for (std::int32_t x = 0; x < cols; ++x) {
      const std::uint32_t v = s[x];
      row_sum += v;
      row_sq += v * v;
      // Before this line exact[x + 1] holds the sum over the rows above, afterwards it includes
      // the current row. Updating in place lets one row of buffer serve the whole image.
      exact[x + 1] += row_sum;
      // Converted from the integer sum, not added to the float above, so rounding errors do not
      // build up from row to row.
      i[x + 1] = static_cast<float>(exact[x + 1]);
      q[x + 1] = q_above[x + 1] + static_cast<double>(row_sq);
    }
  }
  return kStatusOk;
}

int integral8u32s(const std::uint8_t* src, std::int32_t src_step, std::int32_t* dst,
                  std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, dst); status != kStatusOk)
    return status;
  auto* udst = reinterpret_cast<std::uint32_t*>(dst);
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* s = rowOf(src, src_step, y);
    std::uint32_t* d = rowOf(udst, dst_step, y);
    // Without a border the first row has nothing above it. For rows 1 2 and 3 4 the table is 1 3
    // and then 1 + 3 = 4, 3 + 7 = 10.
    const std::uint32_t* above = y > 0 ? rowOf(udst, dst_step, y - 1) : nullptr;
    std::uint32_t row_sum = 0;
    for (std::int32_t x = 0; x < cols; ++x) {
      row_sum += s[x];
      d[x] = above != nullptr ? above[x] + row_sum : row_sum;
    }
  }
  return kStatusOk;
}

} // namespace ov::image::primitives
