/*
 * Tests absDiff on small synthetic grey images, in the form that takes regions and in the one that
 * takes whole images. Sources are built from a formula of x and y, so each expected byte can be
 * worked out by hand or recomputed beside the check. Destinations are prefilled with a known byte
 * where a test must show which pixels were left alone. Refused calls are checked by the text of
 * the precondition that failed, which also pins the order of the checks.
 */
#include "posekit/facedetection/AbsDiff.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace abs_diff_test {

using ov::geom::iRect2D;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::iVector2;
using ov_ks_fsv2::image::ops::arithmetic::absDiff;
using ov::facedetection::test::preconditionOf;
using ov::facedetection::test::preconditionFailed;

// Values are cut to a byte, so a formula that leaves 0 to 255 would wrap and no longer match the
// expectations computed in int.
Image<GRAY_8U> image(int cols, int rows, const std::function<int(int, int)>& value)
{
  Image<GRAY_8U> img(iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      img.pixelAt(x, y).set(static_cast<std::uint8_t>(value(x, y)));
  return img;
}

int pixel(const Image<GRAY_8U>& img, int x, int y) { return img.pixelAt(x, y).get(); }

TEST(AbsDiff, WholeImagesByteByByte)
{
  // Every pair of byte values once: a 256 x 256 grid against its transpose.
  const Image<GRAY_8U> a = image(256, 256, [](int x, int) { return x; });
  const Image<GRAY_8U> b = image(256, 256, [](int, int y) { return y; });
  Image<GRAY_8U> d;
  absDiff(a, b, d);
  ASSERT_EQ(d.size(), iVector2(256, 256));
  // Mismatches are counted and checked once, so that a broken kernel gives one failure and not up
  // to 65536.
  int wrong = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      wrong += pixel(d, x, y) != std::abs(x - y);
  EXPECT_EQ(wrong, 0);
  // The largest difference with either sign: 0 − 255 taken modulo 256 would give 1 here.
  EXPECT_EQ(pixel(d, 0, 255), 255);
  EXPECT_EQ(pixel(d, 255, 0), 255);

  // The same image as both sources must give zero, over a destination that still holds the earlier
  // differences; coprime steps sample varied columns and rows.
  absDiff(a, a, d);
  for (int y = 0; y < 256; y += 17)
    for (int x = 0; x < 256; x += 13)
      ASSERT_EQ(pixel(d, x, y), 0);
}

// Regions at different places compare shifted pixels; the rest of dst keeps its bytes.
TEST(AbsDiff, RegionsAtDifferentPlaces)
{
  const Image<GRAY_8U> a = image(13, 7, [](int x, int y) { return 10 * x + y; });
  const Image<GRAY_8U> b = image(9, 11, [](int x, int y) { return 3 * y + x; });
  Image<GRAY_8U> d = image(10, 10, [](int, int) { return 77; });
  // The three corners differ, so mixing up two offsets shows. d(5, 7) comes from a(4, 2) = 42 and
  // b(1, 6) = 19, giving 23. The destination region ends exactly at the last column and row of the
  // 10 x 10 image.
  const iRect2D ra(4, 2, 5, 3), rb(1, 6, 5, 3), rd(5, 7, 5, 3);
  absDiff(a, ra, b, rb, d, rd);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      if (rd.contains(iVector2(x, y))) {
        const int c = x - rd.x(), r = y - rd.y();
        EXPECT_EQ(pixel(d, x, y),
                  std::abs(pixel(a, ra.x() + c, ra.y() + r) - pixel(b, rb.x() + c, rb.y() + r)));
      } else {
        EXPECT_EQ(pixel(d, x, y), 77);
      }
    }
}

TEST(AbsDiff, InPlaceIntoASource)
{
  Image<GRAY_8U> a = image(6, 4, [](int x, int y) { return 40 * y + x; });
  const Image<GRAY_8U> b = image(6, 4, [](int x, int) { return 200 - x; });
  // The destination is also the first source, so each pixel has to be read before it is
  // overwritten: (0, 0) holds |0 − 200| afterwards.
  absDiff(a, b, a);
  EXPECT_EQ(pixel(a, 0, 0), 200);
  EXPECT_EQ(pixel(a, 5, 3), std::abs(125 - 195));
}

