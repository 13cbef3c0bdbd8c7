#include "posekit/image/primitives/BlockDifferenceSse2.h"

#if defined(__SSE2__)

#include "posekit/image/detail/PixelLoops.h"

#include <emmintrin.h>

namespace ov::image::primitives::sse2 {

using ov::image::detail::rowOf;

void blockSads8x8In16x16(const std::uint8_t* tpl, std::int32_t tpl_step, const std::uint8_t* window,
                         std::int32_t window_step, std::int32_t sums[9][9]) noexcept
{
  // Eight-byte loads of the template rows: nothing past a row's eighth pixel is read.
  __m128i t[8];
  for (int k = 0; k < 8; ++k)
    t[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rowOf(tpl, tpl_step, k)));
  __m128i w[16];
  for (int r = 0; r < 16; ++r)
    w[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowOf(window, window_step, r)));
  // Bytes outside the placement are 0 in both the shifted template and the masked window, so
  // they add nothing to the two eight-byte sums.
  __m128i mask = _mm_set_epi32(0, 0, -1, -1);
  for (int dx = 0; dx <= 8; ++dx) {
    __m128i masked[16];
    for (int r = 0; r < 16; ++r)
      masked[r] = _mm_and_si128(w[r], mask);
    for (int dy = 0; dy <= 8; ++dy) {
      __m128i acc = _mm_sad_epu8(t[0], masked[dy]);
      for (int k = 1; k < 8; ++k)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(t[k], masked[dy + k]));
      sums[dy][dx] = _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
    }
    for (int k = 0; k < 8; ++k)
      t[k] = _mm_slli_si128(t[k], 1);
    mask = _mm_slli_si128(mask, 1);
  }
}

} // namespace ov::image::primitives::sse2

#endif
