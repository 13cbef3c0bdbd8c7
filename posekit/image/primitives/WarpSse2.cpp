#include "posekit/image/primitives/WarpSse2.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace ov::image::primitives::sse2 {

using ov::image::detail::kFixedBits;
using ov::image::detail::kFixedOne;
using ov::image::detail::rowOf;
using ov::image::detail::WarpSource;

namespace {

// Both 16-bit halves of each 32-bit lane: lo in the low half, hi in the high one.
__m128i pairs(__m128i lo, __m128i hi) noexcept
{
  return _mm_or_si128(lo, _mm_slli_epi32(hi, 16));
}

// Two lanes of positions as four: the rounded fixed-point values of both halves.
__m128i fixedLanes(__m128d a, __m128d b) noexcept
{
  const __m128d one = _mm_set1_pd(kFixedOne);
  // Rounded as roundToEven64 rounds (the processor's mode), exact within 32 bits.
  return _mm_unpacklo_epi64(_mm_cvtpd_epi32(_mm_mul_pd(a, one)),
                            _mm_cvtpd_epi32(_mm_mul_pd(b, one)));
}

int insideMask(__m128d u, __m128d v, __m128d u_lo, __m128d u_hi, __m128d v_lo,
               __m128d v_hi) noexcept
{
  const __m128d in = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(u, u_lo), _mm_cmplt_pd(u, u_hi)),
                                _mm_and_pd(_mm_cmpge_pd(v, v_lo), _mm_cmplt_pd(v, v_hi)));
  return _mm_movemask_pd(in);
}

} // namespace

bool fitsFixedLanes(const WarpSource<std::uint8_t, 1>& s) noexcept
{
  // Fixed-point positions within 32 bits; indices and the step within signed 16 bits, for
  // the multiply-add of the offsets.
  constexpr std::int32_t top16 = std::numeric_limits<std::int16_t>::max();
  return s.x1 < top16 && s.y1 < top16 && s.step >= 0 && s.step <= top16;
}

