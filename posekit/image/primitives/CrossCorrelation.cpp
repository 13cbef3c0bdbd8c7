#include "posekit/image/primitives/CrossCorrelation.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ov::image::primitives {

using ov::image::detail::rowOf;

namespace {

// Up to this many template pixels every per-placement sum (at most 255^2 a pixel) fits 32
// bits and every product of two sums 64 bits; larger templates take the wide types.
constexpr std::int64_t kNarrowPixels = INT32_MAX / (255 * 255);

bool validSizes(std::int32_t src_cols, std::int32_t src_rows, std::int32_t tpl_cols,
                std::int32_t tpl_rows) noexcept
{
  return tpl_cols > 0 && tpl_rows > 0 && tpl_cols <= src_cols && tpl_rows <= src_rows;
}

template <class Acc> std::int64_t bufferBytes(std::int32_t src_cols, std::int32_t tpl_cols) noexcept
{
  // The cross sums of one row of placements, then the column sums and column sums of
  // squares of the source over the template height.
  const std::int64_t placements = std::int64_t{src_cols} - tpl_cols + 1;
  return (placements + 2 * std::int64_t{src_cols}) * std::int64_t{sizeof(Acc)};
}

bool narrow(std::int32_t tpl_cols, std::int32_t tpl_rows) noexcept
{
  return std::int64_t{tpl_cols} * tpl_rows <= kNarrowPixels;
}

#if defined(__SSE2__)
// Adds one template row's products to the cross sums of the placements in blocks of eight,
// two template pixels a step: each 16-bit lane pair holds two neighbouring source pixels and
// madd multiplies them by the pair of template pixels and adds both into one 32-bit lane
// (at most 2 * 255 * 255 a step). Exact integers, so the sums equal the plain loop's.
// Answers the first placement it did not handle.
std::int32_t crossRowSse2(const std::uint8_t* s, const std::uint8_t* t, std::int32_t tpl_cols,
                          std::int32_t dst_cols, std::int32_t* cross) noexcept
{
  const __m128i zero = _mm_setzero_si128();
  const auto eight = [&zero](const std::uint8_t* p) {
    std::int64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(bytes), zero);
  };
  // The last pair step reads 8 pixels from x + tpl_cols - 1, within the row's
  // dst_cols + tpl_cols - 1 pixels while x + 8 <= dst_cols.
  std::int32_t x = 0;
  for (; x + 8 <= dst_cols; x += 8) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cross + x));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cross + x + 4));
    std::int32_t u = 0;
    for (; u + 2 <= tpl_cols; u += 2) {
      const __m128i w = _mm_set1_epi32(static_cast<std::int32_t>(t[u]) |
                                       (static_cast<std::int32_t>(t[u + 1]) << 16));
      const __m128i a = eight(s + x + u);
      const __m128i b = eight(s + x + u + 1);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
    }
    if (u < tpl_cols) {
      // The odd last template pixel, paired with a zero weight.
      const __m128i w = _mm_set1_epi32(static_cast<std::int32_t>(t[u]));
      const __m128i a = eight(s + x + u);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, zero), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cross + x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cross + x + 4), hi);
  }
  return x;
}
#endif

