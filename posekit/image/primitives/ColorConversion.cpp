/*
 * Converts image regions between packed colour, gray, YUY2, I420 and one-bit pixels in plain
 * scalar code. Each public function makes the checks peculiar to its format, then passes a lambda
 * to a shared walker: eachRow for packed to packed, eachI420Row where planes are read,
 * eachI420Block where they are written. The walker checks size and pointers before it touches a
 * pixel, so an error status means the destination is unchanged. Floating-point decoding to colour
 * ends in writeRgb and its constant tables, encoding from colour starts in yuvOf, and no mutable
 * state outlives a call.
 */
#include "posekit/image/primitives/ColorConversion.h"

#include "posekit/image/detail/PixelLoops.h"

#include "posekit/image/ops/PixelConversion.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <cstddef>

namespace ov::image::primitives {

namespace {

using ov::image::detail::rowOf;

using ov::image::ops::convert::detail::roundToByte;

// Zero columns or rows pass: an empty region is a successful no-op, and only a negative size is an
// error.
int checkSize(std::int32_t cols, std::int32_t rows) noexcept
{
  return cols < 0 || rows < 0 ? kStatusSizeError : kStatusOk;
}

bool hasPixels(std::int32_t cols, std::int32_t rows) noexcept
{
  return cols > 0 && rows > 0;
}

// The size is judged before the pointers, so a negative size with a null pointer reports the size.
// Null pointers are accepted when there is nothing to convert.
int checkArguments(const void* src, const void* dst, std::int32_t cols, std::int32_t rows) noexcept
{
  if (const int status = checkSize(cols, rows))
    return status;
  if (hasPixels(cols, rows) && (src == nullptr || dst == nullptr))
    return kStatusNullPointer;
  return kStatusOk;
}

template <class Byte> bool missingPlane(const YuvPlanes<Byte>& p) noexcept
{
  return p.y == nullptr || p.u == nullptr || p.v == nullptr;
}

// The byte at 2 x of a YUY2 row is pixel x's Y; its pair's U and V follow the even pixel's Y.
struct Yuy2Pixel
{
  std::uint8_t y, u, v;
};

// x counts from the start of the row, not of the region, because the division by 2 finds the pair.
// For x = 5 the pair starts at byte 8, Y is byte 10, U byte 9 and V byte 11.
inline Yuy2Pixel yuy2Pixel(const std::uint8_t* src_row, std::int32_t x) noexcept
{
  const std::uint8_t* pair = src_row + std::ptrdiff_t{4} * (x / 2);
  return {src_row[std::ptrdiff_t{2} * x], pair[1], pair[3]};
}

// The double products of yuvToRgb8, one rounding each as in the function, so that a table
// lookup and the function agree bit for bit.
struct YuvProducts
{
  double rv[256];
  double gu[256];
  double gv[256];
  double bu[256];
};

// Each table is indexed by the raw chroma byte, with the offset of 128 already taken off, so entry
// 128 is 0 and a neutral chroma leaves the luma alone. The coefficients have to stay equal to
// those of yuvToRgb8, or the table and the function drift apart.
constexpr YuvProducts makeYuvProducts() noexcept
{
  YuvProducts t{};
  for (int c = 0; c < 256; ++c) {
    const double d = c - 128;
    t.rv[c] = 1.14 * d;
    t.gu[c] = 0.394 * d;
    t.gv[c] = 0.581 * d;
    t.bu[c] = 2.032 * d;
  }
  return t;
}

// Being constexpr, the tables are computed at compile time and need no initialisation at run time.
constexpr YuvProducts kYuvProducts = makeYuvProducts();

// Red depends on V, blue on U and green on both. With y = 100, u = 128 and v = 228 the values
// before rounding are 214, 41.9 and 100.
inline void writeRgb(std::uint8_t* pixel, ChannelLayout to, std::uint8_t y, std::uint8_t u,
                     std::uint8_t v) noexcept
{
  const double luma = y;
  pixel[to.r] = roundToByte(luma + kYuvProducts.rv[v]);
  // The two subtractions run left to right; summing the products first could round differently in
  // the last bit.
  pixel[to.g] = roundToByte(luma - kYuvProducts.gu[u] - kYuvProducts.gv[v]);
  pixel[to.b] = roundToByte(luma + kYuvProducts.bu[u]);
  if (to.alpha >= 0)
    pixel[to.alpha] = 255;
}

// Works on luma already lowered by 128, so the clamp to -128..127 and the final + 128 amount to a
// clamp to 0..255. For y = 100 and term = 50 the sum 150 becomes 127 and the result 255.
inline std::uint8_t fixedChannel(int y, int term) noexcept
{
  int c = y + term;
  c = c < -128 ? -128 : (c > 127 ? 127 : c);
  return static_cast<std::uint8_t>(c + 128);
}

// The gray weights of rgbToGray8 are single-precision values, each an integer multiple of
// 2^-27, so the weighted sum is exact in 64-bit integers.
constexpr std::int64_t kGrayWeightR = 40131100;
// The three weights add up to 2^27 + 1, so a pixel with r = g = b = n gives exactly n: the surplus
// n is far below the rounding half of 2^26.
constexpr std::int64_t kGrayWeightG = 78785808;
constexpr std::int64_t kGrayWeightB = 15300821;

// The 64-bit weights widen the products; for white the sum is about 3.4e10, beyond 32 bits. Adding
// 2^26 before the shift by 27 rounds to nearest.
inline std::uint8_t grayOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept
{
  const std::int64_t sum = kGrayWeightR * r + kGrayWeightG * g + kGrayWeightB * b;
  // The sum never lies below 0, and from 255 * 2^27 up it rounds to 255 anyway.
  return static_cast<std::uint8_t>((sum + (std::int64_t{1} << 26)) >> 27);
}

struct Chroma
{
  std::uint8_t y, u, v;
};

inline Chroma yuvOf(const std::uint8_t* pixel, ChannelLayout from) noexcept
{
  Chroma c{};
  ov::image::ops::convert::rgbToYuv8(pixel[from.r], pixel[from.g], pixel[from.b], c.y, c.u, c.v);
  return c;
}

// Checks the arguments, then hands each pair of source and destination rows to row.
template <class Row>
int eachRow(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
            std::int32_t dst_step, std::int32_t cols, std::int32_t rows, Row row) noexcept
{
  if (const int status = checkArguments(src, dst, cols, rows))
    return status;
  for (std::int32_t i = 0; i < rows; ++i)
    row(rowOf(src, src_step, i), rowOf(dst, dst_step, i));
  return kStatusOk;
}

// Each row of an I420 region, its chroma rows and its destination row, to row.
template <class Row>
int eachI420Row(const YuvPlanes<const std::uint8_t>& src, std::uint8_t* dst, std::int32_t dst_step,
                std::int32_t cols, std::int32_t rows, Row row) noexcept
{
  // This covers the Y plane and the destination; missingPlane below adds U and V, which are
  // likewise required only when there are pixels.
  if (const int status = checkArguments(src.y, dst, cols, rows))
    return status;
  if (hasPixels(cols, rows) && missingPlane(src))
    return kStatusNullPointer;
  // Rows 0 and 1 share chroma row 0, rows 2 and 3 chroma row 1. An odd row count is accepted, and
  // its last row then reads a chroma row of its own: 3 rows need 2 chroma rows.
  for (std::int32_t i = 0; i < rows; ++i)
    row(rowOf(src.y, src.yStep, i), rowOf(src.u, src.uStep, i / 2), rowOf(src.v, src.vStep, i / 2),
        rowOf(dst, dst_step, i));
  return kStatusOk;
}

// Fills an I420 destination block by block from the Y, U and V of each of its pixels, given
// by pixel(row, column): the Y bytes as they are, chroma the rounded means of the four.
template <class Pixel>
int eachI420Block(const void* src, const YuvPlanes<std::uint8_t>& dst, std::int32_t cols,
                  std::int32_t rows, Pixel pixel) noexcept
{
  // Blocks are 2 x 2, so an odd size would make the loops step past the region. The remainder of a
  // negative odd number is -1, hence the test against 0 rather than 1.
  if (cols % 2 != 0 || rows % 2 != 0)
    return kStatusSizeError;
  if (const int status = checkArguments(src, dst.y, cols, rows))
    return status;
  if (hasPixels(cols, rows) && missingPlane(dst))
    return kStatusNullPointer;
  for (std::int32_t i = 0; i < rows; i += 2) {
    std::uint8_t* y0 = rowOf(dst.y, dst.yStep, i);
    std::uint8_t* y1 = rowOf(dst.y, dst.yStep, i + 1);
    std::uint8_t* u = rowOf(dst.u, dst.uStep, i / 2);
    std::uint8_t* v = rowOf(dst.v, dst.vStep, i / 2);
    for (std::int32_t j = 0; j < cols; j += 2) {
      // pixel takes positions relative to the region; the callers' lambdas add any offset of their
      // own.
      const Chroma a = pixel(i, j);
      const Chroma b = pixel(i, j + 1);
      const Chroma c = pixel(i + 1, j);
      const Chroma e = pixel(i + 1, j + 1);
      y0[j] = a.y;
      y0[j + 1] = b.y;
      y1[j] = c.y;
      y1[j + 1] = e.y;
      // The sum is formed in int, so four bytes cannot overflow, and + 2 rounds halves up: 10, 10,
      // 11, 11 give 44 / 4 = 11.
      u[j / 2] = static_cast<std::uint8_t>((a.u + b.u + c.u + e.u + 2) / 4);
      v[j / 2] = static_cast<std::uint8_t>((a.v + b.v + c.v + e.v + 2) / 4);
    }
  }
  return kStatusOk;
}

} // namespace

int reorderChannels(const std::uint8_t* src, std::int32_t src_step, ChannelLayout from,
                    std::uint8_t* dst, std::int32_t dst_step, ChannelLayout to, std::int32_t cols,
                    std::int32_t rows) noexcept
{
  // Alpha survives only from BGRA to ARGB or the like; BGR to BGRA gets 255, and BGRA to BGR drops
  // it.
  const bool keepAlpha = from.alpha >= 0 && to.alpha >= 0;
  return eachRow(
      src, src_step, dst, dst_step, cols, rows, [&](const std::uint8_t* s, std::uint8_t* d) {
        for (std::int32_t j = 0; j < cols; ++j, s += from.pixelBytes, d += to.pixelBytes) {
          // The whole pixel is read before any byte is written, so a destination pixel that is its
          // own source pixel still comes out right.
          const std::uint8_t r = s[from.r];
          const std::uint8_t g = s[from.g];
          const std::uint8_t b = s[from.b];
          const std::uint8_t a = keepAlpha ? s[from.alpha] : std::uint8_t{255};
          d[to.r] = r;
          d[to.g] = g;
          d[to.b] = b;
          if (to.alpha >= 0)
            d[to.alpha] = a;
        }
      });
}

int permuteChannels3(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                     std::int32_t dst_step, const int order[3], std::int32_t cols,
                     std::int32_t rows) noexcept
{
  // The entries index a three-byte array below, so they are checked first, even for an empty
  // region. Repeats are allowed: {0, 0, 0} spreads the first byte over the pixel.
  for (int k = 0; k < 3; ++k)
    if (order[k] < 0 || order[k] > 2)
      return kStatusBadArgument;
  return eachRow(src, src_step, dst, dst_step, cols, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t j = 0; j < cols; ++j, s += 3, d += 3) {
                     // The copy is what permits working in place; without it {2, 1, 0} would read
                     // byte 0 after overwriting it.
                     const std::uint8_t p[3] = {s[0], s[1], s[2]};
                     d[0] = p[order[0]];
                     d[1] = p[order[1]];
                     d[2] = p[order[2]];
                   }
                 });
}

