/*
 * Implements the mask, blend and narrowing operations on 16-byte SSE2 registers. Copy and blend
 * share one block walker, which hands their lambdas three block pointers and a keep mask; the
 * lambdas use that mask to write padding bytes back unchanged. The bounding box walks its rows
 * itself and turns comparisons into bit masks. These three use aligned access over whole blocks,
 * so callers must have checked alignment and row padding beforehand. The narrowing routine has no
 * such needs and reports how many columns it finished.
 */
#include "posekit/image/primitives/MaskKernelsSse2.h"

#if defined(__SSE2__)

#include "posekit/image/detail/PixelLoops.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace ov::image::primitives::sse2 {

using ov::image::detail::rowOf;

namespace {

// The address must be a multiple of 16, as an aligned load may fault on any other.
__m128i load(const std::uint8_t* p) noexcept
{
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

void store(std::uint8_t* p, __m128i v) noexcept
{
  _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

/// All ones in the first n bytes (0 < n <= 16).
__m128i firstBytes(std::int32_t n) noexcept
{
  alignas(16) static constexpr std::uint8_t kRamp[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                         8, 9, 10, 11, 12, 13, 14, 15};
  // ramp < n, as signed bytes (n <= 16 fits).
  return _mm_cmplt_epi8(load(kRamp), _mm_set1_epi8(static_cast<char>(n)));
}

/// The blocks of a row: whole ones, then the last partial one (its column count, 0 if none).
struct Blocks
{
  std::int32_t whole;
  std::int32_t tail;
};

// For 37 columns this gives two whole blocks and a tail of 5.
Blocks blocksOf(std::int32_t cols) noexcept
{
  return {cols / 16, cols % 16};
}

/// The bytes of a where mask is set, else those of b.
__m128i select(__m128i mask, __m128i a, __m128i b) noexcept
{
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

/// block(a, b, c, keep) for each 16-byte block of the rows of two sources and one destination,
/// keep marking the block's bytes that are columns (all but in the last, partial block).
template <class Block>
void forEachBlock(const std::uint8_t* a, std::int32_t a_step, const std::uint8_t* b,
                  std::int32_t b_step, std::uint8_t* c, std::int32_t c_step, std::int32_t cols,
                  std::int32_t rows, Block block) noexcept
{
  const Blocks blocks = blocksOf(cols);
  const __m128i all = _mm_set1_epi8(-1);
  // The zero mask is just a placeholder for rows without a tail. firstBytes needs a count above 0,
  // and the tail block is skipped in that case.
  const __m128i tail = blocks.tail == 0 ? _mm_setzero_si128() : firstBytes(blocks.tail);
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* ra = rowOf(a, a_step, y);
    const std::uint8_t* rb = rowOf(b, b_step, y);
    std::uint8_t* rc = rowOf(c, c_step, y);
    for (std::int32_t k = 0; k < blocks.whole; ++k)
      block(ra + 16 * k, rb + 16 * k, rc + 16 * k, all);
    // The tail block still spans 16 bytes, so it reaches past the last column, and the block
    // function must honour the mask when it writes.
    if (blocks.tail != 0)
      block(ra + 16 * blocks.whole, rb + 16 * blocks.whole, rc + 16 * blocks.whole, tail);
  }
}

} // namespace

void maskBoundingRect(const std::uint8_t* mask, std::int32_t step, std::int32_t cols,
                      std::int32_t rows, MaskBounds& bounds) noexcept
{
  const Blocks blocks = blocksOf(cols);
  // A tail of 5 gives 0x1F, one bit for each real column.
  const int tail_bits = blocks.tail == 0 ? 0 : (1 << blocks.tail) - 1;
  const __m128i zero = _mm_setzero_si128();
  std::int32_t lo_x = cols, hi_x = -1, lo_y = -1, hi_y = -1;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = rowOf(mask, step, y);
    bool any = false;
    // Bit i stands for column first_column + i. In a block starting at 16, bits 3 and 5 give
    // columns 19 and 21. An empty mask must return early, because its zero counts of 32 would move
    // both limits to columns that hold no set pixel.
    const auto note = [&](std::int32_t first_column, unsigned bits) {
      if (bits == 0)
        return;
      any = true;
      lo_x = std::min(lo_x, first_column + std::countr_zero(bits));
      hi_x = std::max(hi_x, first_column + 31 - std::countl_zero(bits));
    };
    // The comparison marks the zero bytes, so inverting it marks the non-zero ones. The inversion
    // also sets the upper 16 bits, which 0xFFFF removes before the highest bit is looked for.
    for (std::int32_t b = 0; b < blocks.whole; ++b)
      note(16 * b,
           ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(row + 16 * b), zero))) &
               0xFFFFu);
    // The narrower mask here keeps non-zero padding bytes from widening the box.
    if (blocks.tail != 0)
      note(16 * blocks.whole, ~static_cast<unsigned>(_mm_movemask_epi8(
                                  _mm_cmpeq_epi8(load(row + 16 * blocks.whole), zero))) &
                                  static_cast<unsigned>(tail_bits));
    if (any) {
      if (lo_y < 0)
        lo_y = y;
      hi_y = y;
    }
  }
  bounds = lo_y < 0 ? MaskBounds{} : MaskBounds{lo_x, lo_y, hi_x - lo_x + 1, hi_y - lo_y + 1};
}

