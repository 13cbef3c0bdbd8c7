#pragma once
// Colour conversion primitives of the image conversions: rows of one pixel
// format into rows of another. The plain functions are the portable
// references; the vector variants in the nested namespaces sse2 and ssse3 give
// the same bytes, read and write nothing beyond the pixels given (no alignment
// needed) and hand their last pixels to the reference. SimdLevel.h says
// which to use.
//
// Colour model and rounding are those of ops/PixelConversion.h (rgbToGray8,
// rgbToYuv8, yuvToRgb8), bit for bit; only yuy2ToBgraFixed uses the 7-bit
// fixed-point model below.
//
// Arguments: row pointers with their steps in bytes, then the region's
// columns and rows. A YUY2 source is given by the start of its first row and
// the region's first column x, so that each pixel reads the chroma of its own
// pair whatever the parity of x; I420 pointers are those of the region in each
// plane, whose position is even. Shared chroma samples of a YUV destination are
// the means, rounded half up, of the chroma of the pixels sharing them.
//
// Every function returns a status (PrimitiveStatus.h): kStatusSizeError for a
// negative size or an odd one that the pixel format cannot take,
// kStatusNullPointer for a missing pointer with pixels to convert. Reentrant.

#include <cstdint>

namespace ov::image::primitives {

/// Where red, green, blue and alpha lie in a pixel of pixelBytes bytes; alpha -1 for none.
struct ChannelLayout
{
  std::int32_t pixelBytes;
  std::int32_t r;
  std::int32_t g;
  std::int32_t b;
  std::int32_t alpha;
};

inline constexpr ChannelLayout kLayoutBgr{3, 2, 1, 0, -1};
inline constexpr ChannelLayout kLayoutRgb{3, 0, 1, 2, -1};
inline constexpr ChannelLayout kLayoutBgra{4, 2, 1, 0, 3};
inline constexpr ChannelLayout kLayoutArgb{4, 1, 2, 3, 0};

/// The three planes of an I420 region.
template <class Byte> struct YuvPlanes
{
  Byte* y;
  std::int32_t yStep;
  Byte* u;
  std::int32_t uStep;
  Byte* v;
  std::int32_t vStep;
};

/// Colour bytes moved to another layout; alpha copied when both layouts have one, else 255.
int reorderChannels(const std::uint8_t* src, std::int32_t src_step, ChannelLayout from,
                    std::uint8_t* dst, std::int32_t dst_step, ChannelLayout to, std::int32_t cols,
                    std::int32_t rows) noexcept;

/// Byte k of each 3-byte destination pixel becomes byte order[k] of its source pixel; src may
/// be dst. kStatusBadArgument for an order entry outside 0 to 2.
int permuteChannels3(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                     std::int32_t dst_step, const int order[3], std::int32_t cols,
                     std::int32_t rows) noexcept;

/// rgbToGray8 of every pixel.
int colorToGray(const std::uint8_t* src, std::int32_t src_step, ChannelLayout from,
                std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                std::int32_t rows) noexcept;

/// Each gray byte g as the colour (g, g, g), alpha 255.
int grayToColor(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, ChannelLayout to, std::int32_t cols,
                std::int32_t rows) noexcept;

/// The Y byte of every pixel.
int yuy2ToGray(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
               std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
               std::int32_t rows) noexcept;

/// yuvToRgb8 of every pixel with the chroma of its pair.
int yuy2ToColor(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
                std::uint8_t* dst, std::int32_t dst_step, ChannelLayout to, std::int32_t cols,
                std::int32_t rows) noexcept;

/// BGRA_32U pixels in 7-bit fixed point, with y = Y - 128, u = U - 128, v = V - 128 and >> an
/// arithmetic shift: R = y + (146 v >> 7), G = y + ((-50 u - 74 v) >> 7), B = y + (260 u >> 7),
/// each saturated to -128..127 and increased by 128; alpha 255. Within 1 of yuvToRgb8 in R and
/// B and within 2 in G.
int yuy2ToBgraFixed(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
                    std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                    std::int32_t rows) noexcept;

/// Y copied; each chroma sample the mean of its four pixels' own chroma. Even cols and rows.
int yuy2ToI420(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
               const YuvPlanes<std::uint8_t>& dst, std::int32_t cols, std::int32_t rows) noexcept;

/// yuvToRgb8 of every pixel with the chroma of its 2 x 2 block.
int i420ToColor(const YuvPlanes<const std::uint8_t>& src, std::uint8_t* dst, std::int32_t dst_step,
                ChannelLayout to, std::int32_t cols, std::int32_t rows) noexcept;

/// Y copied; each chroma row serves its two rows. Even cols.
int i420ToYuy2(const YuvPlanes<const std::uint8_t>& src, std::uint8_t* dst, std::int32_t dst_step,
               std::int32_t cols, std::int32_t rows) noexcept;

/// rgbToYuv8 of every pixel; U and V the means of each pair. Even cols.
int colorToYuy2(const std::uint8_t* src, std::int32_t src_step, ChannelLayout from,
                std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                std::int32_t rows) noexcept;

/// rgbToYuv8 of every pixel; U and V the means of each 2 x 2 block. Even cols and rows.
int colorToI420(const std::uint8_t* src, std::int32_t src_step, ChannelLayout from,
                const YuvPlanes<std::uint8_t>& dst, std::int32_t cols, std::int32_t rows) noexcept;

/// Bits from bit src_bit of each row (most significant first) as bytes, 255 set and 0 clear.
int bitsToBytes(const std::uint8_t* src, std::int32_t src_step, std::int32_t src_bit,
                std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                std::int32_t rows) noexcept;

/// Bytes as bits from bit dst_bit of each row, set where the byte is at least threshold; the
/// other bits of the destination bytes are untouched.
int bytesToBits(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, std::int32_t dst_bit, std::int32_t cols, std::int32_t rows,
                std::uint8_t threshold) noexcept;

namespace sse2 {
int yuy2ToGray(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
               std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
               std::int32_t rows) noexcept;
int yuy2ToBgraFixed(const std::uint8_t* src_row, std::int32_t src_step, std::int32_t x,
                    std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                    std::int32_t rows) noexcept;
} // namespace sse2

namespace ssse3 {
int colorToGray(const std::uint8_t* src, std::int32_t src_step, ChannelLayout from,
                std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                std::int32_t rows) noexcept;
/// Vector code for 4-byte layouts; 3-byte layouts go to the reference.
int grayToColor(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, ChannelLayout to, std::int32_t cols,
                std::int32_t rows) noexcept;
} // namespace ssse3

} // namespace ov::image::primitives
