/*
 * Halves whole 8-bit regions with SSE2. Each public function picks its Kind, region tests the
 * alignment once, rows walks the destination rows, and a row function works through blocks of
 * falling size before the scalar row finishes the rest. The Aligned flag chosen in region is
 * carried down to every load, store and prefetch, so the test is not repeated per row.
 */
#include "posekit/image/primitives/HalvingSse2.h"

#if defined(__SSE2__)

#include "posekit/image/detail/HalvingRows.h"
#include "posekit/image/detail/PixelLoops.h"

#include <emmintrin.h>

#include <cstdint>

namespace ov::image::primitives::sse2 {

using ov::image::detail::rowOf;

namespace {

// Aligned first pixels together with steps that are multiples of 16 put every row start on a
// 16-byte boundary. All four conditions are needed, since the aligned load and the streaming store
// both fault on other addresses.
bool onBoundaries(const void* src, std::int32_t src_step, const void* dst,
                  std::int32_t dst_step) noexcept
{
  return reinterpret_cast<std::uintptr_t>(src) % 16 == 0 &&
         reinterpret_cast<std::uintptr_t>(dst) % 16 == 0 && src_step % 16 == 0 &&
         dst_step % 16 == 0;
}

template <bool Aligned> __m128i load(const std::uint8_t* p) noexcept
{
  if constexpr (Aligned)
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  else
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The streaming store bypasses the cache and is weakly ordered, which is why rows ends with a
// fence in the aligned case.
template <bool Aligned> void store(std::uint8_t* p, __m128i v) noexcept
{
  if constexpr (Aligned)
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Writes the low 8 bytes and needs no alignment, so it serves both variants.
void store8(std::uint8_t* p, __m128i v) noexcept
{
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

template <bool Aligned> void prefetch(const std::uint8_t* p) noexcept
{
  // Prefetches never fault, so reaching past the row's end is harmless.
  if constexpr (Aligned)
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_NTA);
}

// Eight 16-bit lanes: the sums of the byte pairs of v (low byte masked, high byte shifted
// down).
__m128i pairSums(__m128i v) noexcept
{
  // Bytes 10, 11 form the lane 0x0B0A: the mask gives 10, the shift gives 11, and the sum is 21.
  const __m128i low = _mm_set1_epi16(0x00FF);
  return _mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
}

// Eight 16-bit lanes of 2 x 2 means from 16 bytes of each of two rows.
__m128i means2x2(__m128i a, __m128i b) noexcept
{
  // Four bytes sum to at most 1020, so 16-bit lanes cannot overflow and the shifted mean is at
  // most 255. Bytes 10, 11 over 12, 14 give 47 >> 2 = 11.
  return _mm_srli_epi16(_mm_add_epi16(pairSums(a), pairSums(b)), 2);
}

__m128i means2x1(__m128i a) noexcept
{
  return _mm_srli_epi16(pairSums(a), 1);
}

// The floor of the byte means: the rounded-up average minus the low bit of the sum.
__m128i means1x2(__m128i a, __m128i b) noexcept
{
  // _mm_avg_epu8 yields (a + b + 1) >> 1, one too many exactly when the sum is odd, which the low
  // bit of a ^ b shows. For 4 and 7 the average is 6, the bit is 1 and the result is 5. An odd sum
  // has an average of at least 1, so the subtraction does not wrap.
  const __m128i one = _mm_set1_epi8(1);
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
}

template <bool Aligned>
void row2x2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* d,
            std::int32_t cols) noexcept
{
  std::int32_t x = 0;
  // x counts destination pixels and the source offset is 2x. With cols = 61 this loop writes 32
  // pixels, the next two blocks 16 and 8, and the scalar row the last 5.
  for (; x + 32 <= cols; x += 32) { // 64 source bytes
    const std::uint8_t* pa = a + 2 * x;
    const std::uint8_t* pb = b + 2 * x;
    prefetch<Aligned>(pa + 64);
    prefetch<Aligned>(pb + 64);
    const __m128i m0 = means2x2(load<Aligned>(pa), load<Aligned>(pb));
    const __m128i m1 = means2x2(load<Aligned>(pa + 16), load<Aligned>(pb + 16));
    const __m128i m2 = means2x2(load<Aligned>(pa + 32), load<Aligned>(pb + 32));
    const __m128i m3 = means2x2(load<Aligned>(pa + 48), load<Aligned>(pb + 48));
    // The pack keeps m0 in the low half and m1 in the high half, so pixel order holds, and means
    // up to 255 pass its saturation unchanged.
    store<Aligned>(d + x, _mm_packus_epi16(m0, m1));
    store<Aligned>(d + x + 16, _mm_packus_epi16(m2, m3));
  }
  // Fewer than 32 pixels remain after the loop, so a single test is enough here and again for the
  // block of 8.
  if (x + 16 <= cols) { // 32 source bytes
    const __m128i m0 = means2x2(load<Aligned>(a + 2 * x), load<Aligned>(b + 2 * x));
    const __m128i m1 = means2x2(load<Aligned>(a + 2 * x + 16), load<Aligned>(b + 2 * x + 16));
    store<Aligned>(d + x, _mm_packus_epi16(m0, m1));
    x += 16;
  }
  // x is still a multiple of 16 here, so the aligned load stays valid. Only 8 means exist, hence
  // the half-width store that does not write past the row.
  if (x + 8 <= cols) { // 16 source bytes
    const __m128i m = means2x2(load<Aligned>(a + 2 * x), load<Aligned>(b + 2 * x));
    store8(d + x, _mm_packus_epi16(m, m));
    x += 8;
  }
  // Starts at the x reached above and does nothing when x equals cols.
  ov::image::detail::halveRow2x2(a, b, d, x, cols);
}

template <bool Aligned> void row2x1(const std::uint8_t* a, std::uint8_t* d, std::int32_t cols) noexcept
{
  std::int32_t x = 0;
  // Same block sizes as row2x2, but from one source row: each 16-bit lane holds the sum of two
  // neighbours, at most 510, before it is halved.
  for (; x + 32 <= cols; x += 32) {
    const std::uint8_t* pa = a + 2 * x;
    prefetch<Aligned>(pa + 64);
    const __m128i m0 = means2x1(load<Aligned>(pa));
    const __m128i m1 = means2x1(load<Aligned>(pa + 16));
    const __m128i m2 = means2x1(load<Aligned>(pa + 32));
    const __m128i m3 = means2x1(load<Aligned>(pa + 48));
    store<Aligned>(d + x, _mm_packus_epi16(m0, m1));
    store<Aligned>(d + x + 16, _mm_packus_epi16(m2, m3));
  }
  if (x + 16 <= cols) {
    const __m128i m0 = means2x1(load<Aligned>(a + 2 * x));
    const __m128i m1 = means2x1(load<Aligned>(a + 2 * x + 16));
    store<Aligned>(d + x, _mm_packus_epi16(m0, m1));
    x += 16;
  }
  if (x + 8 <= cols) {
    const __m128i m = means2x1(load<Aligned>(a + 2 * x));
    store8(d + x, _mm_packus_epi16(m, m));
    x += 8;
  }
  ov::image::detail::halveRow2x1(a, d, x, cols);
}

template <bool Aligned>
void row1x2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* d,
            std::int32_t cols) noexcept
{
  std::int32_t x = 0;
  // The columns are not halved here, so x indexes source and destination alike and each 16 bytes
  // read give 16 bytes written. With cols = 100 this loop covers 64, the next one 32, and the
  // scalar row the last 4.
  for (; x + 64 <= cols; x += 64) {
    prefetch<Aligned>(a + x + 64);
    prefetch<Aligned>(b + x + 64);
    for (int k = 0; k < 64; k += 16)
      store<Aligned>(d + x + k, means1x2(load<Aligned>(a + x + k), load<Aligned>(b + x + k)));
  }
  for (; x + 16 <= cols; x += 16) // one block of 32 bytes, then one of 16
    store<Aligned>(d + x, means1x2(load<Aligned>(a + x), load<Aligned>(b + x)));
  ov::image::detail::halveRow1x2(a, b, d, x, cols);
}

// A separate type from the Kind in Halving.cpp; each lives in its own unnamed namespace.
enum class Kind { k2x2, k2x1, k1x2 };

template <Kind K, bool Aligned>
void rows(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
          std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  for (std::int32_t y = 0; y < rows; ++y) {
    std::uint8_t* out = rowOf(dst, dst_step, y);
    if constexpr (K == Kind::k2x2)
      row2x2<Aligned>(rowOf(src, src_step, 2 * y), rowOf(src, src_step, 2 * y + 1), out, cols);
    else if constexpr (K == Kind::k2x1)
      row2x1<Aligned>(rowOf(src, src_step, y), out, cols);
    else
      row1x2<Aligned>(rowOf(src, src_step, 2 * y), rowOf(src, src_step, 2 * y + 1), out, cols);
  }
  if constexpr (Aligned)
    _mm_sfence(); // the streamed rows are visible to every reader after the call
}

// The underscore in rows_ keeps the parameter from hiding the function template rows that is
// called below.
template <Kind K>
void region(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
            std::int32_t dst_step, std::int32_t cols, std::int32_t rows_) noexcept
{
  if (onBoundaries(src, src_step, dst, dst_step))
    rows<K, true>(src, src_step, dst, dst_step, cols, rows_);
  else
    rows<K, false>(src, src_step, dst, dst_step, cols, rows_);
}

} // namespace

void halve2x2(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
              std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  region<Kind::k2x2>(src, src_step, dst, dst_step, cols, rows);
}

void halve2x1(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
              std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  region<Kind::k2x1>(src, src_step, dst, dst_step, cols, rows);
}

void halve1x2(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
              std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  region<Kind::k1x2>(src, src_step, dst, dst_step, cols, rows);
}

} // namespace ov::image::primitives::sse2

#endif