int colorToGray(const std::uint8_t* src, std::int32_t src_step, ChannelLayout from,
                std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                std::int32_t rows) noexcept
{
  return eachRow(src, src_step, dst, dst_step, cols, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t j = 0; j < cols; ++j, s += from.pixelBytes)
                     d[j] = grayOf(s[from.r], s[from.g], s[from.b]);
                 });
}

int grayToColor(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, ChannelLayout to, std::int32_t cols,
                std::int32_t rows) noexcept
{
  return eachRow(src, src_step, dst, dst_step, cols, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t j = 0; j < cols; ++j, d += to.pixelBytes) {
                     d[to.r] = d[to.g] = d[to.b] = s[j];
                     if (to.alpha >= 0)
                       d[to.alpha] = 255;
                   }
                 });
}

int yuy2ToGray(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
               std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
               std::int32_t rows) noexcept
{
  return eachRow(src_row, src_step, dst, dst_step, cols, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   // Every second byte is a Y, so the parity of x does not matter here.
                   for (std::int32_t j = 0; j < cols; ++j)
                     d[j] = s[std::ptrdiff_t{2} * (x + j)];
                 });
}

int yuy2ToColor(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
                std::uint8_t* dst, std::int32_t dst_step, ChannelLayout to, std::int32_t cols,
                std::int32_t rows) noexcept
{
  return eachRow(src_row, src_step, dst, dst_step, cols, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t j = 0; j < cols; ++j, d += to.pixelBytes) {
                     // Using x + j rather than j keeps the pairing of the full row: with x = 3,
                     // the first pixel takes the chroma of pair 1 and the next that of pair 2.
                     const Yuy2Pixel p = yuy2Pixel(s, x + j);
                     writeRgb(d, to, p.y, p.u, p.v);
                   }
                 });
}

