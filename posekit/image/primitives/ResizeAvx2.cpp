/*
 * Computes the two passes of the fixed-point bilinear resize eight pixels per step. fixedRowTaps
 * filters a source row into 32-bit values scaled by 2048, and fixedBlendRow mixes two such rows
 * into bytes. Columns left over after the last full step go through the scalar kernels fixedRow
 * and fixedBlend. Vector loads and stores are the unaligned forms, so the buffers need no special
 * alignment.
 */
#include "posekit/image/primitives/ResizeAvx2.h"

#if defined(__x86_64__) || defined(__i386__)

#include "posekit/image/detail/ResamplingKernels.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "posekit/foundation/detail/Avx2RegionBegin.h"

namespace ov::image::primitives::avx2 {

using ov::image::detail::kFixedBits;
using ov::image::detail::kFixedOne;

namespace {

// The two taps of a pixel as one 16-bit value, the left one in the low byte.
inline int tapPair(const std::uint8_t* p) noexcept
{
  // memcpy reads the two bytes at any address, and little-endian x86 puts p[0] in the low byte.
  std::uint16_t t;
  std::memcpy(&t, p, 2);
  return t;
}

} // namespace

void fixedRowTaps(const std::uint8_t* p, const std::int32_t* first, const std::uint32_t* pairs,
                  std::int32_t count, std::int32_t* h) noexcept
{
  std::int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    // Each pixel's taps from registers, not through a stored vector (store forwarding).
    __m128i taps = _mm_cvtsi32_si128(tapPair(p + first[x]));
    taps = _mm_insert_epi16(taps, tapPair(p + first[x + 1]), 1);
    taps = _mm_insert_epi16(taps, tapPair(p + first[x + 2]), 2);
    taps = _mm_insert_epi16(taps, tapPair(p + first[x + 3]), 3);
    taps = _mm_insert_epi16(taps, tapPair(p + first[x + 4]), 4);
    taps = _mm_insert_epi16(taps, tapPair(p + first[x + 5]), 5);
    taps = _mm_insert_epi16(taps, tapPair(p + first[x + 6]), 6);
    taps = _mm_insert_epi16(taps, tapPair(p + first[x + 7]), 7);
    // (left, right) × (2048 − a, a) in one multiply-add of 16-bit pairs: at most 255 × 2048.
    const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + x));
    // Widening the bytes gives (left, right) word pairs in pixel order, so each 32-bit lane holds
    // one pixel: 100 and 200 with a = 512 give 100 * 1536 + 200 * 512 = 256000.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + x),
                        _mm256_madd_epi16(_mm256_cvtepu8_epi16(taps), weights));
  }
  for (; x < count; ++x) {
    const auto a = static_cast<std::int32_t>(pairs[x] >> 16);
    h[x] = ov::image::detail::fixedRow(p[first[x]], p[first[x] + 1], a);
  }
}

void fixedBlendRow(const std::int32_t* h0, const std::int32_t* h1, std::int32_t b,
                   std::int32_t count, std::uint8_t* out) noexcept
{
  // Both products stay below 2^31: a row value is at most 255 × 2048.
  const __m256i w0 = _mm256_set1_epi32(kFixedOne - b);
  const __m256i w1 = _mm256_set1_epi32(b);
  const __m256i half = _mm256_set1_epi32(1 << (2 * kFixedBits - 1));
  std::int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0 + x));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + x));
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(a, w0), _mm256_mullo_epi32(c, w1)), half);
    // The largest sum, 255 * 2^22 + 2^21, stays below 2^31 and shifts down to 255, so the
    // saturating packs below change no value.
    const __m256i v = _mm256_srli_epi32(sum, 2 * kFixedBits);
    // The two 128-bit halves are packed one after the other, because a 256-bit pack works within
    // each half and would mix up the pixel order.
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
  for (; x < count; ++x)
    out[x] = ov::image::detail::fixedBlend(h0[x], h1[x], b);
}

} // namespace ov::image::primitives::avx2

#include "posekit/foundation/detail/Avx2RegionEnd.h"

#endif
