/*
 * Checks the image-level integral operations against plain references computed in 64-bit integers
 * or doubles. Sources, mostly random 8-bit images, go through sqrIntegral; its two tables are
 * compared element by element with exact sums, or handed on to variance, whose output is compared
 * with a variance taken straight from the source pixels. The tables carry a leading row and column
 * of zeros, so an integral pixel lies one to the right of and below its source pixel, and the
 * index offsets in the helpers follow from that. Refusal tests compare the failure text, and
 * several also check that the destination kept its size.
 */
#include "posekit/image/ops/Integral.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace integral_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::pixel;
using posekit::test::preconditionText;
using posekit::test::randomGray;
using posekit::test::setPixel;
namespace integral = ov::image::ops::integral;

// Exact bordered sums (or sums of squares) in 64 bits.
std::vector<std::vector<std::int64_t>> borderedSums(const Image<GRAY_8U>& src, bool squares)
{
  // Row 0 and column 0 stay zero, so the recurrence below needs no special case at the edges.
  std::vector<std::vector<std::int64_t>> t(src.rows() + 1,
                                           std::vector<std::int64_t>(src.cols() + 1, 0));
  for (int y = 0; y < src.rows(); ++y)
    for (int x = 0; x < src.cols(); ++x) {
      const std::int64_t v = pixel(src, x, y);
      // The entries above and to the left both contain the one diagonally before, which is
      // therefore taken off once. For source rows 1 2 and 3 4 the last entry is 3 + 4 - 1 + 4 =
      // 10.
      t[y + 1][x + 1] = t[y][x + 1] + t[y + 1][x] - t[y][x] + (squares ? v * v : v);
    }
  return t;
}

// The downcast is unchecked, so C must be the image's real code. A double holds 32-bit integers
// and floats exactly, so comparing through it loses nothing.
template <ImageCode C> double at(const ImageBase& image, int x, int y)
{
  return static_cast<const Image<C>&>(image).pixelAt(x, y).get();
}

// Every element against the exact sums, as the code stores them: 32-bit integers as the low
// 32 bits, floats and doubles as one rounding of the exact value.
template <ImageCode I, ImageCode Q>
void expectBorderedIntegrals(const Image<GRAY_8U>& src, const Image<I>& sum, const Image<Q>& sq)
{
  const auto s = borderedSums(src, false);
  const auto q = borderedSums(src, true);
  // The sizes come first because the loops below index the tables by the source's size. A failed
  // ASSERT leaves just this helper, not the calling test.
  ASSERT_EQ(sum.size(), iVector2(src.cols() + 1, src.rows() + 1));
  ASSERT_EQ(sq.size(), sum.size());
  // Going through unsigned keeps the low 32 bits: an exact sum of 2^31 + 5 is expected as
  // -2147483643. The plain double case is exact too, as the largest sum a 640 x 480 source can
  // reach, 19975680000, is far below 2^53.
  auto stored = [](std::int64_t exact, ImageCode code) {
    if (code == GRAY_32S)
      return double(static_cast<std::int32_t>(static_cast<std::uint32_t>(exact)));
    if (code == GRAY_32F)
      return double(static_cast<float>(exact));
    return double(exact);
  };
  for (int y = 0; y <= src.rows(); ++y)
    for (int x = 0; x <= src.cols(); ++x) {
      ASSERT_EQ(at<I>(sum, x, y), stored(s[y][x], I)) << x << "," << y;
      ASSERT_EQ(at<Q>(sq, x, y), stored(q[y][x], Q)) << x << "," << y;
    }
}

template <ImageCode I, ImageCode Q> void checkPair(const Image<GRAY_8U>& src)
{
  // Both destinations start out empty, so sqrIntegral has to size them itself.
  Image<I> sum;
  Image<Q> sq;
  integral::sqrIntegral(src, sum, sq);
  expectBorderedIntegrals(src, sum, sq);
  // Source pixel (0, 0) is integral pixel (1, 1), in both.
  for (const ImageBase* table :
       {static_cast<const ImageBase*>(&sum), static_cast<const ImageBase*>(&sq)}) {
    // Maps the source's pixel origin out through the source's chain and back in through the
    // table's, which exposes the one-pixel shift of the border whatever transforms the source
    // already has.
    const dVector2 p =
        table->transformChain().p_from_l(src.transformChain().l_from_p(dVector2(0.0, 0.0)));
    EXPECT_NEAR(p.x(), 1.0, 1e-12);
    EXPECT_NEAR(p.y(), 1.0, 1e-12);
  }
}

