#pragma once
// Private to posekit/imagetransform: the row loop shared by the vector map
// kernels, which differ only in how they form the template products of a group
// of eight output columns. Included by source files built with different
// instruction sets, so everything here has internal linkage: no file's copy can
// stand in for another's at link time.
//
// Per output row v: the entering source row is widened into its ring slot, its
// window sums are computed and added to the totals, the products of every group
// are finished into NCC values, and the leaving row's sums are subtracted.

#include "posekit/imagetransform/detail/NccMapFrame.h"

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

namespace ov::image::ops::stats::detail {
namespace {

template <class T> inline T* rowAt(T* row0, std::ptrdiff_t step, std::int32_t y)
{
  using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(row0) + y * step);
}

inline const std::int16_t* ringRow(const NccMapFrame& f, std::int32_t slot)
{
  return rowAt<std::int16_t>(f.ring, f.ring_step, slot);
}

inline const __m128i* kernelRow(const NccMapFrame& f, std::int32_t r)
{
  return reinterpret_cast<const __m128i*>(rowAt(f.kernel, f.kernel_step, r));
}

/// [Σ a0, Σ a1, Σ a2, Σ a3], each the sum of one vector's four lanes.
inline __m128i sumLanes(__m128i a0, __m128i a1, __m128i a2, __m128i a3)
{
  const __m128i u0 =
      _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1)); // a0 a1 a0 a1
  const __m128i u1 =
      _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3)); // a2 a3 a2 a3
  return _mm_add_epi32(_mm_unpacklo_epi64(u0, u1), _mm_unpackhi_epi64(u0, u1));
}

/// The two low lanes as doubles, read as unsigned.
inline __m128d unsignedToDouble(__m128i v)
{
  const __m128i biased = _mm_xor_si128(v, _mm_set1_epi32(INT32_MIN));
  return _mm_add_pd(_mm_cvtepi32_pd(biased), _mm_set1_pd(2147483648.0));
}

/// NCC of the two low lanes. Each integer term is below 2^48, so it is exact in double;
/// the operations after it match nccValue (NccValue.h) one for one.
inline __m128d nccPair(const NccMapFrame& f, __m128i s, __m128i s2, __m128i st)
{
  const __m128d n = _mm_set1_pd(f.n);
  const __m128d sd = _mm_cvtepi32_pd(s);
  const __m128d var_s = _mm_sub_pd(_mm_mul_pd(n, unsignedToDouble(s2)), _mm_mul_pd(sd, sd));
  const __m128d num =
      _mm_sub_pd(_mm_mul_pd(n, unsignedToDouble(st)), _mm_mul_pd(sd, _mm_set1_pd(f.sum_t)));
  const __m128d den2 = _mm_mul_pd(var_s, _mm_set1_pd(f.var_t));
  // A flat window or template: the numerator is exactly 0 too; divide by 1 and mask, so that
  // no lane ever holds NaN.
  const __m128d flat = _mm_cmpeq_pd(den2, _mm_setzero_pd());
  const __m128d den = _mm_sqrt_pd(_mm_add_pd(den2, _mm_and_pd(flat, _mm_set1_pd(1.0))));
  return _mm_andnot_pd(flat, _mm_div_pd(num, den));
}

inline __m128 ncc4(const NccMapFrame& f, __m128i s, __m128i s2, __m128i st)
{
  const __m128 lo = _mm_cvtpd_ps(nccPair(f, s, s2, st));
  const __m128 hi =
      _mm_cvtpd_ps(nccPair(f, _mm_srli_si128(s, 8), _mm_srli_si128(s2, 8), _mm_srli_si128(st, 8)));
  return _mm_movelh_ps(lo, hi);
}

/// Writes the eight values of group g of map row v, only those inside the map.
inline void finishGroup(const NccMapFrame& f, std::int32_t v, std::int32_t g, __m128i st_lo,
                        __m128i st_hi)
{
  const std::int32_t col = 8 * g;
  const auto* totals = rowAt(f.sums, f.sums_step, f.ring_slots) + col;
  const auto* totals2 = rowAt(f.squares, f.squares_step, f.ring_slots) + col;
  const __m128 lo = ncc4(f, _mm_load_si128(reinterpret_cast<const __m128i*>(totals)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(totals2)), st_lo);
  const __m128 hi = ncc4(f, _mm_load_si128(reinterpret_cast<const __m128i*>(totals + 4)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(totals2 + 4)), st_hi);
  float* out = rowAt(f.map, f.map_step, v) + col;
  const std::int32_t count = f.map_cols - col;
  if (count >= 8) {
    _mm_storeu_ps(out, lo);
    _mm_storeu_ps(out + 4, hi);
  } else {
    alignas(16) float values[8];
    _mm_store_ps(values, lo);
    _mm_store_ps(values + 4, hi);
    for (std::int32_t i = 0; i < count; ++i)
      out[i] = values[i];
  }
}