// The preconditions in their order: each row breaks one and keeps the earlier ones.
TEST(AbsDiff, RegionPreconditionsInOrder)
{
  const Image<GRAY_8U> a = image(8, 6, [](int, int) { return 1; });
  const Image<GRAY_8U> b = image(8, 6, [](int, int) { return 2; });
  const iRect2D whole(0, 0, 8, 6);
  // A row may break later conditions as well, which proves the order: the first one has three
  // different sizes, yet the two sources are reported. The row of empty regions shows that a 0 x 0
  // region does not count as contained, even at the origin.
  struct Row
  {
    const char* expression;
    iRect2D r0, r1, rd;
  } rows[] = {
      {"src0_roi.size() == src1_roi.size()", whole, iRect2D(0, 0, 8, 5), iRect2D(0, 0, 4, 4)},
      {"src0_roi.size() == dst_roi.size()", whole, whole, iRect2D(0, 0, 7, 6)},
      {"src0_roi.size() == dst_roi.size()", iRect2D(0, 0, 2, 2), iRect2D(0, 0, 2, 2),
       iRect2D(0, 0, 3, 3)},
      {"src0.rect().contains(src0_roi)", iRect2D(1, 0, 8, 6), iRect2D(1, 0, 8, 6),
       iRect2D(1, 0, 8, 6)},
      {"src0.rect().contains(src0_roi)", iRect2D(0, 1, 8, 6), whole, whole},
      {"src0.rect().contains(src0_roi)", iRect2D(-1, 0, 2, 2), iRect2D(9, 9, 2, 2),
       iRect2D(9, 9, 2, 2)},
      {"src0.rect().contains(src0_roi)", iRect2D(0, 0, 0, 0), iRect2D(0, 0, 0, 0),
       iRect2D(0, 0, 0, 0)},
      {"src1.rect().contains(src1_roi)", iRect2D(0, 0, 2, 2), iRect2D(7, 0, 2, 2),
       iRect2D(9, 9, 2, 2)},
      {"src1.rect().contains(src1_roi)", iRect2D(0, 0, 2, 2), iRect2D(0, 5, 2, 2),
       iRect2D(0, 0, 2, 2)},
      {"dst.rect().contains(dst_roi)", iRect2D(0, 0, 2, 2), iRect2D(0, 0, 2, 2),
       iRect2D(3, 4, 2, 2)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    // Made anew for each row, and at 4 x 5 smaller than the sources, so that the last row's region
    // fits both of them but not this image.
    Image<GRAY_8U> d = image(4, 5, [](int, int) { return 9; });
    EXPECT_EQ(preconditionOf([&] { absDiff(a, r.r0, b, r.r1, d, r.rd); }),
              preconditionFailed(r.expression));
    // A refused call must not have written to the destination.
    EXPECT_EQ(pixel(d, 0, 0), 9);
  }
}

TEST(AbsDiff, WholeImageFormTakesSizeAndChainOfTheFirstSource)
{
  Image<GRAY_8U> a = image(5, 3, [](int x, int) { return 30 * x; });
  // Gives the first source a chain that the second one lacks, so that the comparison below tells
  // whose chain the result took.
  a.setLensParameters(ov::image::coords::LensParameters(100, 100, 2, 1, 0, 0, 5, 3));
  a.appendTransform(ov::image::coords::HomographyTransform(ov::vector::dVector2(0.5, 0.5),
                                                           ov::vector::dVector2(0, 0)),
                    false);
  const Image<GRAY_8U> b = image(5, 3, [](int, int y) { return 7 * y; });

  // Starts at another size on purpose: the call has to bring it to 5 x 3.
  Image<GRAY_8U> d = image(9, 9, [](int, int) { return 1; });
  absDiff(a, b, d);
  EXPECT_EQ(d.size(), a.size());
  EXPECT_TRUE(d.transformChain().equals(a.transformChain()));
  EXPECT_EQ(pixel(d, 4, 2), 120 - 14);

  const Image<GRAY_8U> other = image(5, 4, [](int, int) { return 0; });
  Image<GRAY_8U> untouched = image(2, 2, [](int, int) { return 3; });
  // Sources of unequal size are refused before the destination is resized or written.
  EXPECT_EQ(preconditionOf([&] { absDiff(a, other, untouched); }),
            preconditionFailed("src0.size() == src1.size()"));
  EXPECT_EQ(untouched.size(), iVector2(2, 2));
  EXPECT_EQ(pixel(untouched, 1, 1), 3);

  // Two empty images agree in size and so pass the first check; the call then fails on the
  // containment of the 0 x 0 region, with the same condition as the row of empty regions above.
  const Image<GRAY_8U> empty;
  EXPECT_EQ(preconditionOf([&] { absDiff(empty, empty, untouched); }),
            preconditionFailed("src0.rect().contains(src0_roi)"));
}

} // namespace abs_diff_test