TEST(SqrIntegral, TheThreePairsOnACameraImage)
{
  Image<GRAY_8U> src = randomGray(640, 480, 17);
  // With a transform appended, checkPair's coordinate test also shows that the tables take over
  // the source's chain rather than starting from a fresh one.
  src.appendTransform(coords::HomographyTransform(dVector2(0.5, 0.5), dVector2(3.0, 1.0)), false);
  {
    SCOPED_TRACE("32S 32S");
    checkPair<GRAY_32S, GRAY_32S>(src);
  }
  {
    SCOPED_TRACE("32S 64F");
    checkPair<GRAY_32S, GRAY_64F>(src);
  }
  {
    SCOPED_TRACE("32F 64F");
    checkPair<GRAY_32F, GRAY_64F>(src);
  }
}

TEST(SqrIntegral, OddSizes)
{
  // Widths on both sides of the vector blocks of 16 pixels.
  for (const iVector2& size :
       {iVector2(1, 1), iVector2(15, 2), iVector2(16, 3), iVector2(17, 5), iVector2(50, 1)}) {
    SCOPED_TRACE(testing::PrintToString(size));
    const Image<GRAY_8U> src = randomGray(size.x(), size.y(), 3);
    checkPair<GRAY_32S, GRAY_32S>(src);
    checkPair<GRAY_32S, GRAY_64F>(src);
    checkPair<GRAY_32F, GRAY_64F>(src);
  }
}

TEST(SqrIntegral, UnsupportedCodesChangeNothing)
{
  const Image<GRAY_16U> wide(iVector2(4, 4));
  const Image<GRAY_8U> src(iVector2(4, 4));
  // The destinations are 2 x 2 whereas a 4 x 4 source would need 5 x 5, so a resize made before
  // the code check would show up at the end.
  Image<GRAY_32S> sum(iVector2(2, 2));
  Image<GRAY_32S> sq32(iVector2(2, 2));
  Image<GRAY_32F> fsum(iVector2(2, 2));
  Image<GRAY_64F> sq64(iVector2(2, 2));
  Image<GRAY_16U> other(iVector2(2, 2));
  const auto source = failureOf([&] { integral::sqrIntegral(wide, sum, sq64); });
  EXPECT_EQ(source.code, 1201);
  EXPECT_EQ(source.message, "Image error: integral image not implemented for that imagecode");
  const std::string pair_text =
      "Image error: squared integral image not implemented for that imagecode";
  EXPECT_EQ(failureOf([&] { integral::sqrIntegral(src, fsum, sq32); }).message, pair_text);
  // Here the first destination is refused: a double table is accepted for the squares but not for
  // the plain sums.
  EXPECT_EQ(failureOf([&] { integral::sqrIntegral(src, sq64, sq64); }).message, pair_text);
  EXPECT_EQ(failureOf([&] { integral::sqrIntegral(src, sum, other); }).message, pair_text);
  for (const ImageBase* image :
       {static_cast<const ImageBase*>(&sum), static_cast<const ImageBase*>(&sq32),
        static_cast<const ImageBase*>(&fsum), static_cast<const ImageBase*>(&sq64)})
    EXPECT_EQ(image->size(), iVector2(2, 2));
}

