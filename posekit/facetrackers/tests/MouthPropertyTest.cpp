/*
 * Checks the mouth property code, from lip points to region sums, on data small enough to work out
 * by hand. computeParabolas turns eight inner lip points into four curves, and
 * evaluateMouthProperty then adds up two images over the pixels between the wide pair and between
 * the narrow pair. The scalar and SSE2 row kernels are compared with one another directly on
 * random rows. The last test breaks the conditions on image size, region and point count and
 * compares the full failure texts.
 */
#include "posekit/facetrackers/MouthProperty.h"
#include "posekit/facetrackers/detail/MouthPropertyKernels.h"

#include "FatalTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <utility>

namespace mouth_property_test {

using FaceTrackerPack::MouthPropertySums;
using FaceTrackerPack::Parabola;
using FloatImage = ov::image::Image<ov::image::GRAY_32F>;
using ov::vector::dVector2;
using posekit::test::fatalOf;

// The callback gets the column first, then the row. Rows are addressed one at a time through
// rowPointer, so nothing here assumes that they follow one another without padding.
FloatImage filled(int cols, int rows, const std::function<float(int, int)>& value)
{
  FloatImage image(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      reinterpret_cast<float*>(image.rowPointer(y))[x] = value(x, y);
  return image;
}

// The points run round the lip: a corner at index 0 (column 20), the upper points 1 to 3, the
// other corner at index 4 (column 54), then the lower points 5 to 7 coming back. Upper and lower
// points share one row, so the mouth is closed and the height of the bands comes from the margins
// alone.
std::vector<dVector2> flatInnerLip(double row)
{
  return {{20, row}, {28, row}, {37, row}, {46, row}, {54, row}, {46, row}, {37, row}, {28, row}};
}

TEST(MouthParabolas, FlatInnerLipGivesBandsOfFiveAndTenPixelsNearTheMiddle)
{
  Parabola uw, un, ln, lw;
  FaceTrackerPack::computeParabolas(std::vector<dVector2>(8), flatInnerLip(30), uw, un, ln, lw);
  // With the lip on row 30, the narrow pair passes 5 rows above and below it (25 and 35) and the
  // wide pair 10 rows (20 and 40).
  EXPECT_NEAR(un(37), 25.0f, 1e-3);
  EXPECT_NEAR(ln(37), 35.0f, 1e-3);
  EXPECT_NEAR(uw(37), 20.0f, 1e-3);
  EXPECT_NEAR(lw(37), 40.0f, 1e-3);
  // They close at the corners widened by 5 and 15 pixels.
  EXPECT_NEAR(un(15), 30.0f, 1e-3);
  EXPECT_NEAR(ln(59), 30.0f, 1e-3);
  EXPECT_NEAR(uw(5), 30.0f, 1e-3);
  EXPECT_NEAR(lw(69), 30.0f, 1e-3);
  // The upper parabolas open downwards in the image (rows grow downwards).
  EXPECT_GT(uw.a, 0.0f);
  EXPECT_LT(lw.a, 0.0f);

  // Corner 0 on the right, as the mouth image has it: the margins still widen the mouth.
  std::vector<dVector2> mirrored = flatInnerLip(30);
  std::swap(mirrored[0], mirrored[4]);
  Parabola muw, mun, mln, mlw;
  FaceTrackerPack::computeParabolas(std::vector<dVector2>(8), mirrored, muw, mun, mln, mlw);
  for (const auto& [a, b] : {std::pair{uw, muw}, std::pair{un, mun}, std::pair{ln, mln}, std::pair{lw, mlw}}) {
    // Compared without a tolerance: giving the corners in the other order must not change even the
    // rounding of a coefficient.
    EXPECT_EQ(a.a, b.a);
    EXPECT_EQ(a.b, b.b);
    EXPECT_EQ(a.c, b.c);
  }
}

TEST(MouthProperty, RegionSumsMatchAHandCountAndPixelsOnAParabolaBelongToNeither)
{
  const FloatImage b = filled(40, 30, [](int x, int y) { return float(x + 100 * y); });
  const FloatImage g = filled(40, 30, [](int x, int y) { return float(2 * x + y); });
  // Constant parabolas: rows 10 and 20 (A), 12 and 15 (B) lie on them.
  const Parabola uw{0, 0, 10}, un{0, 0, 12}, ln{0, 0, 15}, lw{0, 0, 20};
  // Columns 3 to 11 and rows 5 to 24: the region cuts both bands at the sides but holds their full
  // height.
  const ov::geom::iRect2D roi(3, 5, 9, 20);
  const MouthPropertySums s = FaceTrackerPack::evaluateMouthProperty(b, g, uw, un, ln, lw, roi);
  double ba = 0, bb = 0, ga = 0, gb = 0;
  int na = 0, nb = 0;
  for (int y = 5; y < 25; ++y)
    for (int x = 3; x < 12; ++x) {
      if (y > 10 && y < 20) {
        ba += x + 100 * y;
        ga += 2 * x + y;
        ++na;
      }
      if (y > 12 && y < 15) {
        bb += x + 100 * y;
        gb += 2 * x + y;
        ++nb;
      }
    }
  // A covers rows 11 to 19, which is 9 rows of 9 columns or 81 pixels; B covers rows 13 and 14,
  // which is 18 pixels. B's pixels count towards A as well.
  EXPECT_EQ(s.countA, 9 * 9);
  EXPECT_EQ(s.countB, 2 * 9);
  EXPECT_EQ(s.countA, na);
  EXPECT_EQ(s.countB, nb);
  // The sums are whole numbers below 2^24 (the largest is 81 * 1507 = 122067), so float holds them
  // exactly and no tolerance is needed.
  EXPECT_EQ(s.brightnessA, float(ba));
  EXPECT_EQ(s.brightnessB, float(bb));
  EXPECT_EQ(s.gradientA, float(ga));
  EXPECT_EQ(s.gradientB, float(gb));
}

TEST(MouthProperty, FlatInnerLipRegionsAtTheMiddleColumn)
{
  Parabola uw, un, ln, lw;
  FaceTrackerPack::computeParabolas(std::vector<dVector2>(8), flatInnerLip(30), uw, un, ln, lw);
  const FloatImage ones = filled(75, 60, [](int, int) { return 1.0f; });
  const MouthPropertySums s =
      FaceTrackerPack::evaluateMouthProperty(ones, ones, uw, un, ln, lw, ov::geom::iRect2D(37, 0, 1, 60));
  // Rows 21 to 39 lie strictly inside the wide pair, 26 to 34 inside the narrow one (the
  // boundary rows 20, 25, 35 and 40 are within rounding of the parabolas).
  EXPECT_NEAR(s.countA, 19, 1);
  EXPECT_NEAR(s.countB, 9, 1);
  // With the value 1 in each pixel the sum must equal the count, whichever way the boundary rows
  // fall.
  EXPECT_EQ(s.brightnessA, float(s.countA));
}

TEST(MouthPropertyKernels, Sse2AndScalarAgreeBitForBit)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  std::vector<float> b(80), g(80);
  for (std::size_t i = 0; i < b.size(); ++i) {
    b[i] = value(random);
    g[i] = value(random) * 0.37f;
  }
  const FaceTrackerPack::detail::RowParabolas p{{0.01f, -0.7f, 30.0f}, {0.02f, -1.1f, 31.0f},
                                                {-0.02f, 1.3f, 20.0f}, {-0.013f, 0.9f, 25.0f}};
  // Every start (aligned or not) and width (even, odd, shorter than the head).
  for (int start = 0; start < 4; ++start)
    for (int cols = 1; cols <= 41; ++cols)
      for (const float y : {18.0f, 25.0f, 31.0f}) {
        FaceTrackerPack::detail::PartialSums scalar, sse2;
        // The start moves the pointers and is also passed as the first column, so the parabolas
        // are evaluated at the column the data came from. The furthest index read is 3 + 41 - 1 =
        // 43, inside the 80 values.
        FaceTrackerPack::detail::accumulateRowScalar(b.data() + start, g.data() + start, start, cols, y, p, scalar);
        FaceTrackerPack::detail::accumulateRowSse2(b.data() + start, g.data() + start, start, cols, y, p, sse2);
        // Float sums depend on the order of addition, so equal bytes ask for more than equal
        // totals. The comparison also tells 0 from -0 and takes in any padding of PartialSums.
        EXPECT_EQ(std::memcmp(&scalar, &sse2, sizeof scalar), 0) << "start " << start << " cols " << cols << " y " << y;
      }
}

TEST(MouthProperty, PreconditionsFailWithTheirTexts)
{
  const FloatImage small = filled(10, 10, [](int, int) { return 0.0f; });
  const FloatImage other = filled(10, 11, [](int, int) { return 0.0f; });
  const Parabola flat;
  const std::vector<dVector2> eight(8), seven(7);
  Parabola a, b, c, d;
  struct Case
  {
    std::function<void()> call;
    const char* message;
  };
  // The second call's region ends at column 5 + 6 = 11, past the 10 columns, while its rows fit.
  // The texts quote the checked expressions, so renaming a parameter in the tested functions
  // changes them.
  const Case cases[] = {
      {[&] { FaceTrackerPack::evaluateMouthProperty(small, other, flat, flat, flat, flat, ov::geom::iRect2D(0, 0, 2, 2)); },
       "Precondition failure: brightness_img.size()==gradient_img.size()"},
      {[&] { FaceTrackerPack::evaluateMouthProperty(small, small, flat, flat, flat, flat, ov::geom::iRect2D(5, 5, 6, 2)); },
       "Precondition failure: roi.isInside(brightness_img.rect())"},
      {[&] { FaceTrackerPack::computeParabolas(seven, eight, a, b, c, d); },
       "Precondition failure: outer_lip.size() == 8"},
      {[&] { FaceTrackerPack::computeParabolas(eight, seven, a, b, c, d); },
       "Precondition failure: inner_lip.size() == 8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fatalOf(c.call).message, c.message);
}

} // namespace mouth_property_test