void copyMask(const std::uint8_t* src, std::int32_t src_step, const std::uint8_t* mask,
              std::int32_t mask_step, std::uint8_t value, std::uint8_t* dst, std::int32_t dst_step,
              std::int32_t cols, std::int32_t rows) noexcept
{
  // The cast to char keeps the bit pattern, so values above 127 still compare equal byte for byte.
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  forEachBlock(src, src_step, mask, mask_step, dst, dst_step, cols, rows,
               [&](const std::uint8_t* s, const std::uint8_t* m, std::uint8_t* d, __m128i keep) {
                 // Clearing the match outside keep makes padding bytes take the destination's own
                 // value, even where the mask's padding equals the wanted value.
                 const __m128i take = _mm_and_si128(_mm_cmpeq_epi8(load(m), wanted), keep);
                 store(d, select(take, load(s), load(d)));
               });
}

void addWeighted(const std::uint8_t* a, std::int32_t a_step, const std::uint8_t* w,
                 std::int32_t w_step, std::uint8_t* b, std::int32_t b_step, std::int32_t cols,
                 std::int32_t rows) noexcept
{
  const __m128i zero = _mm_setzero_si128();
  // The factor 256 does not fit a byte, one reason the blend works in 16-bit lanes.
  const __m128i full = _mm_set1_epi16(256);
  // w a + (256 - w) b <= 255 * 256, so the 16-bit lanes hold every product and the sum.
  const auto half = [&](__m128i va, __m128i vw, __m128i vb) {
    // The shift has to be logical, because sums may exceed 32767. With all three inputs at 255 the
    // sum is 65025 + 255 = 65280, and the shift gives 255.
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(vw, va), _mm_mullo_epi16(_mm_sub_epi16(full, vw), vb)), 8);
  };
  forEachBlock(a, a_step, w, w_step, b, b_step, cols, rows,
               [&](const std::uint8_t* pa, const std::uint8_t* pw, std::uint8_t* pb, __m128i keep) {
                 const __m128i va = load(pa);
                 const __m128i vw = load(pw);
                 const __m128i vb = load(pb);
                 // Interleaving with zero widens the low eight bytes to 16-bit lanes. The high
                 // eight follow separately, and packing lo before hi restores the byte order.
                 const __m128i lo = half(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vw, zero),
                                         _mm_unpacklo_epi8(vb, zero));
                 const __m128i hi = half(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vw, zero),
                                         _mm_unpackhi_epi8(vb, zero));
                 // After the shift the lanes hold at most 255, so the saturating pack changes no
                 // value.
                 store(pb, select(keep, _mm_packus_epi16(lo, hi), vb));
               });
}

std::int32_t highBytes(const std::uint16_t* src, std::int32_t src_step, std::uint8_t* dst,
                       std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  // One register holds eight 16-bit pixels, so 20 columns make two groups and the last 4 are left
  // to the caller.
  const std::int32_t groups = cols / 8;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint16_t* s = rowOf(src, src_step, y);
    std::uint8_t* d = rowOf(dst, dst_step, y);
    for (std::int32_t g = 0; g < groups; ++g) {
      const __m128i v =
          _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * g)), 8);
      // Packing v with itself fills both halves alike, and storing just the low eight bytes keeps
      // the write inside the group's columns.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 8 * g), _mm_packus_epi16(v, v));
    }
  }
  // The count is the same for every row, so the caller can start its scalar loop at one fixed
  // column.
  return groups * 8;
}

} // namespace ov::image::primitives::sse2

#endif