// Acc holds every sum of one placement, Wide every product of two of them.
template <class Acc, class Wide>
void correlate(const std::uint8_t* src, std::int32_t src_step, std::int32_t src_cols,
               std::int32_t src_rows, const std::uint8_t* tpl, std::int32_t tpl_step,
               std::int32_t tpl_cols, std::int32_t tpl_rows, float* dst, std::int32_t dst_step,
               std::uint8_t* buffer) noexcept
{
  const std::int32_t dst_cols = src_cols - tpl_cols + 1;
  const std::int32_t dst_rows = src_rows - tpl_rows + 1;
  const Wide n = Wide(std::int64_t{tpl_cols} * tpl_rows);

  Acc t_sum = 0;
  Acc t_sq = 0;
  for (std::int32_t v = 0; v < tpl_rows; ++v) {
    const std::uint8_t* t = rowOf(tpl, tpl_step, v);
    for (std::int32_t u = 0; u < tpl_cols; ++u) {
      t_sum += t[u];
      t_sq += Acc(t[u]) * t[u];
    }
  }
  // n times the template's sum of squared deviations from its mean.
  const Wide t_dev = n * Wide(t_sq) - Wide(t_sum) * Wide(t_sum);

  Acc* cross = reinterpret_cast<Acc*>(buffer);
  Acc* col_sum = cross + dst_cols;
  Acc* col_sq = col_sum + src_cols;
  for (std::int32_t y = 0; y < dst_rows; ++y) {
    float* out = reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(dst) +
                                          std::ptrdiff_t{y} * dst_step);
    if (t_dev <= 0) {
      std::fill_n(out, dst_cols, 0.0f);
      continue;
    }
    std::fill_n(col_sum, src_cols, Acc(0));
    std::fill_n(col_sq, src_cols, Acc(0));
    std::fill_n(cross, dst_cols, Acc(0));
    for (std::int32_t v = 0; v < tpl_rows; ++v) {
      const std::uint8_t* s = rowOf(src, src_step, y + v);
      for (std::int32_t x = 0; x < src_cols; ++x) {
        col_sum[x] += s[x];
        col_sq[x] += Acc(s[x]) * s[x];
      }
      const std::uint8_t* t = rowOf(tpl, tpl_step, v);
      std::int32_t x = 0;
#if defined(__SSE2__)
      if constexpr (std::is_same_v<Acc, std::int32_t>)
        x = crossRowSse2(s, t, tpl_cols, dst_cols, cross);
#endif
      // One template pixel against the rest of the row of placements: contiguous, so
      // vectorised.
      for (std::int32_t u = 0; u < tpl_cols; ++u) {
        const std::uint16_t weight = t[u];
        if (weight == 0)
          continue;
        const std::uint8_t* su = s + u;
        // An 8-bit product fits 16 bits, which lets the compiler multiply 8 lanes at a time.
        for (std::int32_t c = x; c < dst_cols; ++c)
          cross[c] += static_cast<std::uint16_t>(su[c] * weight);
      }
    }
    Acc w_sum = 0;
    Acc w_sq = 0;
    for (std::int32_t u = 0; u < tpl_cols; ++u) {
      w_sum += col_sum[u];
      w_sq += col_sq[u];
    }
    for (std::int32_t x = 0; x < dst_cols; ++x) {
      if (x > 0) {
        w_sum += col_sum[x + tpl_cols - 1] - col_sum[x - 1];
        w_sq += col_sq[x + tpl_cols - 1] - col_sq[x - 1];
      }
      // Both scaled by n: n * sum (s - s_mean)^2 and n * sum (s - s_mean)(t - t_mean).
      const Wide s_dev = n * Wide(w_sq) - Wide(w_sum) * Wide(w_sum);
      const Wide num = n * Wide(cross[x]) - Wide(w_sum) * Wide(t_sum);
      double r = 0.0;
      if (s_dev > 0) {
        r = static_cast<double>(num) /
            std::sqrt(static_cast<double>(s_dev) * static_cast<double>(t_dev));
        r = std::clamp(r, -1.0, 1.0);
      }
      out[x] = static_cast<float>(r);
    }
  }
}

} // namespace

int crossCorrValidNormLevelBufferSize(std::int32_t src_cols, std::int32_t tpl_cols,
                                      std::int32_t tpl_rows, int& bytes) noexcept
{
  if (tpl_cols <= 0 || tpl_rows <= 0 || tpl_cols > src_cols)
    return kStatusSizeError;
  const std::int64_t needed = narrow(tpl_cols, tpl_rows)
                                  ? bufferBytes<std::int32_t>(src_cols, tpl_cols)
                                  : bufferBytes<std::int64_t>(src_cols, tpl_cols);
  if (needed > INT_MAX)
    return kStatusSizeError;
  bytes = static_cast<int>(needed);
  return kStatusOk;
}

int crossCorrValidNormLevel8u32f(const std::uint8_t* src, std::int32_t src_step,
                                 std::int32_t src_cols, std::int32_t src_rows,
                                 const std::uint8_t* tpl, std::int32_t tpl_step,
                                 std::int32_t tpl_cols, std::int32_t tpl_rows, float* dst,
                                 std::int32_t dst_step, std::uint8_t* buffer) noexcept
{
  if (src == nullptr || tpl == nullptr || dst == nullptr || buffer == nullptr)
    return kStatusNullPointer;
  int bytes = 0;
  if (!validSizes(src_cols, src_rows, tpl_cols, tpl_rows) ||
      crossCorrValidNormLevelBufferSize(src_cols, tpl_cols, tpl_rows, bytes) != kStatusOk)
    return kStatusSizeError;
  if (narrow(tpl_cols, tpl_rows))
    correlate<std::int32_t, std::int64_t>(src, src_step, src_cols, src_rows, tpl, tpl_step,
                                          tpl_cols, tpl_rows, dst, dst_step, buffer);
  else
    correlate<std::int64_t, __int128>(src, src_step, src_cols, src_rows, tpl, tpl_step, tpl_cols,
                                      tpl_rows, dst, dst_step, buffer);
  return kStatusOk;
}

} // namespace ov::image::primitives
