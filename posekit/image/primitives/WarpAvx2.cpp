#include "posekit/image/primitives/WarpAvx2.h"

#if defined(__x86_64__) || defined(__i386__)

#include "posekit/image/primitives/WarpSse2.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

// Only the functions below are compiled for AVX2 (never FMA: the positions are the scalar
// pixel's products and sums); the headers above keep the baseline.
#include "posekit/foundation/detail/Avx2RegionBegin.h"

namespace ov::image::primitives::avx2 {

using ov::image::detail::kFixedBits;
using ov::image::detail::kFixedOne;
using ov::image::detail::WarpSource;

namespace {

// Whether all four positions lie inside the half-open region.
inline int insideMask(__m256d u, __m256d v, __m256d u_lo, __m256d u_hi, __m256d v_lo,
                      __m256d v_hi) noexcept
{
  const __m256d in = _mm256_and_pd(
      _mm256_and_pd(_mm256_cmp_pd(u, u_lo, _CMP_GE_OQ), _mm256_cmp_pd(u, u_hi, _CMP_LT_OQ)),
      _mm256_and_pd(_mm256_cmp_pd(v, v_lo, _CMP_GE_OQ), _mm256_cmp_pd(v, v_hi, _CMP_LT_OQ)));
  return _mm256_movemask_pd(in);
}

// Eight positions in 1/2048 of a pixel, rounded as roundToEven64 rounds (the processor's
// mode), exact within 32 bits.
inline __m256i fixedLanes(__m256d a, __m256d b) noexcept
{
  const __m256d one = _mm256_set1_pd(kFixedOne);
  return _mm256_set_m128i(_mm256_cvtpd_epi32(_mm256_mul_pd(b, one)),
                          _mm256_cvtpd_epi32(_mm256_mul_pd(a, one)));
}

// A pixel's two taps of a row as one 16-bit value, the left one in the low byte.
inline int tapPair(const std::uint8_t* p) noexcept
{
  std::uint16_t t;
  std::memcpy(&t, p, 2);
  return t;
}

// The tap pairs at base + o[k] and base + o[k] + step for the eight lanes, put into the vectors
// from registers (a vector load of stored halves would stall on the store forwarding).
template <int... k>
inline void taps(const std::uint8_t* base, const std::int32_t (&o)[8], std::int32_t step,
                 __m128i& top, __m128i& bottom, std::integer_sequence<int, k...>) noexcept
{
  top = _mm_setzero_si128();
  bottom = _mm_setzero_si128();
  ((top = _mm_insert_epi16(top, tapPair(base + o[k]), k),
    bottom = _mm_insert_epi16(bottom, tapPair(base + o[k] + step), k)),
   ...);
}

} // namespace

bool warpLinearFixedRow(const WarpSource<std::uint8_t, 1>& s, const double* c, double uy,
                        double vy, std::int32_t x_begin, std::int32_t x_end,
                        std::uint8_t* out) noexcept
{
  const __m256d c0 = _mm256_set1_pd(c[0]);
  const __m256d c2 = _mm256_set1_pd(c[2]);
  const __m256d c3 = _mm256_set1_pd(c[3]);
  const __m256d c5 = _mm256_set1_pd(c[5]);
  const __m256d uyv = _mm256_set1_pd(uy);
  const __m256d vyv = _mm256_set1_pd(vy);
  const __m256d u_lo = _mm256_set1_pd(s.x0);
  const __m256d u_hi = _mm256_set1_pd(s.x1 + 1.0);
  const __m256d v_lo = _mm256_set1_pd(s.y0);
  const __m256d v_hi = _mm256_set1_pd(s.y1 + 1.0);
  const __m256i last_i = _mm256_set1_epi32(s.x1);
  const __m256i last_j = _mm256_set1_epi32(s.y1);
  const __m256i fraction = _mm256_set1_epi32(kFixedOne - 1);
  const __m256i one = _mm256_set1_epi32(kFixedOne);
  const __m256i half = _mm256_set1_epi32(1 << (2 * kFixedBits - 1));
  const __m256i step = _mm256_set1_epi32(s.step);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  bool written = false;
  std::int32_t x = x_begin;
  for (; x + 8 <= x_end; x += 8) {
    // The position of each pixel as the scalar pixel forms it: c0 x + uy + c2.
    const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x), lane);
    const __m256d xa = _mm256_cvtepi32_pd(_mm256_castsi256_si128(xs));
    const __m256d xb = _mm256_cvtepi32_pd(_mm256_extracti128_si256(xs, 1));
    const __m256d ua = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, xa), uyv), c2);
    const __m256d ub = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, xb), uyv), c2);
    const __m256d va = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c3, xa), vyv), c5);
    const __m256d vb = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c3, xb), vyv), c5);
    const int inside = insideMask(ua, va, u_lo, u_hi, v_lo, v_hi) |
                       (insideMask(ub, vb, u_lo, u_hi, v_lo, v_hi) << 4);
    if (inside != 0xFF) { // at the region's edges: four and then pixel by pixel
      written = sse2::warpLinearFixedRow(s, c, uy, vy, x, x + 8, out) || written;
      continue;
    }
    const __m256i fu = fixedLanes(ua, ub);
    const __m256i fv = fixedLanes(va, vb);
    const __m256i i = _mm256_srai_epi32(fu, kFixedBits);
    const __m256i j = _mm256_srai_epi32(fv, kFixedBits);
    const __m256i clear =
        _mm256_and_si256(_mm256_cmpgt_epi32(last_i, i), _mm256_cmpgt_epi32(last_j, j));
    if (_mm256_movemask_epi8(clear) != -1) {
      written = sse2::warpLinearFixedRow(s, c, uy, vy, x, x + 8, out) || written;
      continue;
    }
    // j step + i, below 2^30 for a region that fits the lanes.
    alignas(32) std::int32_t offsets[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets),
                       _mm256_add_epi32(_mm256_mullo_epi32(j, step), i));
    __m128i top8;
    __m128i bottom8;
    taps(s.image, offsets, s.step, top8, bottom8, std::make_integer_sequence<int, 8>{});
    // The taps as 16-bit pairs (left, right) and the weights as pairs (2048 - a, a): each row
    // at most 255 × 2048, and both products of the blend below 2^31.
    const __m256i a = _mm256_and_si256(fu, fraction);
    const __m256i b = _mm256_and_si256(fv, fraction);
    const __m256i wa = _mm256_or_si256(_mm256_sub_epi32(one, a), _mm256_slli_epi32(a, 16));
    const __m256i h0 = _mm256_madd_epi16(_mm256_cvtepu8_epi16(top8), wa);
    const __m256i h1 = _mm256_madd_epi16(_mm256_cvtepu8_epi16(bottom8), wa);
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(h0, _mm256_sub_epi32(one, b)), _mm256_mullo_epi32(h1, b)),
        half);
    const __m256i v = _mm256_srli_epi32(sum, 2 * kFixedBits);
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    written = true;
  }
  if (x < x_end)
    written = sse2::warpLinearFixedRow(s, c, uy, vy, x, x_end, out) || written;
  return written;
}

} // namespace ov::image::primitives::avx2

#include "posekit/foundation/detail/Avx2RegionEnd.h"

#endif