TEST(SqrIntegral, WrappedSquaredSumsStillGiveExactWindows)
{
  // 65025 * 160000 squared sum: far beyond 32 bits at the far corner.
  Image<GRAY_8U> src(iVector2(400, 400));
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x)
      setPixel(src, x, y, 255);
  Image<GRAY_32S> sum;
  Image<GRAY_32S> sq;
  integral::sqrIntegral(src, sum, sq);
  // The exact total is 10404000000; taking off 2^32 twice leaves 1814065408, the value expected in
  // the table.
  EXPECT_EQ(pixel(sq, 400, 400), static_cast<std::int32_t>(static_cast<std::uint32_t>(
                                     std::uint64_t{65025} * 160000 % (std::uint64_t{1} << 32))));
  // Corner differences taken modulo 2^32 are exact as long as the window's own sum fits in an int.
  // The largest window here, 181 x 181, sums to 2130284025, just under 2^31. The second window
  // ends at the table's last row and column.
  for (const iRect2D& window :
       {iRect2D(1, 1, 100, 100), iRect2D(301, 250, 100, 151), iRect2D(200, 5, 181, 181)})
    EXPECT_EQ(integral::sumIntegral(sq, window), 65025 * window.cols() * window.rows()) << window;
}

// Unlike sqrIntegral, integral gives a destination of the source's size with no zero border: each
// element includes its own pixel.
TEST(Integral, InclusiveSums)
{
  Image<GRAY_8U> one(iVector2(1, 1));
  setPixel(one, 0, 0, 201);
  Image<GRAY_32S> dst;
  integral::integral(one, dst);
  EXPECT_EQ(dst.size(), iVector2(1, 1));
  EXPECT_EQ(pixel(dst, 0, 0), 201);

  Image<GRAY_8U> ones(iVector2(6, 1));
  for (int x = 0; x < 6; ++x)
    setPixel(ones, x, 0, 1);
  // The same destination goes from 1 x 1 to 6 x 1 and later to 11 x 7, so each call must resize it
  // and leave nothing of the previous sums.
  integral::integral(ones, dst);
  for (int x = 0; x < 6; ++x)
    EXPECT_EQ(pixel(dst, x, 0), x + 1);

  Image<GRAY_8U> src = randomGray(11, 7, 5);
  src.appendTransform(coords::HomographyTransform(dVector2(2.0, 2.0), dVector2(0.0, 0.0)), false);
  integral::integral(src, dst);
  // Without a border there is no pixel shift, so the chain is expected to equal the source's as it
  // is.
  EXPECT_TRUE(dst.transformChain() == src.transformChain());
  const auto t = borderedSums(src, false);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 11; ++x)
      ASSERT_EQ(pixel(dst, x, y), t[y + 1][x + 1]) << x << "," << y;
  // The window of integral pixels (1..2, 1..2) sums those source pixels.
  EXPECT_EQ(integral::sumIntegral(dst, iRect2D(1, 1, 2, 2)),
            pixel(src, 1, 1) + pixel(src, 2, 1) + pixel(src, 1, 2) + pixel(src, 2, 2));
}

TEST(Integral, EmptySourceGivesEmptyDestination)
{
  for (const iVector2& size : {iVector2(0, 0), iVector2(5, 0), iVector2(0, 3)}) {
    Image<GRAY_8U> src(size);
    src.appendTransform(coords::HomographyTransform(dVector2(2.0, 2.0), dVector2(0.0, 0.0)), false);
    // Starting from 4 x 4 shows that the empty size is really applied, including the dimension
    // that is not zero, as in 5 x 0. The chain must be copied even though there are no pixels to
    // sum.
    Image<GRAY_32S> dst(iVector2(4, 4));
    integral::integral(src, dst);
    EXPECT_EQ(dst.size(), size);
    EXPECT_TRUE(dst.transformChain() == src.transformChain());
  }
}

