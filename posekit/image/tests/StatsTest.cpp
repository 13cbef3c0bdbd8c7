/*
 * Compares the region statistics and the normalised correlation with slow double-precision loops
 * that follow the definitions directly. Images come from randomGray with fixed arguments, or are
 * filled pixel by pixel where the answer is known exactly. The reference function gives the
 * expected mean and deviation, while expectMatchesReference calls correlation for each placement
 * of the template and compares the result with the destination image. Calls with bad arguments run
 * inside failureOf and their message is compared with preconditionText, so a test also pins which
 * check fires first. The tests share no image or other state.
 */
#include "posekit/image/ops/Stats.h"

#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace stats_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::pixel;
using posekit::test::preconditionText;
using posekit::test::randomGray;
using posekit::test::setPixel;
namespace stats = ov::image::ops::stats;

struct Moments
{
  double mean;
  double stddev;
};

// Two passes in double: the mean, then the population deviation about it.
Moments reference(const Image<GRAY_8U>& image, const iRect2D& r)
{
  double sum = 0.0;
  for (int y = r.y(); y < r.y() + r.rows(); ++y)
    for (int x = r.x(); x < r.x() + r.cols(); ++x)
      sum += pixel(image, x, y);
  const double n = double(r.cols()) * r.rows();
  const double mean = sum / n;
  double dev = 0.0;
  for (int y = r.y(); y < r.y() + r.rows(); ++y)
    for (int x = r.x(); x < r.x() + r.cols(); ++x)
      dev += (pixel(image, x, y) - mean) * (pixel(image, x, y) - mean);
  // The division is by n, not n - 1, so a single pixel gives a deviation of 0 instead of 0 / 0.
  return {mean, std::sqrt(dev / n)};
}

TEST(Stats, MeanAndStdDevAgainstTwoPassReference)
{
  const Image<GRAY_8U> image = randomGray(23, 17, 7);
  // The whole image, an interior block, the single pixel in the last corner and one full row: a
  // wrong offset or a read past a border would show in at least one of them.
  for (const iRect2D& roi :
       {iRect2D(0, 0, 23, 17), iRect2D(3, 2, 10, 7), iRect2D(22, 16, 1, 1), iRect2D(0, 5, 23, 1)}) {
    SCOPED_TRACE(::testing::PrintToString(roi));
    const Moments want = reference(image, roi);
    EXPECT_NEAR(stats::mean(image, roi), want.mean, 1e-12);
    const auto [mean, stddev] = stats::meanStdDev(image, roi);
    EXPECT_NEAR(mean, want.mean, 1e-12);
    EXPECT_NEAR(stddev, want.stddev, 1e-12);
  }
}

TEST(Stats, DeviationsFromExactSumsOnLargeRegions)
{
  // Sums of a million pixels: a float or a one-pass double form would lose the digits that
  // these exact answers keep, and a constant region could come out as the root of a negative.
  Image<GRAY_8U> image(iVector2(1000, 1000));
  // With every pixel at 255 the squares add up to 65025 * 1,000,000, about 6.5e10, which is past
  // 32 bits, and the deviation must still be exactly 0.
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x)
      setPixel(image, x, y, 255);
  EXPECT_EQ(stats::meanStdDev(image, image.rect()), std::make_pair(255.0, 0.0));
  // With the left half at 0 the mean is 127.5 and each pixel lies 127.5 away from it, so the
  // deviation is 127.5 too.
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 500; ++x)
      setPixel(image, x, y, 0);
  EXPECT_EQ(stats::meanStdDev(image, image.rect()), std::make_pair(127.5, 127.5));
  // Columns 499 and 500 straddle the edge between the halves: 1000 zeros and 1000 values of 255.
  EXPECT_EQ(stats::mean(image, iRect2D(499, 0, 2, 1000)), 127.5);
}

TEST(Stats, MaskedMeanCountsNonZeroMaskPixels)
{
  const Image<GRAY_8U> image = randomGray(12, 9, 3);
  Image<GRAY_8U> mask = randomGray(14, 10, 4, 0, 3); // about a quarter of the pixels are 0
  // The regions have the same size but different origins, so pixel (2, 1) of the image pairs with
  // (4, 3) of the mask. Using one offset for both would select the wrong pixels.
  const iRect2D src_roi(2, 1, 9, 7);
  const iRect2D mask_roi(4, 3, 9, 7);
  double sum = 0.0;
  int count = 0;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      if (pixel(mask, x + 4, y + 3) != 0) {
        sum += pixel(image, x + 2, y + 1);
        ++count;
      }
  // The region has 9 * 7 = 63 pixels. Some must be kept and some masked out, or a masked mean
  // could not be told from a plain one.
  ASSERT_GT(count, 0);
  ASSERT_LT(count, 63);
  EXPECT_NEAR(stats::mean(image, src_roi, mask, mask_roi), sum / count, 1e-12);

  // With no pixel selected there is no count to divide by; the mean is then defined as 0, not NaN.
  for (int y = 0; y < mask.rows(); ++y)
    for (int x = 0; x < mask.cols(); ++x)
      setPixel(mask, x, y, 0);
  EXPECT_EQ(stats::mean(image, src_roi, mask, mask_roi), 0.0);
}