int yuy2ToBgraFixed(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
                    std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                    std::int32_t rows) noexcept
{
  return eachRow(src_row, src_step, dst, dst_step, cols, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t j = 0; j < cols; ++j, d += 4) {
                     const Yuy2Pixel p = yuy2Pixel(s, x + j);
                     const int y = p.y - 128;
                     const int u = p.u - 128;
                     const int v = p.v - 128;
                     // The factors are in units of 1/128, and the shift floors negative terms as
                     // well. For Y = 128, U = 128, V = 255 the terms are 0, -74 and 144, giving B
                     // = 128, G = 54 and R = 255.
                     d[0] = fixedChannel(y, (260 * u) >> 7);
                     // Both products are added before the one shift; flooring them separately
                     // could be 1 lower, as for u = v = 1: -1 together but -2 apart.
                     d[1] = fixedChannel(y, (-50 * u - 74 * v) >> 7);
                     d[2] = fixedChannel(y, (146 * v) >> 7);
                     d[3] = 255;
                   }
                 });
}

int yuy2ToI420(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
               const YuvPlanes<std::uint8_t>& dst, std::int32_t cols, std::int32_t rows) noexcept
{
  // With an even x both columns of a block lie in one pair, so chroma is averaged only over the
  // two rows. With an odd x they straddle two pairs, and the mean takes in both.
  return eachI420Block(src_row, dst, cols, rows, [&](std::int32_t i, std::int32_t j) {
    const Yuy2Pixel p = yuy2Pixel(rowOf(src_row, src_step, i), x + j);
    return Chroma{p.y, p.u, p.v};
  });
}