TEST(SumIntegral, CornerRuleWrapsAndChecks)
{
  // The corners of a window far down a large image: the true values pass 2^31, so three of
  // them are stored wrapped, yet the window's own sum is small.
  Image<GRAY_32S> im(iVector2(3, 3));
  // The window (1, 1, 2, 2) takes its corners at columns and rows 0 and 2, one before its start
  // and at its last pixel. Modulo 2^32 the sum is 1287 - 100 - 200 - 10 = 977, since the four 2^31
  // terms cancel.
  setPixel(im, 0, 0, std::numeric_limits<std::int32_t>::max() - 9);    // 2^31 - 10
  setPixel(im, 2, 0, std::numeric_limits<std::int32_t>::min() + 100);  // 2^31 + 100
  setPixel(im, 0, 2, std::numeric_limits<std::int32_t>::min() + 200);  // 2^31 + 200
  setPixel(im, 2, 2, std::numeric_limits<std::int32_t>::min() + 1287); // 2^31 + 1287
  EXPECT_EQ(integral::sumIntegral(im, iRect2D(1, 1, 2, 2)), 977);

  // The first rectangle runs one column past the 3 x 3 image and the second is empty; both fail
  // the containment check. The last two lie inside the image, but their corners would fall in
  // column or row -1.
  struct Case
  {
    iRect2D r;
    const char* failure;
  } cases[] = {
      {iRect2D(1, 1, 3, 2), "im.rect().contains(r)"},
      {iRect2D(1, 1, 0, 2), "im.rect().contains(r)"},
      {iRect2D(0, 1, 2, 2), "r.x() > 0"},
      {iRect2D(1, 0, 2, 2), "r.y() > 0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] { integral::sumIntegral(im, c.r); }).message,
              preconditionText(c.failure));
}

// The variance of the w x h source pixels whose window has top-left integral pixel (x, y),
// in double; bound: the few float roundings of the mean square that the stored form takes.
struct Reference
{
  double variance;
  double bound;
};
// Needs x and y of at least 1, because integral pixel (1, 1) stands for source pixel (0, 0).
Reference referenceVariance(const Image<GRAY_8U>& src, int x, int y, int w, int h)
{
  double s = 0.0;
  double q = 0.0;
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) {
      const double p = pixel(src, x - 1 + u, y - 1 + v);
      s += p;
      q += p * p;
    }
  const double n = double(w) * h;
  // Mean of the squares less the square of the mean: for pixels 0 and 2 that is 2 - 1 = 1.
  return {q / n - (s / n) * (s / n), 8.0 * std::ldexp(q / n, -24) + 1e-6};
}

// The plain sums stay 32-bit integers; the parameter picks the type of the squared table and with
// it the variance variant under test.
template <ImageCode Q> struct Tables
{
  explicit Tables(const Image<GRAY_8U>& src) { integral::sqrIntegral(src, sum, sq); }
  Image<GRAY_32S> sum;
  Image<Q> sq;
};

// Runs variance over roi, whose extent counts window positions rather than pixels, and compares
// each position with the reference.
template <ImageCode Q>
void checkVariance(const Image<GRAY_8U>& src, const iRect2D& roi, int w, int h)
{
  const Tables<Q> t(src);
  Image<GRAY_32F> dst(iVector2(2, 2));
  // The destination gets a chain of its own because variance is expected to resize it yet leave
  // that chain alone, where integral would overwrite it with the source's.
  dst.appendTransform(coords::HomographyTransform(dVector2(2.0, 2.0), dVector2(0.0, 0.0)), false);
  const coords::ImageTransformChain chain = dst.transformChain();
  integral::variance(t.sum, t.sq, roi, iVector2(w, h), dst);
  ASSERT_EQ(dst.size(), iVector2(roi.cols() + 1, roi.rows() + 1));
  EXPECT_TRUE(dst.transformChain() == chain);
  for (int i = 0; i <= roi.rows(); ++i)
    for (int j = 0; j <= roi.cols(); ++j) {
      // The output has one extra row and column in front, which must be zero and correspond to no
      // window.
      if (i == 0 || j == 0) {
        ASSERT_EQ(pixel(dst, j, i), 0.0f) << j << "," << i;
        continue;
      }
      // Destination pixel (1, 1) belongs to the roi's origin. For a roi at (3, 2) its window
      // starts at integral pixel (3, 2), which is source pixel (2, 1).
      const Reference r = referenceVariance(src, roi.x() + j - 1, roi.y() + i - 1, w, h);
      ASSERT_NEAR(pixel(dst, j, i), r.variance, r.bound) << j << "," << i;
    }
}