TEST(Stats, MaskedMeanChecksInOrder)
{
  const Image<GRAY_8U> image(iVector2(10, 10));
  const Image<GRAY_8U> mask(iVector2(5, 5));
  // In the first row the source region ends at column 12 of 10 and the mask region at 6 of 5. In
  // the last row both regions fit, and only 4 x 4 against 4 x 3 is left to fail.
  struct Case
  {
    iRect2D src_roi;
    iRect2D mask_roi;
    const char* failure;
  } cases[] = {
      // Each row also breaks the checks after the one it names.
      {iRect2D(8, 0, 4, 4), iRect2D(3, 3, 3, 3), "src_roi.isInside(src.rect())"},
      {iRect2D(0, 0, 4, 4), iRect2D(3, 3, 3, 3), "mask_roi.isInside(mask.rect())"},
      {iRect2D(0, 0, 4, 4), iRect2D(0, 0, 4, 3), "src_roi.size() == mask_roi.size()"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] { stats::mean(image, c.src_roi, mask, c.mask_roi); }).message,
              preconditionText(c.failure));
  // A region without columns is refused by the same check as one that leaves the image, so no mean
  // over zero pixels is attempted.
  EXPECT_EQ(failureOf([&] { stats::mean(image, iRect2D(0, 0, 0, 3)); }).message,
            preconditionText("src_roi.isInside(src.rect())"));
  EXPECT_EQ(failureOf([&] { stats::meanStdDev(image, iRect2D(-1, 0, 3, 3)); }).message,
            preconditionText("src_roi.isInside(src.rect())"));
}