int i420ToColor(const YuvPlanes<const std::uint8_t>& src, std::uint8_t* dst, std::int32_t dst_step,
                ChannelLayout to, std::int32_t cols, std::int32_t rows) noexcept
{
  return eachI420Row(
      src, dst, dst_step, cols, rows,
      [&](const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* d) {
        for (std::int32_t j = 0; j < cols; ++j, d += to.pixelBytes)
          writeRgb(d, to, y[j], u[j / 2], v[j / 2]);
      });
}

int i420ToYuy2(const YuvPlanes<const std::uint8_t>& src, std::uint8_t* dst, std::int32_t dst_step,
               std::int32_t cols, std::int32_t rows) noexcept
{
  // The loop writes two pixels per step, so an odd width would overrun the row; the number of rows
  // may be odd.
  if (cols % 2 != 0)
    return kStatusSizeError;
  return eachI420Row(
      src, dst, dst_step, cols, rows,
      [&](const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* d) {
        for (std::int32_t j = 0; j < cols; j += 2, d += 4) {
          d[0] = y[j];
          d[1] = u[j / 2];
          d[2] = y[j + 1];
          d[3] = v[j / 2];
        }
      });
}

int colorToYuy2(const std::uint8_t* src, std::int32_t src_step, ChannelLayout from,
                std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                std::int32_t rows) noexcept
{
  if (cols % 2 != 0)
    return kStatusSizeError;
  return eachRow(src, src_step, dst, dst_step, cols, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t j = 0; j < cols; j += 2, s += 2 * from.pixelBytes, d += 4) {
                     const Chroma a = yuvOf(s, from);
                     const Chroma b = yuvOf(s + from.pixelBytes, from);
                     d[0] = a.y;
                     // Each pixel is converted first and the chroma averaged afterwards, halves
                     // rounded up: 10 and 11 give 11.
                     d[1] = static_cast<std::uint8_t>((a.u + b.u + 1) / 2);
                     d[2] = b.y;
                     d[3] = static_cast<std::uint8_t>((a.v + b.v + 1) / 2);
                   }
                 });
}