TEST(Variance, AgreesWithDoubleReference)
{
  const Image<GRAY_8U> src = randomGray(64, 48, 23);
  // A 24 x 24 window fits a 64 x 48 image at 64 - 24 + 1 = 41 by 48 - 24 + 1 = 25 positions. The 1
  // x 1 window has a true variance of zero everywhere, so what is left there is pure rounding.
  struct Case
  {
    iRect2D roi;
    int w;
    int h;
  } cases[] = {
      {iRect2D(1, 1, 41, 25), 24, 24}, // the largest region, to the last row and column
      {iRect2D(3, 2, 30, 20), 5, 7},
      {iRect2D(6, 9, 13, 1), 8, 3},
      {iRect2D(1, 1, 64, 48), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.roi << " window " << c.w << "x" << c.h);
    checkVariance<GRAY_32S>(src, c.roi, c.w, c.h);
    checkVariance<GRAY_64F>(src, c.roi, c.w, c.h);
  }
}

TEST(Variance, AccessRectangleReachesExactlyTheLastCorner)
{
  Image<GRAY_8U> src = randomGray(30, 20, 29);
  // The last source pixel lies only in the last window, which must see it.
  setPixel(src, 29, 19, 255);
  const Tables<GRAY_32S> t(src);
  const int w = 7;
  const int h = 5;
  // The table is 31 x 21, so the roi below is 24 x 16 positions. The last window starts at
  // integral pixel (24, 16), source pixel (23, 15), and ends at source pixel (29, 19), the one set
  // above.
  const int W = t.sum.cols();
  const int H = t.sum.rows();
  Image<GRAY_32F> dst;
  integral::variance(t.sum, t.sq, iRect2D(1, 1, W - w, H - h), iVector2(w, h), dst);
  ASSERT_EQ(dst.size(), iVector2(W - w + 1, H - h + 1));
  const Reference last = referenceVariance(src, W - w, H - h, w, h);
  EXPECT_NEAR(pixel(dst, W - w, H - h), last.variance, last.bound);

  dst.resize(iVector2(3, 3));
  const std::string outside = preconditionText("integral_image.rect().contains(access_roi)");
  // The first two regions are one position too wide or too high; the other two start in column or
  // row 0, where the corner before the window would lie outside the table.
  for (const iRect2D& roi : {iRect2D(1, 1, W - w + 1, H - h), iRect2D(1, 1, W - w, H - h + 1),
                             iRect2D(0, 1, 3, 3), iRect2D(1, 0, 3, 3)}) {
    EXPECT_EQ(failureOf([&] { integral::variance(t.sum, t.sq, roi, iVector2(w, h), dst); }).message,
              outside)
        << roi;
    // An unchanged size shows that the region is checked before the destination is resized.
    EXPECT_EQ(dst.size(), iVector2(3, 3));
  }
}

TEST(Variance, WindowLimitOfTheThirtyTwoBitSquaredTable)
{
  // One pixel more than the 182 x 181 window in each direction leaves exactly 2 x 2 window
  // positions.
  const Image<GRAY_8U> src = randomGray(183, 182, 31);
  const Tables<GRAY_32S> t32(src);
  const Tables<GRAY_64F> t64(src);
  Image<GRAY_32F> dst;
  // 182 * 181 = 32942 pixels > 32768: squared window sums could pass 2^31.
  EXPECT_EQ(failureOf([&] {
              integral::variance(t32.sum, t32.sq, iRect2D(1, 1, 2, 2), iVector2(182, 181), dst);
            }).message,
            preconditionText("size[0]*size[1]*256*256<=pow(2.0,31.0)"));
  EXPECT_EQ(dst.size(), iVector2(0, 0));
  // The same window is accepted with the double table, which is not bound by the 32-bit limit.
  integral::variance(t64.sum, t64.sq, iRect2D(1, 1, 2, 2), iVector2(182, 181), dst);
  EXPECT_EQ(dst.size(), iVector2(3, 3));
  // Position (2, 2) is the last window and ends at the source's last pixel, so the sums compared
  // here are about as large as the test can make them.
  const Reference r = referenceVariance(src, 2, 2, 182, 181);
  EXPECT_NEAR(pixel(dst, 2, 2), r.variance, r.bound);
  // 181 x 181 = 32761 pixels is within it.
  integral::variance(t32.sum, t32.sq, iRect2D(1, 1, 2, 2), iVector2(181, 181), dst);
  EXPECT_EQ(dst.size(), iVector2(3, 3));
}