/// Adds the window sums of ring slot `slot` to the totals, or subtracts them.
template <bool Add> inline void changeTotals(const NccMapFrame& f, std::int32_t slot)
{
  const auto* sums = reinterpret_cast<const __m128i*>(rowAt(f.sums, f.sums_step, slot));
  const auto* squares = reinterpret_cast<const __m128i*>(rowAt(f.squares, f.squares_step, slot));
  auto* totals = reinterpret_cast<__m128i*>(rowAt(f.sums, f.sums_step, f.ring_slots));
  auto* totals2 = reinterpret_cast<__m128i*>(rowAt(f.squares, f.squares_step, f.ring_slots));
  for (std::int32_t i = 0; i < f.padded_cols / 4; ++i) {
    const __m128i t = _mm_load_si128(totals + i);
    const __m128i t2 = _mm_load_si128(totals2 + i);
    const __m128i s = _mm_load_si128(sums + i);
    const __m128i s2 = _mm_load_si128(squares + i);
    _mm_store_si128(totals + i, Add ? _mm_add_epi32(t, s) : _mm_sub_epi32(t, s));
    _mm_store_si128(totals2 + i, Add ? _mm_add_epi32(t2, s2) : _mm_sub_epi32(t2, s2));
  }
}

/// Widens source row y into its ring slot, computes its window sums and adds them to the
/// totals.
inline void enterRow(const NccMapFrame& f, std::int32_t y)
{
  const std::int32_t slot = y % f.ring_slots;
  const std::uint8_t* src = rowAt(f.src, f.src_step, y);
  std::int16_t* ring = rowAt(f.ring, f.ring_step, slot);
  std::int32_t x = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= f.src_cols; x += 16) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    _mm_store_si128(reinterpret_cast<__m128i*>(ring + x), _mm_unpacklo_epi8(pixels, zero));
    _mm_store_si128(reinterpret_cast<__m128i*>(ring + x + 8), _mm_unpackhi_epi8(pixels, zero));
  }
  for (; x < f.src_cols; ++x)
    ring[x] = src[x];
  for (; x < f.ring_lanes; ++x)
    ring[x] = 0;

  std::int32_t* sums = rowAt(f.sums, f.sums_step, slot);
  std::uint32_t* squares = rowAt(f.squares, f.squares_step, slot);
  std::int32_t s = 0;
  std::uint32_t s2 = 0;
  for (std::int32_t m = 0; m < f.cols; ++m) {
    const std::int32_t p = ring[m];
    s += p;
    s2 += static_cast<std::uint32_t>(p * p);
  }
  sums[0] = s;
  squares[0] = s2;
  for (std::int32_t c = 1; c < f.padded_cols; ++c) {
    const std::int32_t in = ring[c + f.cols - 1];
    const std::int32_t out = ring[c - 1];
    s += in - out;
    // Modulo 2^32 on the way; every window's own sum of squares is below 2^32.
    s2 += static_cast<std::uint32_t>(in * in) - static_cast<std::uint32_t>(out * out);
    sums[c] = s;
    squares[c] = s2;
  }

  changeTotals<true>(f, slot);
}

/// Subtracts the window sums of source row y from the totals.
inline void leaveRow(const NccMapFrame& f, std::int32_t y)
{
  changeTotals<false>(f, y % f.ring_slots);
}

/// The whole map. products(f, first_slot, g, st_lo, st_hi) gives Σst of the eight columns of
/// group g for the window whose first row is in ring slot first_slot.
template <class Products> inline void runNccMap(const NccMapFrame& f, Products products)
{
  std::int32_t* totals = rowAt(f.sums, f.sums_step, f.ring_slots);
  std::uint32_t* totals2 = rowAt(f.squares, f.squares_step, f.ring_slots);
  for (std::int32_t c = 0; c < f.padded_cols; ++c) {
    totals[c] = 0;
    totals2[c] = 0;
  }
  for (std::int32_t y = 0; y + 1 < f.rows; ++y)
    enterRow(f, y);
  for (std::int32_t v = 0; v < f.map_rows; ++v) {
    enterRow(f, v + f.rows - 1);
    const std::int32_t first_slot = v % f.ring_slots;
    for (std::int32_t g = 0; g < f.groups; ++g) {
      __m128i st_lo, st_hi;
      products(f, first_slot, g, st_lo, st_hi);
      finishGroup(f, v, g, st_lo, st_hi);
    }
    leaveRow(f, v);
  }
}

} // namespace
} // namespace ov::image::ops::stats::detail