int colorToI420(const std::uint8_t* src, std::int32_t src_step, ChannelLayout from,
                const YuvPlanes<std::uint8_t>& dst, std::int32_t cols, std::int32_t rows) noexcept
{
  return eachI420Block(src, dst, cols, rows, [&](std::int32_t i, std::int32_t j) {
    // The offset is widened before multiplying, so a long row cannot overflow 32 bits.
    return yuvOf(rowOf(src, src_step, i) + std::ptrdiff_t{j} * from.pixelBytes, from);
  });
}

int bitsToBytes(const std::uint8_t* src, std::int32_t src_step, std::int32_t src_bit,
                std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                std::int32_t rows) noexcept
{
  // A negative start would index before the row; values above 7 are fine, as whole bytes are
  // skipped.
  if (src_bit < 0)
    return kStatusSizeError;
  return eachRow(src, src_step, dst, dst_step, cols, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t j = 0; j < cols; ++j) {
                     // 64 bits keep the sum of start and column from overflowing. With src_bit =
                     // 10 the first pixel is byte 1, mask 0x20.
                     const std::int64_t bit = std::int64_t{src_bit} + j;
                     d[j] = (s[bit / 8] & (0x80u >> (bit & 7))) != 0 ? 255 : 0;
                   }
                 });
}

int bytesToBits(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, std::int32_t dst_bit, std::int32_t cols, std::int32_t rows,
                std::uint8_t threshold) noexcept
{
  if (dst_bit < 0)
    return kStatusSizeError;
  return eachRow(
      src, src_step, dst, dst_step, cols, rows, [&](const std::uint8_t* s, std::uint8_t* d) {
        for (std::int32_t j = 0; j < cols; ++j) {
          const std::int64_t bit = std::int64_t{dst_bit} + j;
          const auto mask = static_cast<std::uint8_t>(0x80u >> (bit & 7));
          // With dst_bit = 6 and 4 columns, the last two bits of byte 0 and the first two of byte
          // 1 change. Since bytes are read, altered and written back, concurrent calls must not
          // write regions that share a byte.
          std::uint8_t& byte = d[bit / 8];
          // The comparison includes the threshold itself, so a threshold of 0 sets every bit of
          // the region.
          byte = static_cast<std::uint8_t>(s[j] >= threshold ? (byte | mask) : (byte & ~mask));
        }
      });
}

} // namespace ov::image::primitives