TEST(Variance, ConstantImagesGiveZeroOrTinyValues)
{
  for (int value : {0, 1, 77, 254, 255}) {
    SCOPED_TRACE(value);
    // Equal lower and upper limits make the random image constant.
    const Image<GRAY_8U> src = randomGray(50, 40, 1, value, value);
    const Tables<GRAY_32S> t(src);
    Image<GRAY_32F> dst;
    for (const iVector2& window : {iVector2(24, 24), iVector2(7, 3), iVector2(13, 11)}) {
      integral::variance(t.sum, t.sq, iRect2D(1, 1, 50 - window.x(), 40 - window.y()), window, dst);
      // Starts at 1 to skip the zero border. The bound shrinks with the value: for 255 it is about
      // 0.031, for 0 it is zero and the result must be exactly zero.
      for (int i = 1; i < dst.rows(); ++i)
        for (int j = 1; j < dst.cols(); ++j)
          ASSERT_LE(std::fabs(pixel(dst, j, i)), 8.0 * std::ldexp(double(value) * value, -24))
              << j << "," << i;
    }
  }
}

TEST(Variance, ReusedDestinationGetsItsBorderZeroedAndOneFillEvent)
{
  const Tables<GRAY_64F> t(randomGray(20, 20, 4));
  // Already the size the call needs, 8 + 1 by 6 + 1, and filled with 99 so that an element left
  // unwritten can be recognised.
  Image<GRAY_32F> dst(iVector2(9, 7));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      setPixel(dst, x, y, 99.0f);
  // Created after the tables and the fill, so that the events recorded come from the variance call
  // alone.
  posekit::test::EventRecorder events;
  integral::variance(t.sum, t.sq, iRect2D(2, 3, 8, 6), iVector2(4, 4), dst);
  ASSERT_EQ(events.kinds(), std::vector<int>{8});
  // The event's two extra values are the destination's width and height.
  EXPECT_EQ(events.events()[0].extra1, 9);
  EXPECT_EQ(events.events()[0].extra2, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      if (x == 0 || y == 0) {
        ASSERT_EQ(pixel(dst, x, y), 0.0f) << x << "," << y;
      } else {
        ASSERT_NE(pixel(dst, x, y), 99.0f) << x << "," << y;
      }
}

TEST(Variance, ChecksInOrder)
{
  // The tables are 21 x 21 and 11 x 11. The region and window of the first call fit both, so the
  // size mismatch is the sole reason for its failure.
  const Tables<GRAY_32S> big(randomGray(20, 20, 2));
  const Tables<GRAY_32S> small(randomGray(10, 10, 3));
  Image<GRAY_32F> dst(iVector2(3, 3));
  EXPECT_EQ(failureOf([&] {
              integral::variance(big.sum, small.sq, iRect2D(1, 1, 2, 2), iVector2(3, 3), dst);
            }).message,
            preconditionText("integral_image.size()==integral_image_squared.size()"));
  EXPECT_EQ(failureOf([&] {
              integral::variance(big.sum, big.sq, iRect2D(1, 1, 2, 2), iVector2(0, 3), dst);
            }).message,
            preconditionText("size[0] > 0 && size[1] > 0"));
  // A negative window could pass the access check and read left of it.
  EXPECT_EQ(failureOf([&] {
              integral::variance(big.sum, big.sq, iRect2D(1, 1, 5, 5), iVector2(-2, 3), dst);
            }).message,
            preconditionText("size[0] > 0 && size[1] > 0"));
  EXPECT_EQ(dst.size(), iVector2(3, 3));
}

} // namespace integral_test