TEST(Stats, RgbMeansInMemoryOrder)
{
  Image<RGB_24U> image(iVector2(6, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      image.pixelAt(x, y).set({std::uint8_t(x), std::uint8_t(100 + y), std::uint8_t(200 + x + y)});
  // The channels hold separate value ranges, so a swapped channel would give a clearly wrong mean.
  // The third is 200 + 2.5 + 1.5 = 204.
  const ov::vector::dVector3 m = stats::mean(image, iRect2D(1, 1, 4, 2));
  EXPECT_EQ(m[0], 2.5);   // x = 1..4
  EXPECT_EQ(m[1], 101.5); // 100 + y, y = 1..2
  EXPECT_EQ(m[2], 204.0); // 200 + x + y
  EXPECT_EQ(failureOf([&] { stats::mean(image, iRect2D(5, 0, 2, 1)); }).message,
            preconditionText("src_roi.isInside(src.rect())"));
}

// Level-normalised correlation in double: means first, then the deviations.
double correlation(const Image<GRAY_8U>& src, int x0, int y0, const Image<GRAY_8U>& tpl,
                   const iRect2D& t)
{
  const double n = double(t.cols()) * t.rows();
  double sm = 0.0;
  double tm = 0.0;
  for (int v = 0; v < t.rows(); ++v)
    for (int u = 0; u < t.cols(); ++u) {
      // x0 and y0 are image coordinates, not offsets into a source region, so the caller adds the
      // region's origin itself.
      sm += pixel(src, x0 + u, y0 + v);
      tm += pixel(tpl, t.x() + u, t.y() + v);
    }
  sm /= n;
  tm /= n;
  double st = 0.0;
  double ss = 0.0;
  double tt = 0.0;
  for (int v = 0; v < t.rows(); ++v)
    for (int u = 0; u < t.cols(); ++u) {
      const double ds = pixel(src, x0 + u, y0 + v) - sm;
      const double dt = pixel(tpl, t.x() + u, t.y() + v) - tm;
      st += ds * dt;
      ss += ds * ds;
      tt += dt * dt;
    }
  // A flat window or template would give 0 / 0 and counts as 0 instead. The exact comparison works
  // because the mean of equal integers has no rounding: 25 * 77 = 1925, and 1925 / 25 is 77 again.
  return ss == 0.0 || tt == 0.0 ? 0.0 : st / std::sqrt(ss * tt);
}

// Each destination pixel is one placement, and w template columns fit into W source columns at W -
// w + 1 positions. The fatal assertions stop at the first wrong pixel, but they leave only this
// helper, not the test that called it.
void expectMatchesReference(const Image<GRAY_8U>& src, const iRect2D& src_roi,
                            const Image<GRAY_8U>& tpl, const iRect2D& tpl_roi,
                            const Image<GRAY_32F>& dst)
{
  ASSERT_EQ(dst.size(),
            iVector2(src_roi.cols() - tpl_roi.cols() + 1, src_roi.rows() - tpl_roi.rows() + 1));
  for (int y = 0; y < dst.rows(); ++y)
    for (int x = 0; x < dst.cols(); ++x)
      ASSERT_NEAR(pixel(dst, x, y),
                  correlation(src, src_roi.x() + x, src_roi.y() + y, tpl, tpl_roi), 1e-6)
          << x << "," << y;
}

TEST(CrossCorrValidNormLevel, DestinationSizeAndChain)
{
  Image<GRAY_8U> src = randomGray(30, 20, 11);
  // A chain that already ends in a homography: the placement offset merges into it.
  src.appendTransform(coords::HomographyTransform(dVector2(2.0, 2.0), dVector2(1.0, 0.0)), false);
  const Image<GRAY_8U> tpl = randomGray(8, 8, 12);
  Image<GRAY_32F> dst;
  // A placement of w columns starting at 3 has its centre at 3 + (w - 1) / 2: 5 for five columns,
  // 4.5 for four. Where the region lies within the template image, (1, 2) in the first row, plays
  // no part.
  struct Case
  {
    iRect2D tpl_roi;
    dVector2 centre; // the source pixel under the template's centre in its first placement
  } cases[] = {
      {iRect2D(1, 2, 5, 5), dVector2(5.0, 6.0)},
      {iRect2D(0, 0, 4, 4), dVector2(4.5, 5.5)},
      {iRect2D(0, 0, 1, 6), dVector2(3.0, 6.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.tpl_roi));
    stats::crossCorrValidNormLevel(src, iRect2D(3, 4, 20, 10), tpl, c.tpl_roi, dst);
    EXPECT_EQ(dst.size(), iVector2(21 - c.tpl_roi.cols(), 11 - c.tpl_roi.rows()));
    EXPECT_EQ(dst.transformChain().chainedTransform2D().size(), 1u);
    // Both chains lead to the same logical point, so destination pixel (0, 0) has to stand for the
    // template's centre and not for its top left corner.
    const dVector2 l = src.transformChain().l_from_p(c.centre);
    const dVector2 p = dst.transformChain().p_from_l(l);
    EXPECT_NEAR(p.x(), 0.0, 1e-12);
    EXPECT_NEAR(p.y(), 0.0, 1e-12);
  }
}

TEST(CrossCorrValidNormLevel, AgreesWithDoubleReference)
{
  const Image<GRAY_8U> src = randomGray(52, 47, 21);
  const Image<GRAY_8U> tpl = randomGray(12, 11, 22);
  Image<GRAY_32F> dst;
  // The rows of the results hold 32, 41, 1, 20 and 16 placements. 41 leaves one over after five
  // blocks of eight, 20 leaves four and 16 leaves none; in the third case the template is as wide
  // as the source region.
  for (const auto& [src_roi, tpl_roi] : {std::pair{iRect2D(5, 3, 40, 40), iRect2D(1, 1, 9, 9)},
                                         std::pair{iRect2D(0, 0, 52, 47), iRect2D(0, 0, 12, 11)},
                                         std::pair{iRect2D(10, 10, 7, 30), iRect2D(2, 0, 7, 3)},
                                         // Blocks of eight placements and the rest, with
                                         // templates one and two pixels wide.
                                         std::pair{iRect2D(3, 2, 20, 12), iRect2D(4, 3, 1, 5)},
                                         std::pair{iRect2D(0, 0, 17, 9), iRect2D(0, 0, 2, 4)}}) {
    SCOPED_TRACE(::testing::PrintToString(src_roi));
    stats::crossCorrValidNormLevel(src, src_roi, tpl, tpl_roi, dst);
    expectMatchesReference(src, src_roi, tpl, tpl_roi, dst);
  }
}

TEST(CrossCorrValidNormLevel, LargeTemplateTakesWideSums)
{
  // Beyond 33025 template pixels the per-placement sums no longer fit 32 bits.
  const Image<GRAY_8U> src = randomGray(206, 174, 31);
  // This region has 200 * 170 = 34000 pixels. At 33025 pixels the largest sum, 33025 * 255 * 255 =
  // 2,147,450,625, still fits a signed 32-bit integer; one pixel more makes it 2,147,515,650,
  // which does not.
  const iRect2D tpl_roi(3, 2, 200, 170);
  Image<GRAY_32F> dst;
  stats::crossCorrValidNormLevel(src, src.rect(), src, tpl_roi, dst);
  expectMatchesReference(src, src.rect(), src, tpl_roi, dst);
  // The template is cut from the source at (3, 2), so this placement compares it with itself.
  EXPECT_FLOAT_EQ(pixel(dst, 3, 2), 1.0f);
}

TEST(CrossCorrValidNormLevel, SelfMatchNegativeAndFlatWindows)
{
  Image<GRAY_8U> src = randomGray(24, 20, 41);
  // A flat block: every placement wholly inside it has no deviation.
  for (int y = 10; y < 20; ++y)
    for (int x = 0; x < 12; ++x)
      setPixel(src, x, y, 77);
  Image<GRAY_8U> tpl(iVector2(5, 5));
  Image<GRAY_8U> negative(iVector2(5, 5));
  for (int v = 0; v < 5; ++v)
    for (int u = 0; u < 5; ++u) {
      // The window at (7, 2) covers rows 2 to 6, clear of the flat block that starts at row 10.
      // Taking 255 - v flips the sign of each deviation and keeps its size, hence the -1 expected
      // below.
      setPixel(tpl, u, v, pixel(src, 7 + u, 2 + v));
      setPixel(negative, u, v, 255 - pixel(src, 7 + u, 2 + v));
    }
  Image<GRAY_32F> dst;
  stats::crossCorrValidNormLevel(src, src.rect(), tpl, tpl.rect(), dst);
  EXPECT_FLOAT_EQ(pixel(dst, 7, 2), 1.0f);
  for (int y = 0; y < dst.rows(); ++y)
    for (int x = 0; x < dst.cols(); ++x) {
      // Holds for every placement without a tolerance: rounding must not carry a result past 1.
      ASSERT_LE(std::fabs(pixel(dst, x, y)), 1.0f) << x << "," << y;
      if (x + 5 <= 12 && y >= 10) {
        ASSERT_EQ(pixel(dst, x, y), 0.0f) << x << "," << y;
      }
    }
  stats::crossCorrValidNormLevel(src, src.rect(), negative, negative.rect(), dst);
  EXPECT_FLOAT_EQ(pixel(dst, 7, 2), -1.0f);

  // A flat template correlates with nothing.
  const Image<GRAY_8U> flat = randomGray(4, 3, 1, 9, 9);
  stats::crossCorrValidNormLevel(src, src.rect(), flat, flat.rect(), dst);
  for (int y = 0; y < dst.rows(); ++y)
    for (int x = 0; x < dst.cols(); ++x)
      ASSERT_EQ(pixel(dst, x, y), 0.0f);
}

TEST(CrossCorrValidNormLevel, ChecksInOrderBeforeTheDestinationChanges)
{
  const Image<GRAY_8U> src(iVector2(30, 20));
  const Image<GRAY_8U> tpl(iVector2(25, 25));
  Image<GRAY_32F> dst(iVector2(3, 3));
  // The 26 columns of the second row exceed both the 25 of the template and the 20 of the source
  // region, which shows that containment is checked before the widths are compared.
  struct Case
  {
    iRect2D src_roi;
    iRect2D tpl_roi;
    const char* failure;
  } cases[] = {
      {iRect2D(3, 4, 28, 10), iRect2D(0, 0, 5, 5), "src_roi.isInside(src.rect())"},
      {iRect2D(3, 4, 20, 10), iRect2D(0, 0, 26, 5), "tpl_roi.isInside(tpl.rect())"},
      {iRect2D(3, 4, 20, 10), iRect2D(0, 0, 21, 5), "tpl_roi.cols() <= src_roi.cols()"},
      {iRect2D(3, 4, 20, 10), iRect2D(0, 0, 5, 11), "tpl_roi.rows() <= src_roi.rows()"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] {
                stats::crossCorrValidNormLevel(src, c.src_roi, tpl, c.tpl_roi, dst);
              }).message,
              preconditionText(c.failure));
  // After four refused calls the destination still has its first size, so the checks run before it
  // is resized.
  EXPECT_EQ(dst.size(), iVector2(3, 3));
}

} // namespace stats_test
