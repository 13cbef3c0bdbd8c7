#pragma once
// Private to posekit/image: the scalar row steps of the integral images and
// of the window variance, shared by the reference primitives and by their SIMD
// variants, which hand their leading and trailing columns to these so that all
// give the same bits.

#include <cstdint>

namespace ov::image::detail {

/// Columns begin to cols - 1 of one bordered-integral row: sum[x] = sum_above[x] + the row's
/// running sum up to pixel x (the tables point at column 1, so sum[x] is I(x + 1, y + 1)).
/// row_sum and row_sq carry the running sums in and out. Sq is std::uint32_t (wrapping sums)
/// or double (exact sums; the running sum of squares is then exact in 64 bits).
template <class Sq, class RunSq>
inline void sqrIntegralRow(const std::uint8_t* src, const std::uint32_t* sum_above,
                           std::uint32_t* sum, const Sq* sq_above, Sq* sq, std::int32_t begin,
                           std::int32_t cols, std::uint32_t& row_sum, RunSq& row_sq) noexcept
{
  std::uint32_t s = row_sum;
  RunSq q = row_sq;
  for (std::int32_t x = begin; x < cols; ++x) {
    const std::uint32_t v = src[x];
    s += v;
    q += static_cast<RunSq>(v * v);
    sum[x] = sum_above[x] + s;
    sq[x] = sq_above[x] + static_cast<Sq>(q);
  }
  row_sum = s;
  row_sq = q;
}

/// The window variance of one window from the corners of its top row a (integral row y - 1,
/// from the window's left corner column on) and its bottom row b (row y + h - 1), w columns
/// apart; qa and qb likewise on the squared integral. The sums by the corner rule
/// a[0] + b[w] - a[w] - b[0]; the mean and the result rounded to float, the products formed
/// in double from float operands.
template <class Sq>
inline float windowVariance(const std::uint32_t* a, const std::uint32_t* b, const Sq* qa,
                            const Sq* qb, std::int32_t w, float inv) noexcept
{
  const auto s = static_cast<std::int32_t>(a[0] + b[w] - a[w] - b[0]);
  float q_f;
  if constexpr (sizeof(Sq) == 4) {
    // Every window of the 32-bit form has a squared sum below 2^31.
    q_f = static_cast<float>(static_cast<std::int32_t>(qa[0] + qb[w] - qa[w] - qb[0]));
  } else {
    q_f = static_cast<float>(qa[0] + qb[w] - qa[w] - qb[0]);
  }
  const float mean = static_cast<float>(double(static_cast<float>(s)) * double(inv));
  return static_cast<float>(double(q_f) * double(inv) - double(mean) * double(mean));
}

} // namespace ov::image::detail
