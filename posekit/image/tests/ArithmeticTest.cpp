/*
 * Checks adding, subtracting and multiplying on GRAY_32F images, with a constant or a second image
 * as operand, inside a region of the destination. The tests fill images from fixed seeds, run an
 * operation on a copy and hand the result to expectRegion, which compares it with the same formula
 * worked out pixel by pixel and with the old values outside the region. Refused calls go through
 * failureOf, and the text of the broken precondition is compared in full.
 */
#include "posekit/image/ops/Arithmetic.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace arithmetic_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::fillRandom;
using posekit::test::pixel;
using posekit::test::preconditionText;
namespace arithmetic = ov::image::ops::arithmetic;

// Dividing by 7 brings the range of -1000 to 1000 down to about -142.9 to 142.9 and gives most
// values a fraction that float has to round, so the exact comparisons also cover rounding.
Image<GRAY_32F> randomFloat(int cols, int rows, std::uint32_t seed)
{
  Image<GRAY_32F> image(iVector2(cols, rows));
  fillRandom(image, seed, -1000, 1000);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      image.pixelAt(x, y).set(pixel(image, x, y) / 7.0f);
  return image;
}

// Every pixel of out: op(in at the shifted position) inside region, unchanged outside.
void expectRegion(const Image<GRAY_32F>& out, const Image<GRAY_32F>& before, const iRect2D& region,
                  const std::function<float(int, int)>& want)
{
  // ASSERT_EQ leaves only this helper at the first wrong pixel; the calling test goes on. The
  // comparison is exact, with no tolerance, and want receives destination coordinates.
  for (int y = 0; y < out.rows(); ++y)
    for (int x = 0; x < out.cols(); ++x)
      ASSERT_EQ(pixel(out, x, y),
                region.contains(iVector2(x, y)) ? want(x, y) : pixel(before, x, y))
          << x << "," << y;
}