bool warpLinearFixedRow(const WarpSource<std::uint8_t, 1>& s, const double* c, double uy,
                        double vy, std::int32_t x_begin, std::int32_t x_end,
                        std::uint8_t* out) noexcept
{
  const __m128d c0 = _mm_set1_pd(c[0]);
  const __m128d c2 = _mm_set1_pd(c[2]);
  const __m128d c3 = _mm_set1_pd(c[3]);
  const __m128d c5 = _mm_set1_pd(c[5]);
  const __m128d uyv = _mm_set1_pd(uy);
  const __m128d vyv = _mm_set1_pd(vy);
  const __m128d u_lo = _mm_set1_pd(s.x0);
  const __m128d u_hi = _mm_set1_pd(s.x1 + 1.0);
  const __m128d v_lo = _mm_set1_pd(s.y0);
  const __m128d v_hi = _mm_set1_pd(s.y1 + 1.0);
  const __m128i last_i = _mm_set1_epi32(s.x1);
  const __m128i last_j = _mm_set1_epi32(s.y1);
  const __m128i fraction = _mm_set1_epi32(kFixedOne - 1);
  const __m128i one = _mm_set1_epi32(kFixedOne);
  const __m128i low8 = _mm_set1_epi32(0xFF);
  const __m128i half = _mm_set1_epi32(1 << (2 * kFixedBits - 1));
  const __m128i zero = _mm_setzero_si128();
  const __m128i step_pairs = pairs(_mm_set1_epi32(1), _mm_set1_epi32(s.step));
  bool written = false;
  std::int32_t x = x_begin;
  for (; x + 4 <= x_end; x += 4) {
    // The position of each pixel as the scalar pixel forms it: c0 x + uy + c2.
    const __m128d x01 = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, x + 1, x));
    const __m128d x23 = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, x + 3, x + 2));
    const __m128d u01 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c0, x01), uyv), c2);
    const __m128d u23 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c0, x23), uyv), c2);
    const __m128d v01 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c3, x01), vyv), c5);
    const __m128d v23 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c3, x23), vyv), c5);
    const int inside = insideMask(u01, v01, u_lo, u_hi, v_lo, v_hi) |
                       (insideMask(u23, v23, u_lo, u_hi, v_lo, v_hi) << 2);
    bool fast = inside == 0xF;
    __m128i fu = zero;
    __m128i fv = zero;
    __m128i i = zero;
    __m128i j = zero;
    if (fast) {
      fu = fixedLanes(u01, u23);
      fv = fixedLanes(v01, v23);
      i = _mm_srai_epi32(fu, kFixedBits);
      j = _mm_srai_epi32(fv, kFixedBits);
      const __m128i clear = _mm_and_si128(_mm_cmplt_epi32(i, last_i), _mm_cmplt_epi32(j, last_j));
      fast = _mm_movemask_epi8(clear) == 0xFFFF;
    }
    if (!fast) { // at the region's edges: pixel by pixel
      for (std::int32_t k = x; k < x + 4; ++k)
        written = ov::image::detail::warpLinearFixedPixel(s, c, k, uy, vy, out + k) || written;
      continue;
    }
    // Each pixel's two taps of a row in one 16-bit load, the left tap in the low byte, put
    // into the vector from registers (a vector load of stored halves would stall on the
    // store forwarding). The offsets j step + i in one multiply-add of 16-bit pairs.
    const __m128i offsets = _mm_madd_epi16(pairs(i, j), step_pairs);
    const std::uint8_t* base = s.image;
    const auto tap = [&](int offset) {
      std::uint16_t t;
      std::memcpy(&t, base + offset, 2);
      return static_cast<int>(t);
    };
    const int o0 = _mm_cvtsi128_si32(offsets);
    const int o1 = _mm_cvtsi128_si32(_mm_srli_si128(offsets, 4));
    const int o2 = _mm_cvtsi128_si32(_mm_srli_si128(offsets, 8));
    const int o3 = _mm_cvtsi128_si32(_mm_srli_si128(offsets, 12));
    const int st = s.step;
    const __m128i top8 = _mm_insert_epi16(
        _mm_insert_epi16(_mm_insert_epi16(_mm_cvtsi32_si128(tap(o0)), tap(o1), 1), tap(o2), 2),
        tap(o3), 3);
    const __m128i bottom8 = _mm_insert_epi16(
        _mm_insert_epi16(_mm_insert_epi16(_mm_cvtsi32_si128(tap(o0 + st)), tap(o1 + st), 1),
                         tap(o2 + st), 2),
        tap(o3 + st), 3);
    // The taps as 16-bit pairs (left, right) and the weights as pairs (2048 - a, a).
    const __m128i a = _mm_and_si128(fu, fraction);
    const __m128i b = _mm_and_si128(fv, fraction);
    const __m128i wa = pairs(_mm_sub_epi32(one, a), a);
    const __m128i wb = pairs(_mm_sub_epi32(one, b), b);
    const __m128i h0 = _mm_madd_epi16(_mm_unpacklo_epi8(top8, zero), wa);
    const __m128i h1 = _mm_madd_epi16(_mm_unpacklo_epi8(bottom8, zero), wa);
    // The rows reach 255 * 2048, past a 16-bit lane: blended as 256 * high + low, exactly.
    const __m128i high = _mm_madd_epi16(pairs(_mm_srli_epi32(h0, 8), _mm_srli_epi32(h1, 8)), wb);
    const __m128i low =
        _mm_madd_epi16(pairs(_mm_and_si128(h0, low8), _mm_and_si128(h1, low8)), wb);
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(high, 8), low), half);
    const __m128i result = _mm_srli_epi32(sum, 2 * kFixedBits);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(result, zero), zero);
    const auto packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(out + x, &packed, 4);
    written = true;
  }
  for (; x < x_end; ++x)
    written = ov::image::detail::warpLinearFixedPixel(s, c, x, uy, vy, out + x) || written;
  return written;
}

} // namespace ov::image::primitives::sse2

#endif
