// SSE2 variants of the YUY2 colour conversion primitives (the x86-64 baseline).
// Unaligned loads and stores, nothing read or written beyond the region's
// pixels: the last pixels of each row go to the portable reference.

#include "posekit/image/primitives/ColorConversion.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <emmintrin.h>

#include <cstddef>

namespace ov::image::primitives::sse2 {

namespace {

using ov::image::detail::rowOf;

bool badArguments(const void* src, const void* dst, std::int32_t cols, std::int32_t rows) noexcept
{
  return cols < 0 || rows < 0 || ((cols > 0 && rows > 0) && (src == nullptr || dst == nullptr));
}

// Eight pixels from four whole pairs: B, G, R, A bytes into two 16-byte blocks.
inline void eightPixelsToBgra(const std::uint8_t* pairs, std::uint8_t* dst) noexcept
{
  const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs));
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i y = _mm_sub_epi16(_mm_and_si128(src, _mm_set1_epi16(0x00FF)), bias);
  const __m128i uv = _mm_srli_epi16(src, 8); // U0 V0 U1 V1 U2 V2 U3 V3
  const __m128i u =
      _mm_sub_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)),
                                        _MM_SHUFFLE(2, 2, 0, 0)),
                    bias);
  const __m128i v =
      _mm_sub_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)),
                                        _MM_SHUFFLE(3, 3, 1, 1)),
                    bias);
  // Every product fits 16 bits but 260 u, which is taken as 2 u + (u >> 5): the same floor.
  const __m128i r = _mm_add_epi16(y, _mm_srai_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(146)), 7));
  const __m128i g =
      _mm_add_epi16(y, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(-50)),
                                                    _mm_mullo_epi16(v, _mm_set1_epi16(-74))),
                                      7));
  const __m128i b = _mm_add_epi16(y, _mm_add_epi16(_mm_add_epi16(u, u), _mm_srai_epi16(u, 5)));
  // Saturation to -128..127, then + 128 as the flip of the sign bit.
  const __m128i sign = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i r8 = _mm_xor_si128(_mm_packs_epi16(r, r), sign);
  const __m128i g8 = _mm_xor_si128(_mm_packs_epi16(g, g), sign);
  const __m128i b8 = _mm_xor_si128(_mm_packs_epi16(b, b), sign);
  const __m128i bg = _mm_unpacklo_epi8(b8, g8);
  const __m128i ra = _mm_unpacklo_epi8(r8, _mm_set1_epi8(static_cast<char>(0xFF)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(bg, ra));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(bg, ra));
}

} // namespace

int yuy2ToGray(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
               std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
               std::int32_t rows) noexcept
{
  if (badArguments(src_row, dst, cols, rows))
    return primitives::yuy2ToGray(src_row, src_step, x, dst, dst_step, cols, rows);
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::uint8_t* s = rowOf(src_row, src_step, i) + std::ptrdiff_t{2} * x;
    std::uint8_t* d = rowOf(dst, dst_step, i);
    std::int32_t j = 0;
    for (; j + 16 <= cols; j += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j),
                       _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
    }
    if (j < cols)
      primitives::yuy2ToGray(rowOf(src_row, src_step, i), src_step, x + j, d + j, dst_step,
                             cols - j, 1);
  }
  return kStatusOk;
}

int yuy2ToBgraFixed(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
                    std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                    std::int32_t rows) noexcept
{
  if (badArguments(src_row, dst, cols, rows))
    return primitives::yuy2ToBgraFixed(src_row, src_step, x, dst, dst_step, cols, rows);
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::uint8_t* s = rowOf(src_row, src_step, i);
    std::uint8_t* d = rowOf(dst, dst_step, i);
    std::int32_t j = 0;
    // A region that starts at an odd pixel begins with the second pixel of a pair; the blocks
    // then start at the next pair.
    if ((x & 1) != 0 && cols > 0) {
      primitives::yuy2ToBgraFixed(s, src_step, x, d, dst_step, 1, 1);
      j = 1;
    }
    for (; j + 8 <= cols; j += 8)
      eightPixelsToBgra(s + std::ptrdiff_t{2} * (x + j), d + std::ptrdiff_t{4} * j);
    if (j < cols)
      primitives::yuy2ToBgraFixed(s, src_step, x + j, d + std::ptrdiff_t{4} * j, dst_step, cols - j,
                                  1);
  }
  return kStatusOk;
}

} // namespace ov::image::primitives::sse2
