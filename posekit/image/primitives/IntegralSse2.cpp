/*
 * Fills the leading columns of one row of a sum table and a squared-sum table, sixteen pixels per
 * step. Each step widens the pixels to 16 bits, forms running sums in two halves of eight, and
 * adds the table row above. Two carry vectors link the halves and steps, and their final values go
 * back to the caller, who must finish the remaining columns.
 */
#include "posekit/image/primitives/IntegralSse2.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace ov::image::primitives::sse2 {

namespace {

// Inclusive prefix sum of four 32-bit lanes.
inline __m128i prefix4(__m128i v) noexcept
{
  // Adding copies shifted by one lane and then by two turns 1, 2, 3, 4 into 1, 3, 5, 7 and then 1,
  // 3, 6, 10.
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  return _mm_add_epi32(v, _mm_slli_si128(v, 8));
}

// Copies the top lane, which holds the latest running total, to all four lanes so it can be added
// to the next group.
inline __m128i lastLane(__m128i v) noexcept
{
  return _mm_shuffle_epi32(v, 0xFF);
}

// Eight pixels as 16-bit lanes: their running sums (carried in sum_carry) into s0, s1 and
// the running sums of their squares (carried in sq_carry) into q0, q1, four lanes each.
inline void runningSums(__m128i v16, __m128i& sum_carry, __m128i& sq_carry, __m128i& s0,
                        __m128i& s1, __m128i& q0, __m128i& q1) noexcept
{
  const __m128i zero = _mm_setzero_si128();
  // Eight pixels sum to at most 2040, so the prefix stays within 16-bit lanes.
  __m128i p = _mm_add_epi16(v16, _mm_slli_si128(v16, 2));
  p = _mm_add_epi16(p, _mm_slli_si128(p, 4));
  p = _mm_add_epi16(p, _mm_slli_si128(p, 8));
  // The prefix p already spans all eight pixels, so both halves add the same incoming carry.
  s0 = _mm_add_epi32(_mm_unpacklo_epi16(p, zero), sum_carry);
  s1 = _mm_add_epi32(_mm_unpackhi_epi16(p, zero), sum_carry);
  sum_carry = lastLane(s1);
  // A square is at most 65025: exact in an unsigned 16-bit lane.
  const __m128i sq16 = _mm_mullo_epi16(v16, v16);
  q0 = _mm_add_epi32(prefix4(_mm_unpacklo_epi16(sq16, zero)), sq_carry);
  // Here prefix4 restarts at the fifth pixel, so the carry must come from the end of q0, not from
  // sq_carry.
  q1 = _mm_add_epi32(prefix4(_mm_unpackhi_epi16(sq16, zero)), lastLane(q0));
  sq_carry = lastLane(q1);
}

inline void addStore(std::uint32_t* out, const std::uint32_t* above, __m128i v) noexcept
{
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi32(a, v));
}

// The conversion reads lanes as signed, so running sums must stay below 2^31; sqrIntegral8u32s64f
// limits cols for this. It converts two lanes at a time, and the 0xEE shuffle brings the upper
// pair down.
inline void addStore(double* out, const double* above, __m128i v) noexcept
{
  const __m128d lo = _mm_cvtepi32_pd(v);
  const __m128d hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0xEE));
  _mm_storeu_pd(out, _mm_add_pd(_mm_loadu_pd(above), lo));
  _mm_storeu_pd(out + 2, _mm_add_pd(_mm_loadu_pd(above + 2), hi));
}

template <class Sq>
std::int32_t sqrIntegralRow(const std::uint8_t* src, const std::uint32_t* sum_above,
                            std::uint32_t* sum, const Sq* sq_above, Sq* sq, std::int32_t cols,
                            std::uint32_t& row_sum, std::uint32_t& row_sq) noexcept
{
  const __m128i zero = _mm_setzero_si128();
  __m128i sum_carry = zero;
  __m128i sq_carry = zero;
  std::int32_t x = 0;
  for (; x + 16 <= cols; x += 16) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    for (int half = 0; half < 2; ++half) {
      // The low eight pixels must go first, since the second half starts from the carries the
      // first one leaves.
      const __m128i v16 = half == 0 ? _mm_unpacklo_epi8(p, zero) : _mm_unpackhi_epi8(p, zero);
      __m128i s0, s1, q0, q1;
      runningSums(v16, sum_carry, sq_carry, s0, s1, q0, q1);
      const std::int32_t at = x + 8 * half;
      addStore(sum + at, sum_above + at, s0);
      addStore(sum + at + 4, sum_above + at + 4, s1);
      addStore(sq + at, sq_above + at, q0);
      addStore(sq + at + 4, sq_above + at + 4, q1);
    }
  }
  // All lanes of a carry are equal, so the lowest one will do. Below 16 columns the loop does not
  // run, and both sums and the returned count are 0.
  row_sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum_carry));
  row_sq = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sq_carry));
  return x;
}

} // namespace

// A plain function for each table type, so its address can be passed as simd_row; the overload of
// addStore follows from the type of sq.
std::int32_t sqrIntegralRow32s32s(const std::uint8_t* src, const std::uint32_t* sum_above,
                                  std::uint32_t* sum, const std::uint32_t* sq_above,
                                  std::uint32_t* sq, std::int32_t cols, std::uint32_t& row_sum,
                                  std::uint32_t& row_sq) noexcept
{
  return sqrIntegralRow(src, sum_above, sum, sq_above, sq, cols, row_sum, row_sq);
}

std::int32_t sqrIntegralRow32s64f(const std::uint8_t* src, const std::uint32_t* sum_above,
                                  std::uint32_t* sum, const double* sq_above, double* sq,
                                  std::int32_t cols, std::uint32_t& row_sum,
                                  std::uint32_t& row_sq) noexcept
{
  return sqrIntegralRow(src, sum_above, sum, sq_above, sq, cols, row_sum, row_sq);
}

} // namespace ov::image::primitives::sse2

#endif
