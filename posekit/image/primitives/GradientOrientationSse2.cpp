/*
 * Computes the orientation bins of one row, sixteen pixels at a time. Each group of four goes
 * through four projections, a tagged key for each and an integer maximum, and the low three bits
 * of the winner are the bin.
 */
#include "posekit/image/primitives/GradientOrientationSse2.h"

#if defined(__SSE2__)

#include "posekit/image/primitives/GradientOrientation.h"

#include <emmintrin.h>

namespace ov::image::primitives::sse2 {

namespace {

// The keys of projection k of four pixels.
template <int K> inline __m128i keys(__m128 dx, __m128 dy) noexcept
{
  // Products first, then the sum, with dy on the left as in orientationBin, so that rounding
  // matches the scalar reference.
  const __m128 p = _mm_add_ps(_mm_mul_ps(dy, _mm_set1_ps(kOrientationProjectionDy[K])),
                              _mm_mul_ps(dx, _mm_set1_ps(kOrientationProjectionDx[K])));
  const __m128i bits = _mm_castps_si128(p);
  // A set sign bit becomes 4. For dx = 1, dy = 0 projection 0 is -1, its key is 0x3F800004, and
  // that wins with bin 4.
  const __m128i sign_tag = _mm_slli_epi32(_mm_srli_epi32(bits, 31), 2);
  return _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFF8)),
                      _mm_or_si128(sign_tag, _mm_set1_epi32(K)));
}

// The larger of two non-negative key vectors, lane by lane (SSE2 has no pmaxsd).
inline __m128i larger(__m128i a, __m128i b) noexcept
{
  // The signed compare is valid because the keys have bit 31 cleared.
  const __m128i a_greater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(a_greater, a), _mm_andnot_si128(a_greater, b));
}

// The bins of four pixels as four int32 lanes.
inline __m128i bins4(const float* dx, const float* dy) noexcept
{
  const __m128 x = _mm_loadu_ps(dx);
  const __m128 y = _mm_loadu_ps(dy);
  const __m128i best =
      larger(larger(keys<0>(x, y), keys<1>(x, y)), larger(keys<2>(x, y), keys<3>(x, y)));
  return _mm_and_si128(best, _mm_set1_epi32(7));
}

} // namespace

void gradientOrientationBinsRow(const float* dx, const float* dy, std::uint8_t* bins,
                                std::int32_t cols) noexcept
{
  std::int32_t x = 0;
  for (; x + 16 <= cols; x += 16) {
    // Both packs saturate, but bins are at most 7, so they only narrow and keep pixel order.
    const __m128i lo = _mm_packs_epi32(bins4(dx + x, dy + x), bins4(dx + x + 4, dy + x + 4));
    const __m128i hi =
        _mm_packs_epi32(bins4(dx + x + 8, dy + x + 8), bins4(dx + x + 12, dy + x + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bins + x), _mm_packus_epi16(lo, hi));
  }
  for (; x < cols; ++x)
    bins[x] = orientationBin(dx[x], dy[x]);
}

} // namespace ov::image::primitives::sse2

#endif
