// Conversions into and out of the colour, YUV and BIT codes through
// convertImageBase, their regions, and the channel permutation.

#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/PixelConversion.h"
#include "posekit/image/ops/SwapChannels.h"
#include "posekit/image/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <vector>

namespace convert_colour_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::convertedRow;
using posekit::test::EventRecorder;
using posekit::test::failureOf;
using posekit::test::fillPattern;
using posekit::test::PixelOf;
using posekit::test::preconditionText;
using posekit::test::rowImage;
using posekit::test::rowValues;
namespace convert = ov::image::ops::convert;

using B3 = PixelOf<BGR_24U>;
using B4 = PixelOf<BGRA_32U>;

// The expected bytes agree with the weights 0.299, 0.587 and 0.114 for red, green and blue,
// rounded. RGB (10, 20, 30) gives 2.99 + 11.74 + 3.42 = 18.15, so 18.
TEST(ConvertColour, GrayBytesOfColourPixels)
{
  // Bytes in memory order; alpha plays no part.
  const struct
  {
    ImageCode code;
    // Four bytes serve every code in the table; a three-byte code uses the first three and leaves
    // the last at zero.
    B4 bytes;
    int gray;
  } cases[] = {
      {BGR_24U, {0, 0, 255}, 76},     {BGR_24U, {0, 255, 0}, 150},
      {BGR_24U, {255, 0, 0}, 29},     {BGR_24U, {255, 255, 255}, 255},
      {BGR_24U, {0, 0, 0}, 0},        {RGB_24U, {255, 0, 0}, 76},
      {ARGB_32U, {0, 255, 0, 0}, 76}, {ARGB_32U, {255, 255, 0, 0}, 76},
      {BGRA_32U, {0, 0, 255, 9}, 76}, {RGB_24U, {10, 20, 30}, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(imageCodeName(c.code).toStdString());
    // The code is a run-time value in the table but a template argument of the conversion, so the
    // visitor hands it back as a type whose value is a constant.
    visitImageCode(c.code, [&](auto code) {
      constexpr ImageCode C = decltype(code)::value;
      // The generic lambda has to compile for any code the visitor passes, so the branch keeps the
      // pixel copy and the conversions from being instantiated for codes that are not in the
      // table.
      if constexpr (C == BGR_24U || C == RGB_24U || C == BGRA_32U || C == ARGB_32U) {
        PixelOf<C> pixel{};
        std::copy_n(c.bytes.begin(), pixel.size(), pixel.begin());
        // The same gray byte on the fast route into GRAY_8U and pixel-wise into GRAY_16U.
        EXPECT_EQ((convertedRow<C, GRAY_8U>({pixel}, 0))[0], c.gray);
        EXPECT_EQ((convertedRow<C, GRAY_16U>({pixel}, 0))[0], c.gray);
        // Method 1 scales the byte to the full 16-bit range: 76 becomes 76 * 257 = 19532, and 255
        // becomes 65535.
        EXPECT_EQ((convertedRow<C, GRAY_16U>({pixel}, 1))[0], c.gray * 257);
        // The gray byte is what gets compared with the threshold, so green at 150 sets the bit
        // while red at 76 leaves it clear.
        EXPECT_EQ((convertedRow<C, BIT>({pixel}, 0))[0], c.gray >= 127);
      }
    });
  }
  // The threshold of colour sources into BIT is 127.
  EXPECT_EQ((convertedRow<RGB_24U, BIT>({{127, 127, 127}, {126, 126, 126}}, 0)),
            (std::vector<bool>{true, false}));
}

TEST(ConvertColour, GrayByteIntoEveryGrayCode)
{
  // A YUV source gives its Y byte as the gray byte, whatever its chroma.
  const auto from = [](std::uint8_t g) {
    // I420 shares one chroma sample among 2 x 2 pixels and needs even sizes, so this is the
    // smallest image that can carry the byte.
    Image<I420> src(iVector2(2, 2));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        src.pixelAt(x, y).set({g, 17, 230});
    return src;
  };
  const auto first = [](const auto& image) { return image.pixelAt(0, 0).get(); };
  // The destination comes in by value as an empty image whose type picks the code; the conversion
  // gives it its size before the first pixel is read.
  const auto convertAs = [&](std::uint8_t g, auto dst, int method) {
    convert::convertImageBase(from(g), dst, method);
    return first(dst);
  };
  // Method 0 keeps the value and clamps it to the destination's range, so 200 stops at 127.
  EXPECT_EQ(convertAs(200, Image<GRAY_8S>(), 0), 127);
  // Method 1 maps the byte range onto the signed range, a shift by 128 here: 200 - 128 = 72, and
  // 100 - 128 = -28 below.
  EXPECT_EQ(convertAs(200, Image<GRAY_8S>(), 1), 72);
  EXPECT_EQ(convertAs(100, Image<GRAY_8S>(), 0), 100);
  EXPECT_EQ(convertAs(100, Image<GRAY_8S>(), 1), -28);
  // The ends of every destination under scale, and 255 kept by saturate cast.
  EXPECT_EQ(convertAs(0, Image<GRAY_16U>(), 1), 0);
  EXPECT_EQ(convertAs(255, Image<GRAY_16U>(), 1), 65535);
  // Scaling to 32 bits multiplies by 16843009, which takes 255 exactly to the largest value.
  EXPECT_EQ(convertAs(255, Image<GRAY_32U>(), 1), 4294967295u);
  EXPECT_EQ(convertAs(255, Image<GRAY_64U>(), 1), 18446744073709551615ull);
  EXPECT_EQ(convertAs(0, Image<GRAY_16S>(), 1), -32768);
  EXPECT_EQ(convertAs(255, Image<GRAY_16S>(), 1), 32767);
  // The lowest int is written as a difference because 2147483648 does not fit an int literal.
  EXPECT_EQ(convertAs(0, Image<GRAY_32S>(), 1), -2147483647 - 1);
  EXPECT_EQ(convertAs(255, Image<GRAY_32S>(), 1), 2147483647);
  // For floating-point destinations the scale runs over the whole finite range, so byte 0 becomes
  // the most negative finite value and not 0.
  EXPECT_EQ(convertAs(0, Image<GRAY_32F>(), 1), -FLT_MAX);
  EXPECT_EQ(convertAs(255, Image<GRAY_32F>(), 1), FLT_MAX);
  EXPECT_EQ(convertAs(0, Image<GRAY_64F>(), 1), -DBL_MAX);
  EXPECT_EQ(convertAs(255, Image<GRAY_64F>(), 1), DBL_MAX);
  EXPECT_EQ(convertAs(255, Image<GRAY_64F>(), 0), 255.0);
  EXPECT_EQ(convertAs(255, Image<GRAY_32S>(), 0), 255);

  // YUY2: destination pixel 1 is byte 2 of the row.
  Image<YUY2> yuy2(iVector2(2, 1));
  // The bytes are written raw, in the order Y, U, Y, V, so the test does not depend on the pixel
  // accessor. The two gray values must be 10 and 30, with 20 and 40 ignored as chroma.
  yuy2.rowPointer(0)[0] = 10;
  yuy2.rowPointer(0)[1] = 20;
  yuy2.rowPointer(0)[2] = 30;
  yuy2.rowPointer(0)[3] = 40;
  Image<GRAY_16U> gray;
  convert::convertImageBase(yuy2, gray, 0);
  EXPECT_EQ(rowValues(gray), (std::vector<std::uint16_t>{10, 30}));
}

TEST(ConvertColour, GraySourcesIntoColourAndYuv)
{
  using G16 = std::uint16_t;
  // Under method 0 the value 200 passes through and 65535 is clamped to 255. Alpha is 255 whatever
  // the gray value.
  EXPECT_EQ((convertedRow<GRAY_16U, BGRA_32U>({G16{200}, G16{65535}}, 0)),
            (std::vector<B4>{{200, 200, 200, 255}, {255, 255, 255, 255}}));
  // Scaling 200 down gives 200 / 257, about 0.78, and the expected 0 shows that this route
  // truncates.
  EXPECT_EQ((convertedRow<GRAY_16U, BGRA_32U>({G16{200}, G16{65535}}, 1)),
            (std::vector<B4>{{0, 0, 0, 255}, {255, 255, 255, 255}}));
  EXPECT_EQ((convertedRow<GRAY_16U, ARGB_32U>({G16{200}}, 0)),
            (std::vector<B4>{{255, 200, 200, 200}}));
  // A negative gray has no counterpart in an unsigned byte, so method 0 clamps it to 0.
  EXPECT_EQ((convertedRow<GRAY_8S, GRAY_8U>({-128, 0, 127}, 0)),
            (std::vector<std::uint8_t>{0, 0, 127}));
  EXPECT_EQ((convertedRow<GRAY_8S, BGR_24U>({-128, 127}, 1)),
            (std::vector<B3>{{0, 0, 0}, {255, 255, 255}}));
  // The pixel-wise rule truncates a float, the cast into GRAY_8U rounds it.
  EXPECT_EQ((convertedRow<GRAY_32F, BGR_24U>({254.9f, 300.0f}, 0)),
            (std::vector<B3>{{254, 254, 254}, {255, 255, 255}}));
  // The finite float range is mapped onto 0 to 255, so 1.0 lies practically at the middle, 127.5,
  // and truncates to 127. For 1e38 the result is about 164.97, which truncates to 164.
  EXPECT_EQ((convertedRow<GRAY_32F, BGR_24U>({1.0f, 1e38f}, 1)),
            (std::vector<B3>{{127, 127, 127}, {164, 164, 164}}));
  EXPECT_EQ((convertedRow<GRAY_32F, GRAY_8U>({254.9f}, 0))[0], 255);
  Image<GRAY_32U> wide(iVector2(2, 2));
  // One pixel is given a value and checked; its chroma must come out as the neutral 128 since the
  // source has no colour.
  wide.pixelAt(1, 1).set(8u);
  Image<I420> planar;
  convert::convertImageBase(wide, planar, 0);
  EXPECT_EQ(planar.pixelAt(1, 1).get(), (B3{8, 128, 128}));
  // Values outside the byte range are clamped before they become Y, so -3 gives 0 and 1e9 gives
  // 255.
  EXPECT_EQ((convertedRow<GRAY_64F, YUY2>({-3.0, 1e9}, 0)),
            (std::vector<B3>{{0, 128, 128}, {255, 128, 128}}));
}

TEST(ConvertColour, BitSourcesAndDestinations)
{
  // The method is 5 here, yet a set bit still becomes full white and a clear bit black, both with
  // alpha 255.
  EXPECT_EQ((convertedRow<BIT, ARGB_32U>({true, false}, 5)),
            (std::vector<B4>{{255, 255, 255, 255}, {255, 0, 0, 0}}));
  EXPECT_EQ((convertedRow<BIT, BGRA_32U>({false}, 0)), (std::vector<B4>{{0, 0, 0, 255}}));
  EXPECT_EQ((convertedRow<BIT, RGB_24U>({true}, 0)), (std::vector<B3>{{255, 255, 255}}));
  EXPECT_EQ((convertedRow<BIT, YUY2>({true, false}, 0)),
            (std::vector<B3>{{255, 128, 128}, {0, 128, 128}}));
  Image<BIT> bits(iVector2(2, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      bits.pixelAt(x, y).set(true);
  Image<I420> i420;
  convert::convertImageBase(bits, i420, 0);
  EXPECT_EQ(i420.pixelAt(1, 1).get(), (B3{255, 128, 128}));
  // Y alone is tested against the threshold of 127. The two pixels share one pair, and their
  // extreme chroma values must not change the result.
  EXPECT_EQ((convertedRow<YUY2, BIT>({{127, 0, 0}, {126, 255, 255}}, 0)),
            (std::vector<bool>{true, false}));
}

TEST(ConvertColour, ColourCodesAmongThemselves)
{
  const Image<BGR_24U> bgr = rowImage<BGR_24U>({{1, 2, 3}, {250, 128, 7}});
  Image<RGB_24U> rgb;
  Image<BGR_24U> back;
  // The returned true goes with a conversion that can be undone, as the trip back below shows.
  // Colour into gray, or BGRA into I420, is expected to return false.
  EXPECT_TRUE(convert::convertImageBase(bgr, rgb, 0));
  EXPECT_EQ(rowValues(rgb), (std::vector<B3>{{3, 2, 1}, {7, 128, 250}}));
  EXPECT_TRUE(convert::convertImageBase(rgb, back, 0));
  EXPECT_EQ(rowValues(back), rowValues(bgr));

  const Image<BGRA_32U> bgra = rowImage<BGRA_32U>({{1, 2, 3, 4}, {9, 8, 7, 6}});
  Image<ARGB_32U> argb;
  Image<BGRA_32U> again;
  EXPECT_TRUE(convert::convertImageBase(bgra, argb, 0));
  // BGRA to ARGB reverses the four bytes, so alpha 4 moves from the last place to the first and
  // keeps its value instead of being set to 255.
  EXPECT_EQ(rowValues(argb), (std::vector<B4>{{4, 3, 2, 1}, {6, 7, 8, 9}}));
  EXPECT_TRUE(convert::convertImageBase(argb, again, 0));
  EXPECT_EQ(rowValues(again), rowValues(bgra));

  // Three channels into four fill alpha with 255; four into three drop it.
  EXPECT_EQ((convertedRow<BGR_24U, BGRA_32U>({{1, 2, 3}}, 0)), (std::vector<B4>{{1, 2, 3, 255}}));
  EXPECT_EQ((convertedRow<RGB_24U, ARGB_32U>({{1, 2, 3}}, 0)), (std::vector<B4>{{255, 1, 2, 3}}));
  EXPECT_EQ((convertedRow<BGR_24U, ARGB_32U>({{1, 2, 3}}, 0)), (std::vector<B4>{{255, 3, 2, 1}}));
  EXPECT_EQ((convertedRow<RGB_24U, BGRA_32U>({{1, 2, 3}}, 0)), (std::vector<B4>{{3, 2, 1, 255}}));
  // The leading 9 is alpha; it must be skipped, not taken for the first colour byte.
  EXPECT_EQ((convertedRow<ARGB_32U, BGR_24U>({{9, 1, 2, 3}}, 0)), (std::vector<B3>{{3, 2, 1}}));
  EXPECT_EQ((convertedRow<ARGB_32U, RGB_24U>({{9, 1, 2, 3}}, 0)), (std::vector<B3>{{1, 2, 3}}));
  EXPECT_EQ((convertedRow<BGRA_32U, RGB_24U>({{1, 2, 3, 9}}, 0)), (std::vector<B3>{{3, 2, 1}}));
  EXPECT_EQ((convertedRow<GRAY_8U, BGRA_32U>({100}, 0)), (std::vector<B4>{{100, 100, 100, 255}}));
  EXPECT_EQ((convertedRow<GRAY_8U, ARGB_32U>({100}, 0)), (std::vector<B4>{{255, 100, 100, 100}}));
  EXPECT_EQ((convertedRow<GRAY_8U, RGB_24U>({100}, 0)), (std::vector<B3>{{100, 100, 100}}));
}

// Four pixels of known YUV triples: red (76, 90, 255), blue (29, 239, 103), white
// (255, 128, 128) and black (0, 128, 128).
const B3 kRed{255, 0, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

TEST(ConvertColour, ChromaOfYuvDestinations)
{
  // BGRA_32U and ARGB_32U: the chroma of the last pixel of each block.
  Image<BGRA_32U> bgra(iVector2(2, 2));
  // The four corners differ in both luma and chroma, so the result tells which pixel of the block
  // supplied the shared chroma.
  bgra.pixelAt(0, 0).set({0, 0, 255, 0});     // red
  bgra.pixelAt(1, 0).set({255, 255, 255, 0}); // white
  bgra.pixelAt(0, 1).set({0, 0, 0, 0});       // black
  bgra.pixelAt(1, 1).set({255, 0, 0, 0});     // blue
  Image<I420> i420;
  EXPECT_FALSE(convert::convertImageBase(bgra, i420, 0));
  // Blue at (1, 1) is the last pixel of the block, so its chroma (239, 103) applies to all four,
  // while each pixel keeps its own Y.
  EXPECT_EQ(i420.pixelAt(0, 0).get(), (B3{76, 239, 103}));
  EXPECT_EQ(i420.pixelAt(1, 0).get(), (B3{255, 239, 103}));
  EXPECT_EQ(i420.pixelAt(0, 1).get(), (B3{0, 239, 103}));
  Image<YUY2> yuy2;
  convert::convertImageBase(bgra, yuy2, 0);
  EXPECT_EQ(yuy2.pixelAt(0, 0).get(), (B3{76, 128, 128})); // the odd pixel is white
  // The pair in row 1 ends in blue. YUY2 keeps chroma per row, so row 0 can hold white's chroma at
  // the same time.
  EXPECT_EQ(yuy2.pixelAt(0, 1).get(), (B3{0, 239, 103}));

  // RGB_24U and BGR_24U: the means, rounded half up.
  Image<RGB_24U> rgb(iVector2(2, 2));
  rgb.pixelAt(0, 0).set(kRed);
  rgb.pixelAt(1, 0).set(kBlue);
  rgb.pixelAt(0, 1).set(kWhite);
  rgb.pixelAt(1, 1).set(kBlack);
  convert::convertImageBase(rgb, i420, 0);
  // The added 2 rounds the division by 4. U is 587 / 4 = 146 and V is 616 / 4 = 154, both in
  // integer arithmetic.
  EXPECT_EQ(i420.pixelAt(1, 1).get(),
            (B3{0, (90 + 239 + 128 + 128 + 2) / 4, (255 + 103 + 128 + 128 + 2) / 4}));
  EXPECT_EQ(i420.pixelAt(1, 0).get()[0], 29);
  convert::convertImageBase(rgb, yuy2, 0);
  // YUY2 averages the two pixels of the row: U is 330 / 2 = 165, and V is 359 / 2 = 179.
  EXPECT_EQ(yuy2.pixelAt(0, 0).get(), (B3{76, (90 + 239 + 1) / 2, (255 + 103 + 1) / 2}));
  Image<BGR_24U> bgr;
  // The BGR image holds the same colours in another byte order, so it must lead to the same YUY2
  // row.
  convert::convertImageBase(rgb, bgr, 0);
  Image<YUY2> fromBgr;
  convert::convertImageBase(bgr, fromBgr, 0);
  EXPECT_EQ(rowValues(fromBgr, 1), rowValues(yuy2, 1));

  // YUY2 into I420: the mean of the two rows' chroma; I420 into YUY2 repeats it.
  Image<YUY2> pairs(iVector2(2, 2));
  pairs.pixelAt(0, 0).set({1, 10, 20});
  pairs.pixelAt(1, 0).set({2, 10, 20});
  pairs.pixelAt(0, 1).set({3, 13, 30});
  pairs.pixelAt(1, 1).set({4, 13, 30});
  convert::convertImageBase(pairs, i420, 0);
  // U is (10 + 13 + 1) / 2 = 12 and V is (20 + 30 + 1) / 2 = 25. The Y of 4 is untouched by the
  // averaging.
  EXPECT_EQ(i420.pixelAt(1, 1).get(), (B3{4, 12, 25}));
  convert::convertImageBase(i420, yuy2, 0);
  EXPECT_EQ(yuy2.pixelAt(0, 1).get(), (B3{3, 12, 25}));
}

TEST(ConvertColour, YuvIntoColour)
{
  // Each pixel with its own Y and the chroma it shares, by yuvToRgb8.
  EXPECT_EQ((convertedRow<YUY2, ARGB_32U>({{128, 128, 128}, {128, 128, 128}}, 0))[0],
            (B4{255, 128, 128, 128}));
  Image<I420> i420(iVector2(2, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      i420.pixelAt(x, y).set({static_cast<std::uint8_t>(40 + 50 * (x + 2 * y)), 100, 180});
  std::uint8_t r, g, b;
  // 190 is the Y of pixel (1, 1), from 40 + 50 * 3. Using the last pixel shows that each pixel is
  // converted with its own Y and not with that of the first one.
  convert::yuvToRgb8(190, 100, 180, r, g, b);
  Image<BGR_24U> bgr;
  Image<RGB_24U> rgb;
  Image<BGRA_32U> bgra;
  Image<ARGB_32U> argb;
  convert::convertImageBase(i420, bgr, 0);
  convert::convertImageBase(i420, rgb, 0);
  convert::convertImageBase(i420, bgra, 0);
  convert::convertImageBase(i420, argb, 0);
  EXPECT_EQ(bgr.pixelAt(1, 1).get(), (B3{b, g, r}));
  EXPECT_EQ(rgb.pixelAt(1, 1).get(), (B3{r, g, b}));
  EXPECT_EQ(bgra.pixelAt(1, 1).get(), (B4{b, g, r, 255}));
  EXPECT_EQ(argb.pixelAt(1, 1).get(), (B4{255, r, g, b}));
}

TEST(ConvertColour, RoundTripsThroughYuv)
{
  Image<GRAY_8U> gray(iVector2(6, 4));
  fillPattern(gray);
  Image<I420> i420;
  Image<GRAY_8U> back;
  EXPECT_TRUE(convert::convertImageBase(gray, i420, 0));
  // Gray into I420 loses nothing and returns true; the way back is expected to return false
  // although these particular values survive it.
  EXPECT_FALSE(convert::convertImageBase(i420, back, 0));
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(rowValues(back, y), rowValues(gray, y));
  // The chroma planes of a 6 x 4 image are 3 x 2, which gives the loop limits. Gray input must
  // leave them at 128 throughout.
  for (unsigned p = 1; p < 3; ++p)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(i420.plane(p).rowPointer(y)[x], 128);

  Image<YUY2> yuy2;
  EXPECT_TRUE(convert::convertImageBase(gray, yuy2, 0));
  convert::convertImageBase(yuy2, back, 0);
  EXPECT_EQ(rowValues(back, 3), rowValues(gray, 3));
  EXPECT_EQ(yuy2.pixelAt(5, 3).get(), (B3{gray.pixelAt(5, 3).get(), 128, 128}));
}

TEST(ConvertColour, RegionsOfTheSource)
{
  Image<BGR_24U> src(iVector2(10, 10));
  fillPattern(src);
  // Position (5, 7) and size 3 x 2, so the region covers columns 5 to 7 and rows 7 and 8 of the 10
  // x 10 source.
  const iRect2D roi(5, 7, 3, 2);
  Image<GRAY_8U> fast;
  Image<GRAY_16U> pixelwise;
  EXPECT_FALSE(convert::convertImageBase(src, roi, fast, 0));
  EXPECT_FALSE(convert::convertImageBase(src, roi, pixelwise, 0));
  ASSERT_EQ(fast.size(), iVector2(3, 2));
  // The source is BGR, so byte 2 is red and the bytes are passed in reverse.
  const auto gray = [&](int x, int y) {
    const B3 p = src.pixelAt(x, y).get();
    return convert::rgbToGray8(p[2], p[1], p[0]);
  };
  EXPECT_EQ(fast.pixelAt(0, 0).get(), gray(5, 7));
  // Destination (2, 1) is source (5 + 2, 7 + 1). Checking the far corner as well as the origin
  // catches a wrong row step or offset.
  EXPECT_EQ(fast.pixelAt(2, 1).get(), gray(7, 8));
  EXPECT_EQ(pixelwise.pixelAt(0, 0).get(), gray(5, 7));
  EXPECT_EQ(pixelwise.pixelAt(2, 1).get(), gray(7, 8));
  // The destination's chain must include the shift of the region, so the source position (5, 7)
  // maps to pixel (0, 0).
  EXPECT_EQ(pixelwise.transformChain().p_from_l(dVector2(5.0, 7.0)), dVector2(0.0, 0.0));

  // An empty region: the empty size and the source's chain, the event, the verdict.
  {
    EventRecorder recorder;
    // A width of 0 is accepted and is no error. The destination had 3 x 2 pixels and must still be
    // changed to 0 x 4.
    EXPECT_FALSE(convert::convertImageBase(src, iRect2D(3, 3, 0, 4), pixelwise, 1));
    EXPECT_EQ(pixelwise.size(), iVector2(0, 4));
    EXPECT_EQ(recorder.kinds().back(), 7);
  }

  // A region outside the source: refused, the destination untouched, no event.
  Image<GRAY_8U> untouched(iVector2(2, 2));
  fillPattern(untouched, 5);
  const auto before = rowValues(untouched, 1);
  // The recorder starts after the destination has been created and filled, so any event it holds
  // would come from the refused conversion.
  EventRecorder recorder;
  const auto f =
      failureOf([&] { convert::convertImageBase(src, iRect2D(8, 0, 3, 2), untouched, 0); });
  EXPECT_EQ(f.code, 1201);
  EXPECT_EQ(f.message, "Image error: ROI outside of image bounds");
  EXPECT_EQ(untouched.size(), iVector2(2, 2));
  EXPECT_EQ(rowValues(untouched, 1), before);
  EXPECT_TRUE(recorder.events().empty());
}

TEST(ConvertColour, SameCodeConversionCopies)
{
  Image<GRAY_16U> src(iVector2(10, 10));
  fillPattern(src);
  Image<GRAY_16U> dst;
  EventRecorder recorder;
  // With equal codes there is no value to convert, so the method 9 has no effect on the copied
  // pixels.
  EXPECT_TRUE(convert::convertImageBase(src, iRect2D(2, 3, 4, 5), dst, 9));
  EXPECT_EQ(dst.size(), iVector2(4, 5));
  EXPECT_EQ(dst.pixelAt(0, 0).get(), src.pixelAt(2, 3).get());
  EXPECT_EQ(dst.pixelAt(3, 4).get(), src.pixelAt(5, 7).get());
  EXPECT_EQ(dst.transformChain().p_from_l(dVector2(2.0, 3.0)), dVector2(0.0, 0.0));
  // Event 7, which ends the conversion of an empty region in the test above, must not occur when
  // the codes are equal.
  for (const auto& e : recorder.events())
    EXPECT_NE(e.event, 7);
  EXPECT_TRUE(convert::convertImageBase(src, iRect2D(2, 3, 0, 5), dst, 0));
  EXPECT_EQ(dst.size(), iVector2(0, 5));
}

TEST(ConvertColour, RegionsOfYuvSources)
{
  Image<I420> i420(iVector2(8, 4));
  fillPattern(i420);
  Image<BGR_24U> bgr;
  Image<GRAY_8U> gray;
  // The region starts at column 1, in the middle of a 2 x 2 chroma block, which the colour
  // conversion refuses.
  const auto position =
      failureOf([&] { convert::convertImageBase(i420, iRect2D(1, 0, 2, 2), bgr, 0); });
  EXPECT_EQ(position.message,
            "Image error: ROI position for I420 image must be multiple of 2 for both x and y");
  EXPECT_EQ(bgr.size(), iVector2(2, 2)); // resized before the test
  const auto size =
      failureOf([&] { convert::convertImageBase(i420, iRect2D(0, 0, 3, 2), bgr, 0); });
  EXPECT_EQ(size.message,
            "Image error: ROI size for I420 image must be multiple of 2 for both x and y");
  // Gray needs the Y plane and no chroma, so an odd position and an odd size are both accepted.
  // The code -1 goes with a call that went through, as the pixel read next confirms.
  EXPECT_EQ(failureOf([&] { convert::convertImageBase(i420, iRect2D(1, 1, 3, 3), gray, 0); }).code,
            -1);
  EXPECT_EQ(gray.pixelAt(2, 2).get(), i420.pixelAt(3, 3).get()[0]);

  // A YUY2 region of 4 x 3 pixels: colour and gray destinations, but no I420 one.
  Image<YUY2> yuy2(iVector2(8, 4));
  fillPattern(yuy2);
  Image<RGB_24U> rgb;
  Image<BGRA_32U> bgra;
  Image<I420> planar;
  // The column and width are even while the row and height are odd. YUY2 shares chroma within a
  // row, so the odd row numbers split no pair.
  const iRect2D odd(2, 1, 4, 3);
  EXPECT_EQ(failureOf([&] { convert::convertImageBase(yuy2, odd, rgb, 0); }).code, -1);
  EXPECT_EQ(failureOf([&] { convert::convertImageBase(yuy2, odd, bgr, 0); }).code, -1);
  EXPECT_EQ(failureOf([&] { convert::convertImageBase(yuy2, odd, bgra, 0); }).code, -1);
  EXPECT_EQ(failureOf([&] { convert::convertImageBase(yuy2, odd, gray, 0); }).code, -1);
  EXPECT_EQ(gray.size(), iVector2(4, 3));
  // Destination (3, 2) is source (2 + 3, 1 + 2), and the gray value is the Y byte found there.
  EXPECT_EQ(gray.pixelAt(3, 2).get(), yuy2.pixelAt(5, 3).get()[0]);
  // The source region is acceptable here; it is the destination that fails, because an I420 image
  // cannot have a height of 3.
  EXPECT_EQ(failureOf([&] { convert::convertImageBase(yuy2, odd, planar, 0); }).message,
            preconditionText("(size[0] % 2 == 0) && (size[1] % 2 == 0)"));

  // RGB_24U into YUY2 over 3 x 2 pixels fails while the destination is sized.
  Image<RGB_24U> colour(iVector2(4, 4));
  Image<YUY2> packed(iVector2(2, 2));
  EventRecorder recorder;
  EXPECT_EQ(
      failureOf([&] { convert::convertImageBase(colour, iRect2D(0, 0, 3, 2), packed, 0); }).message,
      preconditionText("size[0] % 2 == 0"));
  // The refusal comes before the old contents are given up, so the destination keeps its 2 x 2
  // size, unlike the BGR image refused above.
  EXPECT_EQ(packed.size(), iVector2(2, 2));
  EXPECT_TRUE(recorder.events().empty());
}

TEST(ConvertColour, Yuy2RegionsAtAnOddColumnReadEachPixelsOwnPair)
{
  // Pairs of distinct chroma: pair k holds U = 40 + 30 k and V = 200 - 30 k.
  Image<YUY2> src(iVector2(8, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x)
      src.pixelAt(x, y).set({static_cast<std::uint8_t>(60 + 10 * x + y),
                             static_cast<std::uint8_t>(40 + 30 * (x / 2)),
                             static_cast<std::uint8_t>(200 - 30 * (x / 2))});
  // Columns 1 to 4 belong to pairs 0, 1, 1 and 2, so the region's pixel pairs straddle the
  // source's pairs. Chroma taken by destination column would be wrong for some pixels.
  const iRect2D roi(1, 0, 4, 2);
  Image<RGB_24U> rgb;
  Image<ARGB_32U> argb;
  Image<I420> i420;
  convert::convertImageBase(src, roi, rgb, 0);
  convert::convertImageBase(src, roi, argb, 0);
  convert::convertImageBase(src, roi, i420, 0);
  for (int y = 0; y < 2; ++y) {
    for (int j = 0; j < 4; ++j) {
      const B3 p = src.pixelAt(1 + j, y).get();
      std::uint8_t r, g, b;
      convert::yuvToRgb8(p[0], p[1], p[2], r, g, b);
      EXPECT_EQ(rgb.pixelAt(j, y).get(), (B3{r, g, b})) << j << "," << y;
      EXPECT_EQ(argb.pixelAt(j, y).get(), (B4{255, r, g, b})) << j << "," << y;
      // For I420 only Y is compared per pixel, since its chroma is averaged over blocks and is
      // checked separately.
      EXPECT_EQ(i420.pixelAt(j, y).get()[0], p[0]);
    }
  }
  // The first chroma block takes pixels 1 and 2, of pairs 0 and 1.
  EXPECT_EQ(i420.pixelAt(0, 0).get()[1], (2 * 40 + 2 * 70 + 2) / 4);
  // Each chroma value counts twice because both rows hold the same pairs. V is 742 / 4 = 185, and
  // by the same rule U is 222 / 4 = 55.
  EXPECT_EQ(i420.pixelAt(0, 0).get()[2], (2 * 200 + 2 * 170 + 2) / 4);
}

TEST(ConvertColour, SwapChannelsPermutesInPlaceAndBetweenImages)
{
  Image<BGR_24U> image = rowImage<BGR_24U>({{1, 2, 3}, {4, 5, 6}});
  // The three numbers name the old channel that goes into new channels 0, 1 and 2, so 2, 1, 0
  // reverses the bytes. Reading and writing the same image must not mix old and new values.
  convert::swapChannels(image, image.rect(), 2, 1, 0);
  EXPECT_EQ(rowValues(image), (std::vector<B3>{{3, 2, 1}, {6, 5, 4}}));
  // The order 0, 1, 2 is the identity, so the pixel in the region must stay as it is.
  convert::swapChannels(image, iRect2D(1, 0, 1, 1), 0, 1, 2);
  EXPECT_EQ(rowValues(image), (std::vector<B3>{{3, 2, 1}, {6, 5, 4}}));
  // Channel 0 is the last byte: new channel 0 takes old channel 1.
  convert::swapChannels(image, iRect2D(0, 0, 1, 1), 1, 0, 2);
  // From {3, 2, 1}, channel 0 is 1, channel 1 is 2 and channel 2 is 3. Exchanging channels 0 and 1
  // gives {3, 1, 2} in memory order.
  EXPECT_EQ(image.pixelAt(0, 0).get(), (B3{3, 1, 2}));

  Image<RGB_24U> other(iVector2(2, 2));
  fillPattern(other);
  const auto before = rowValues(other, 1);
  // The source rectangle reaches beyond the 2 x 1 image and is larger than the destination's
  // single pixel. One pixel is written, {6, 5, 4} reversed, and its neighbour in the row stays
  // unchanged.
  convert::swapChannels(image, iRect2D(1, 0, 5, 5), other, iRect2D(0, 1, 1, 1), 2, 1, 0);
  EXPECT_EQ(other.pixelAt(0, 1).get(), (B3{4, 5, 6}));
  EXPECT_EQ(other.pixelAt(1, 1).get(), before[1]);

  // Channel numbers run from 0 to 2, and each has its own precondition text, so the message names
  // the argument at fault.
  EXPECT_EQ(failureOf([&] { convert::swapChannels(image, image.rect(), 3, 1, 0); }).message,
            preconditionText("(c0_channel >=0) && (c0_channel <=2)"));
  EXPECT_EQ(failureOf([&] { convert::swapChannels(image, image.rect(), 0, 1, -1); }).message,
            preconditionText("(c2_channel >=0) && (c2_channel <=2)"));
  // Both refused calls must leave the image as the last valid permutation left it.
  EXPECT_EQ(image.pixelAt(0, 0).get(), (B3{3, 1, 2}));
}

} // namespace convert_colour_test