TEST(Arithmetic, ConstantsInPlace)
{
  const Image<GRAY_32F> original = randomFloat(9, 7, 1);
  // Columns 2 to 6 and rows 1 to 4 of the 9 x 7 image, which leaves untouched pixels on all four
  // sides to catch a write outside the region.
  const iRect2D roi(2, 1, 5, 4);
  // 1.375 is 11/8, which float holds exactly, so the constant itself brings in no rounding.
  const float c = 1.375f;
  struct Case
  {
    const char* name;
    std::function<void(Image<GRAY_32F>&)> run;
    std::function<float(float)> want;
  } cases[] = {
      {"mulC", [&](Image<GRAY_32F>& i) { arithmetic::mulC(c, i, roi, 0); },
       [&](float v) { return v * c; }},
      {"addC", [&](Image<GRAY_32F>& i) { arithmetic::addC(c, i, roi, 0); },
       [&](float v) { return v + c; }},
      {"subC", [&](Image<GRAY_32F>& i) { arithmetic::subC(c, i, roi, 0); },
       [&](float v) { return v - c; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts again from the original values, so one operation's result does not feed the
    // next.
    Image<GRAY_32F> image(original);
    k.run(image);
    expectRegion(image, original, roi, [&](int x, int y) { return k.want(pixel(original, x, y)); });
  }
}

TEST(Arithmetic, ConstantsFromASourceBlock)
{
  const Image<GRAY_32F> src = randomFloat(9, 7, 2);
  const Image<GRAY_32F> original = randomFloat(6, 6, 3);
  // The 5 x 5 block at (4, 2) ends exactly at the last column and row of src, 8 and 6. Destination
  // pixel (1, 0) takes src (4, 2), and (5, 4) takes src (8, 6). One column further right is
  // refused below.
  const iVector2 pos(4, 2);
  const iRect2D dst_roi(1, 0, 5, 5);
  Image<GRAY_32F> dst(original);
  arithmetic::mulC(src, pos, -2.5f, dst, dst_roi, 0);
  expectRegion(dst, original, dst_roi,
               [&](int x, int y) { return pixel(src, x - 1 + 4, y + 2) * -2.5f; });
  ops::create::copyImageBase(original, dst);
  arithmetic::addC(src, pos, 0.1f, dst, dst_roi, 0);
  expectRegion(dst, original, dst_roi,
               [&](int x, int y) { return pixel(src, x - 1 + 4, y + 2) + 0.1f; });
  // The source block is the destination region's size at src_pos: here it leaves src.
  EXPECT_EQ(
      failureOf([&] { arithmetic::addC(src, iVector2(5, 2), 0.1f, dst, dst_roi, 0); }).message,
      preconditionText("roi.isInside(image.rect())"));
}

TEST(Arithmetic, ScaleFactorMustBeZeroAndNothingChanges)
{
  const Image<GRAY_32F> original = randomFloat(5, 5, 4);
  Image<GRAY_32F> image(original);
  const iRect2D roi(0, 0, 5, 5);
  // The calls cover both the in-place and the source-block forms, with positive and negative
  // factors, and all work on the same image.
  const std::function<void()> calls[] = {
      [&] { arithmetic::mulC(2.0f, image, roi, 1); },
      [&] { arithmetic::addC(2.0f, image, roi, -1); },
      [&] { arithmetic::subC(2.0f, image, roi, 3); },
      [&] { arithmetic::mulC(original, iVector2(0, 0), 2.0f, image, roi, 1); },
      [&] { arithmetic::addC(original, iVector2(0, 0), 2.0f, image, roi, 1); },
  };
  for (const auto& call : calls)
    EXPECT_EQ(failureOf(call).message, preconditionText("scale_factor==0"));
  // The default rectangle holds no pixel, so every pixel is compared with the original and the
  // lambda's 0 is not used.
  expectRegion(image, original, iRect2D(), [](int, int) { return 0.0f; });
}

TEST(Arithmetic, AddAndSubtractImages)
{
  const Image<GRAY_32F> src = randomFloat(8, 8, 5);
  const Image<GRAY_32F> original = randomFloat(6, 5, 6);
  const iVector2 pos(3, 1);
  const iRect2D roi(1, 2, 4, 3);
  Image<GRAY_32F> image(original);
  arithmetic::add(src, pos, image, roi);
  expectRegion(image, original, roi, [&](int x, int y) {
    // Subtracts the region's corner and adds the source position: (1, 2) takes src (3, 1), and the
    // last pixel, (4, 4), takes src (6, 3).
    return pixel(original, x, y) + pixel(src, x - 1 + 3, y - 2 + 1);
  });
  ops::create::copyImageBase(original, image);
  arithmetic::sub(src, pos, image, roi);
  // src_dst - src, not the other way round.
  expectRegion(image, original, roi, [&](int x, int y) {
    return pixel(original, x, y) - pixel(src, x - 1 + 3, y - 2 + 1);
  });

  // The rule names the region's size, so a region of width 0 breaks it too, as the last check
  // shows: an empty region is refused, not skipped.
  const char* const source_rule = "src.rect().contains( Rect( src_pos, src_dst_roi.size()))";
  // Both regions wrong: the source's rule is reported first.
  EXPECT_EQ(
      failureOf([&] { arithmetic::sub(src, iVector2(6, 0), image, iRect2D(3, 0, 4, 3)); }).message,
      preconditionText(source_rule));
  // The source block, columns 3 to 6 and rows 1 to 3, fits into src here, so the destination's
  // rule is the one reported: columns 3 to 6 do not fit a width of 6.
  EXPECT_EQ(failureOf([&] { arithmetic::add(src, pos, image, iRect2D(3, 0, 4, 3)); }).message,
            preconditionText("src_dst.rect().contains(src_dst_roi)"));
  EXPECT_EQ(failureOf([&] { arithmetic::add(src, pos, image, iRect2D(0, 0, 0, 3)); }).message,
            preconditionText(source_rule));
}

} // namespace arithmetic_test
