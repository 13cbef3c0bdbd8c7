/*
 * Pins the arithmetic of pixel conversion to exact expected numbers. Colour formulas, linear
 * interpolation and single-value conversions are called directly on values chosen near rounding,
 * clamping and overflow limits. Two table-driven tests then cover decisions made from image codes
 * alone: whether a conversion is lossless, and which code an image is stored as in a PNG file.
 */
#include "posekit/image/LosslessConversion.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/PixelConversion.h"
#include "posekit/image/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <string>

namespace pixel_conversion_test {

using namespace ov::image;
namespace convert = ov::image::ops::convert;
using posekit::test::failureOf;
using posekit::test::kAllCodes;
using posekit::test::preconditionText;

// Also used for YUV triples, where r holds Y, g holds U and b holds V.
struct Rgb
{
  int r, g, b;
};

TEST(PixelConversion, ColourModelValues)
{
  // The results agree with weights of 0.299, 0.587 and 0.114, rounded to nearest: pure green gives
  // 149.685, so 150, and (10, 20, 30) gives 2.99 + 11.74 + 3.42 = 18.15, so 18.
  const struct
  {
    Rgb rgb;
    int gray;
  } grays[] = {{{255, 0, 0}, 76},      {{0, 255, 0}, 150}, {{0, 0, 255}, 29},
               {{255, 255, 255}, 255}, {{10, 20, 30}, 18}, {{0, 0, 0}, 0}};
  for (const auto& c : grays)
    EXPECT_EQ(convert::rgbToGray8(c.rgb.r, c.rgb.g, c.rgb.b), c.gray)
        << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;

  // Pure blue's V is 102.5 before the rounding: float weights or a fused multiply-add give 102.
  const struct
  {
    Rgb rgb;
    Rgb yuv;
  } yuvs[] = {{{255, 255, 255}, {255, 128, 128}},
              {{0, 0, 0}, {0, 128, 128}},
              {{255, 0, 0}, {76, 90, 255}},
              {{0, 0, 255}, {29, 239, 103}}};
  for (const auto& c : yuvs) {
    std::uint8_t y, u, v;
    convert::rgbToYuv8(c.rgb.r, c.rgb.g, c.rgb.b, y, u, v);
    EXPECT_EQ(y, c.yuv.r) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
    EXPECT_EQ(u, c.yuv.g) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
    EXPECT_EQ(v, c.yuv.b) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
  }

  // A chroma of 128 is neutral and leaves a gray. In the last row both chroma values lie 128 below
  // neutral, which pushes red and blue under zero, where they are clamped, and raises green to
  // 125.
  const struct
  {
    Rgb yuv;
    Rgb rgb;
  } rgbs[] = {{{128, 128, 128}, {128, 128, 128}},
              {{255, 128, 128}, {255, 255, 255}},
              {{0, 0, 0}, {0, 125, 0}}};
  for (const auto& c : rgbs) {
    std::uint8_t r, g, b;
    convert::yuvToRgb8(c.yuv.r, c.yuv.g, c.yuv.b, r, g, b);
    EXPECT_EQ(r, c.rgb.r);
    EXPECT_EQ(g, c.rgb.g);
    EXPECT_EQ(b, c.rgb.b);
  }
}

TEST(PixelConversion, InterpolationKeepsEndsAndMidpointsOverTheWholeDoubleRange)
{
  // DBL_MAX - (-DBL_MAX) overflows to infinity, so a plain (x - min) / (max - min) would give NaN
  // at the upper end and 0 instead of one half in the middle.
  EXPECT_EQ(convert::interpolateLinear(-DBL_MAX, -DBL_MAX, DBL_MAX, 0.0, 255.0), 0.0);
  EXPECT_EQ(convert::interpolateLinear(DBL_MAX, -DBL_MAX, DBL_MAX, 0.0, 255.0), 255.0);
  EXPECT_EQ(convert::interpolateLinear(0.0, -DBL_MAX, DBL_MAX, 0.0, 255.0), 127.5);
  // Here the destination range is the one that overflows; the upper end must still come out
  // finite.
  EXPECT_EQ(convert::interpolateLinear(255.0, 0.0, 255.0, -DBL_MAX, DBL_MAX), DBL_MAX);
  // NaN is passed on, not clamped to one of the ends.
  EXPECT_TRUE(std::isnan(convert::interpolateLinear(NAN, 0.0, 1.0, 0.0, 1.0)));
}

TEST(PixelConversion, ByteValueConversions)
{
  const std::uint8_t lo = 0, hi = 255;
  std::int16_t s16 = 0;
  // SCALE stretches the source range over the whole destination range, so 0 becomes the lowest
  // 16-bit value and 255 the highest. SATURATE_CAST keeps the number itself, so 255 stays 255.
  convert::convert(&lo, &s16, convert::SCALE);
  EXPECT_EQ(s16, -32768);
  convert::convert(&hi, &s16, convert::SCALE);
  EXPECT_EQ(s16, 32767);
  convert::convert(&hi, &s16, convert::SATURATE_CAST);
  EXPECT_EQ(s16, 255);
  std::uint64_t u64 = 0;
  convert::convert(&hi, &u64, convert::SCALE);
  // No double equals 2^64 - 1; the nearest is 2^64, which does not fit the type. The top value
  // therefore has to be reached without a plain cast from double.
  EXPECT_EQ(u64, 18446744073709551615ull);
  float f = 0;
  convert::convert(&lo, &f, convert::SCALE);
  // For floating-point destinations the range is that of the finite values, with -FLT_MAX at the
  // bottom.
  EXPECT_EQ(f, -FLT_MAX);

  // Mode 2 is neither SCALE nor SATURATE_CAST. The call must fail before it writes, which the kept
  // 7 shows.
  std::int32_t untouched = 7;
  EXPECT_EQ(failureOf([&] { convert::convert(&hi, &untouched, 2); }).message,
            preconditionText("false"));
  EXPECT_EQ(untouched, 7);
}

// The lossless verdict of every pair, rows the source codes and columns the destination codes
// in the order of kAllCodes (BIT, BGRA, ARGB, BGR, RGB, 16U, 32U, 64U, 32F, 64F, 8S, 16S, 32S,
// 8U, I420, YUY2).
constexpr const char* kLossless[16] = {
    "1111111111111111", // BIT
    "0110000000000000", // BGRA_32U
    "0110000000000000", // ARGB_32U
    "0111100000000000", // BGR_24U
    "0111100000000000", // RGB_24U
    "0000011111001000", // GRAY_16U
    "0000001111000000", // GRAY_32U
    "0000000101000000", // GRAY_64U
    "0000000011000000", // GRAY_32F
    "0000000001000000", // GRAY_64F
    "0000000011111000", // GRAY_8S
    "0000000011011000", // GRAY_16S
    "0000000011001000", // GRAY_32S
    "0111111111011111", // GRAY_8U
    "0111100000000011", // I420
    "0111100000000001", // YUY2
};

TEST(PixelConversion, LosslessVerdictOfEveryPair)
{
  // The verdict has a direction, so both orders of each pair are checked: I420 to YUY2 is
  // lossless, YUY2 to I420 is not. Adding a code means a new row and a new column in the table, in
  // the order of kAllCodes.
  for (int s = 0; s < 16; ++s)
    for (int d = 0; d < 16; ++d)
      EXPECT_EQ(isLosslessConversion(kAllCodes[s], kAllCodes[d]), kLossless[s][d] == '1')
          << imageCodeName(kAllCodes[s]).toStdString() << " -> "
          << imageCodeName(kAllCodes[d]).toStdString();
  // A number that is no image code raises an error instead of giving a verdict.
  EXPECT_EQ(failureOf([] { isLosslessConversion(static_cast<ImageCode>(7), GRAY_8U); }).code, 1201);
}

TEST(PixelConversion, PngStorageCodes)
{
  // Codes with alpha go to BGRA_32U, colour without alpha to BGR_24U, and gray codes of other
  // depths to GRAY_8U. The unknown value 99 yields BIT and no failure, unlike the lossless query
  // above.
  const std::pair<ImageCode, ImageCode> cases[] = {{BGRA_32U, BGRA_32U},
                                                   {ARGB_32U, BGRA_32U},
                                                   {BGR_24U, BGR_24U},
                                                   {RGB_24U, BGR_24U},
                                                   {I420, BGR_24U},
                                                   {YUY2, BGR_24U},
                                                   {GRAY_64F, GRAY_8U},
                                                   {GRAY_8S, GRAY_8U},
                                                   {GRAY_8U, GRAY_8U},
                                                   {BIT, BIT},
                                                   {static_cast<ImageCode>(99), BIT}};
  for (const auto& [code, stored] : cases)
    EXPECT_EQ(convert::pngStorageCode(code), stored) << imageCodeName(code).toStdString();
}

} // namespace pixel_conversion_test
