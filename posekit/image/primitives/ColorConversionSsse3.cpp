// SSSE3 variants of the colour conversion primitives, compiled for SSSE3 alone
// and called only when the processor has it (SimdLevel.h). Unaligned loads
// and stores, nothing read or written beyond the region's pixels: the last
// pixels of each row go to the portable reference.

#include "posekit/image/primitives/ColorConversion.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <tmmintrin.h>

#include <cstddef>

#define OV_SSSE3 __attribute__((target("ssse3")))

namespace ov::image::primitives::ssse3 {

namespace {

bool badArguments(const void* src, const void* dst, std::int32_t cols, std::int32_t rows) noexcept
{
  return cols < 0 || rows < 0 || ((cols > 0 && rows > 0) && (src == nullptr || dst == nullptr));
}

constexpr char kZero = static_cast<char>(0x80); // a shuffle index that gives a zero byte

// The gray weights of rgbToGray8 in units of 2^-27, split into 2^14 * high + low so that both
// halves fit the 16-bit multiplier: sum = 2^14 * P + Q, and (sum + 2^26) >> 27 equals
// (P + ((Q + 2^26) >> 14)) >> 13 exactly.
constexpr int kWeightR = 40131100;
constexpr int kWeightG = 78785808;
constexpr int kWeightB = 15300821;

struct GrayKernel
{
  __m128i bgIndex; // 16-bit lanes b0 g0 b1 g1 b2 g2 b3 g3
  __m128i rIndex;  // 16-bit lanes r0 0 r1 0 r2 0 r3 0
  __m128i highBg;
  __m128i highR;
  __m128i lowBg;
  __m128i lowR;
};

OV_SSSE3 GrayKernel makeGrayKernel(ChannelLayout from) noexcept
{
  alignas(16) char bg[16];
  alignas(16) char r[16];
  for (int p = 0; p < 4; ++p) {
    const int base = p * from.pixelBytes;
    bg[4 * p] = static_cast<char>(base + from.b);
    bg[4 * p + 1] = kZero;
    bg[4 * p + 2] = static_cast<char>(base + from.g);
    bg[4 * p + 3] = kZero;
    r[4 * p] = static_cast<char>(base + from.r);
    r[4 * p + 1] = kZero;
    r[4 * p + 2] = kZero;
    r[4 * p + 3] = kZero;
  }
  const auto high = [](int w) { return static_cast<short>(w >> 14); };
  const auto low = [](int w) { return static_cast<short>(w & 0x3FFF); };
  GrayKernel k;
  k.bgIndex = _mm_load_si128(reinterpret_cast<const __m128i*>(bg));
  k.rIndex = _mm_load_si128(reinterpret_cast<const __m128i*>(r));
  k.highBg = _mm_setr_epi16(high(kWeightB), high(kWeightG), high(kWeightB), high(kWeightG),
                            high(kWeightB), high(kWeightG), high(kWeightB), high(kWeightG));
  k.highR =
      _mm_setr_epi16(high(kWeightR), 0, high(kWeightR), 0, high(kWeightR), 0, high(kWeightR), 0);
  k.lowBg = _mm_setr_epi16(low(kWeightB), low(kWeightG), low(kWeightB), low(kWeightG),
                           low(kWeightB), low(kWeightG), low(kWeightB), low(kWeightG));
  k.lowR = _mm_setr_epi16(low(kWeightR), 0, low(kWeightR), 0, low(kWeightR), 0, low(kWeightR), 0);
  return k;
}

// The gray values of the four pixels at the start of a 16-byte block, as 32-bit lanes.
OV_SSSE3 inline __m128i fourGrays(const GrayKernel& k, const std::uint8_t* pixels) noexcept
{
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  const __m128i bg = _mm_shuffle_epi8(v, k.bgIndex);
  const __m128i r = _mm_shuffle_epi8(v, k.rIndex);
  const __m128i high = _mm_add_epi32(_mm_madd_epi16(bg, k.highBg), _mm_madd_epi16(r, k.highR));
  const __m128i low = _mm_add_epi32(_mm_madd_epi16(bg, k.lowBg), _mm_madd_epi16(r, k.lowR));
  const __m128i carry = _mm_srli_epi32(_mm_add_epi32(low, _mm_set1_epi32(1 << 26)), 14);
  return _mm_srli_epi32(_mm_add_epi32(high, carry), 13);
}

} // namespace

OV_SSSE3 int colorToGray(const std::uint8_t* src, std::int32_t src_step, ChannelLayout from,
                         std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                         std::int32_t rows) noexcept
{
  if (badArguments(src, dst, cols, rows))
    return primitives::colorToGray(src, src_step, from, dst, dst_step, cols, rows);
  const GrayKernel k = makeGrayKernel(from);
  const std::int32_t pb = from.pixelBytes;
  // Sixteen pixels a step, the last of four loads reaching 16 bytes past pixel 12.
  const std::int64_t stepBytes = 12 * pb + 16;
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::uint8_t* s = src + std::ptrdiff_t{i} * src_step;
    std::uint8_t* d = dst + std::ptrdiff_t{i} * dst_step;
    std::int32_t j = 0;
    for (; std::int64_t{cols - j} * pb >= stepBytes; j += 16) {
      const std::uint8_t* p = s + std::ptrdiff_t{j} * pb;
      const __m128i a = _mm_packs_epi32(fourGrays(k, p), fourGrays(k, p + 4 * pb));
      const __m128i b = _mm_packs_epi32(fourGrays(k, p + 8 * pb), fourGrays(k, p + 12 * pb));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), _mm_packus_epi16(a, b));
    }
    if (j < cols)
      primitives::colorToGray(s + std::ptrdiff_t{j} * pb, src_step, from, d + j, dst_step, cols - j,
                              1);
  }
  return kStatusOk;
}

OV_SSSE3 int grayToColor(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                         std::int32_t dst_step, ChannelLayout to, std::int32_t cols,
                         std::int32_t rows) noexcept
{
  if (to.pixelBytes != 4 || to.alpha < 0 || badArguments(src, dst, cols, rows))
    return primitives::grayToColor(src, src_step, dst, dst_step, to, cols, rows);
  __m128i index[4];
  alignas(16) char alpha[16];
  for (int q = 0; q < 4; ++q) {
    alignas(16) char m[16];
    for (int p = 0; p < 4; ++p) {
      const char g = static_cast<char>(4 * q + p);
      m[4 * p + to.r] = g;
      m[4 * p + to.g] = g;
      m[4 * p + to.b] = g;
      m[4 * p + to.alpha] = kZero;
    }
    index[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  }
  for (int p = 0; p < 4; ++p)
    for (int c = 0; c < 4; ++c)
      alpha[4 * p + c] = c == to.alpha ? static_cast<char>(0xFF) : 0;
  const __m128i opaque = _mm_load_si128(reinterpret_cast<const __m128i*>(alpha));
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::uint8_t* s = src + std::ptrdiff_t{i} * src_step;
    std::uint8_t* d = dst + std::ptrdiff_t{i} * dst_step;
    std::int32_t j = 0;
    for (; j + 16 <= cols; j += 16) {
      const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
      std::uint8_t* out = d + std::ptrdiff_t{4} * j;
      for (int q = 0; q < 4; ++q)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * q),
                         _mm_or_si128(_mm_shuffle_epi8(g, index[q]), opaque));
    }
    if (j < cols)
      primitives::grayToColor(s + j, src_step, d + std::ptrdiff_t{4} * j, dst_step, to, cols - j,
                              1);
  }
  return kStatusOk;
}

} // namespace ov::image::primitives::ssse3
