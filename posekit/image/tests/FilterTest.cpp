/*
 * Checks the separable row and column filters, the maximum filter, the 3 x 3 erosion and the copy
 * with a replicated border against results worked out pixel by pixel in the tests. The Separable
 * adapter lets one set of cases run along rows and along columns. Images get known, stale or
 * random content first, so that pixels an operation should leave alone, or should overwrite with
 * zero, can be told apart. Refusals are compared by message or code: broken preconditions quote
 * the failed condition, while errors from the primitives carry code 1202 and a status text.
 */
#include "posekit/image/ops/CopyReplicateBorder.h"
#include "posekit/image/ops/Filter.h"
#include "posekit/image/ops/Morph.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace filter_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::fVector;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::fillRandom;
using posekit::test::pixel;
using posekit::test::preconditionText;
using posekit::test::randomGray;
using posekit::test::setPixel;
namespace filter = ov::image::ops::filter;

// fVector is sized first and then filled, so an empty list would give a vector of length zero.
fVector kernelOf(std::initializer_list<float> k)
{
  fVector v(static_cast<unsigned>(k.size()));
  std::copy(k.begin(), k.end(), v.begin());
  return v;
}

template <ImageCode C> void fillWith(Image<C>& image, double value)
{
  for (int y = 0; y < image.rows(); ++y)
    for (int x = 0; x < image.cols(); ++x)
      setPixel(image, x, y, value);
}

std::string sizeErrorText()
{
  // The text is put together from the status itself, so a change in the status wording does not
  // break the tests.
  return "IPP function call failed: " +
         detail::statusText(primitives::kStatusSizeError).toStdString();
}

// The row and column filters of one pixel type, with the coordinate they run along, so that
// one table covers both axes.
template <ImageCode C> struct Separable
{
  bool along_rows;
  void run(const Image<C>& src, const fVector& k, Image<C>& dst) const
  {
    along_rows ? filter::filterRow(src, k, dst) : filter::filterColumn(src, k, dst);
  }
  // Pixel (along, across) with along the filtered axis.
  static iVector2 at(bool rows, int along, int across)
  {
    // The same swap serves sizes and positions, which is why the tests also call size() to find
    // the pixel they set.
    return rows ? iVector2(along, across) : iVector2(across, along);
  }
  iVector2 size(int along, int across) const { return at(along_rows, along, across); }
  auto get(const Image<C>& image, int along, int across) const
  {
    const iVector2 p = at(along_rows, along, across);
    return pixel(image, p.x(), p.y());
  }
};

// A filter writes only where the whole kernel fits and sets the rest to zero. With source and
// kernel all ones, each written pixel equals n.
TEST(SeparableFilter, BandOfFullPlacementsAndZeroElsewhere)
{
  struct Case
  {
    int n;
    int first; // the written band along the axis of 10 pixels
    // first is (n - 1) / 2 rounded down and last is first + 10 - n. For n 4 that is 1 and 7, seven
    // placements; for n 10 a single one is left, at 4.
    int last;
  } cases[] = {{1, 0, 9}, {3, 1, 8}, {4, 1, 7}, {5, 2, 7}, {10, 4, 4}};
  for (bool along_rows : {true, false}) {
    const Separable<GRAY_32F> f{along_rows};
    Image<GRAY_32F> src(f.size(10, 3));
    fillWith(src, 1.0);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "rows " << along_rows << " n " << c.n);
      fVector k(static_cast<unsigned>(c.n));
      k.fill(1.0f);
      // Memory of the same size is kept by the resize: stale values must not survive.
      Image<GRAY_32F> dst(f.size(10, 3));
      fillWith(dst, 99.0);
      f.run(src, k, dst);
      ASSERT_EQ(dst.size(), src.size());
      for (int along = 0; along < 10; ++along)
        for (int across = 0; across < 3; ++across)
          ASSERT_EQ(f.get(dst, along, across),
                    along >= c.first && along <= c.last ? float(c.n) : 0.0f)
              << along << "," << across;
    }
  }
}

// The first coefficient meets the pixel furthest along the axis, as in a convolution. The powers
// of ten keep each coefficient visible in the sum, and all values are whole numbers small enough
// for float to hold exactly, so exact comparison works.
TEST(SeparableFilter, KernelAppliedReversed)
{
  const fVector k = kernelOf({1.0f, 10.0f, 100.0f, 1000.0f}); // n 4, f 1
  for (bool along_rows : {true, false}) {
    SCOPED_TRACE(along_rows ? "row" : "column");
    const Separable<GRAY_32F> f{along_rows};
    Image<GRAY_32F> src(f.size(9, 2));
    for (int along = 0; along < 9; ++along)
      for (int across = 0; across < 2; ++across) {
        const iVector2 p = f.size(along, across);
        setPixel(src, p.x(), p.y(), along + 1 + across * 20);
      }
    // The extra transform makes src's chain differ from that of a new image, so the comparison
    // shows that the filter passes it on.
    src.appendTransform(coords::HomographyTransform(dVector2(2.0, 2.0), dVector2(0.0, 0.0)), false);
    Image<GRAY_32F> dst;
    f.run(src, k, dst);
    EXPECT_TRUE(dst.transformChain() == src.transformChain());
    // Only the six full placements, 1 to 6, are compared. Coefficient i meets source position c +
    // 2 - i, so for c = 1 the positions run from 3 down to 0.
    for (int c = 1; c <= 9 - 4 + 1; ++c)
      for (int across = 0; across < 2; ++across) {
        float want = 0.0f;
        for (int i = 0; i < 4; ++i)
          want += k[i] * f.get(src, c - 1 + 4 - 1 - i, across);
        ASSERT_EQ(f.get(dst, c, across), want) << c;
      }
    // Column 1 draws on columns 0..3 with the last coefficient on column 0.
    EXPECT_EQ(f.get(dst, 1, 0), 1000.0f * 1 + 100.0f * 2 + 10.0f * 3 + 1.0f * 4);
  }
}

// Results are rounded to the nearest integer, with halves going to the even one, and then limited
// to 0 to 255. 0.5 * 5 = 2.5 gives 2, 0.5 * 7 = 3.5 gives 4, and 2 * 128 = 256 gives 255. In the
// second case the last pixel is 0 because a kernel of two no longer fits there.
TEST(SeparableFilter, EightBitRoundsToEvenAndSaturates)
{
  struct Case
  {
    fVector kernel;
    std::vector<int> src;
    std::vector<int> want;
  } cases[] = {
      {kernelOf({0.5f}), {1, 2, 3, 5, 7}, {0, 1, 2, 2, 4}},            // halves to even
      {kernelOf({0.25f, 0.25f}), {1, 2, 3, 3, 255}, {1, 1, 2, 64, 0}}, // n 2, f 0: 64.5 to 64
      {kernelOf({-1.0f}), {0, 1, 200, 255, 9}, {0, 0, 0, 0, 0}},
      {kernelOf({2.0f}), {0, 127, 128, 200, 255}, {0, 254, 255, 255, 255}},
  };
  for (bool along_rows : {true, false}) {
    const Separable<GRAY_8U> f{along_rows};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "rows " << along_rows << " first " << c.kernel[0]);
      Image<GRAY_8U> src(f.size(5, 1));
      for (int i = 0; i < 5; ++i) {
        const iVector2 p = f.size(i, 0);
        setPixel(src, p.x(), p.y(), c.src[i]);
      }
      Image<GRAY_8U> dst;
      f.run(src, c.kernel, dst);
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(int(f.get(dst, i, 0)), c.want[i]) << i;
    }
  }
}

// Eleven coefficients exceed the 10 columns and five exceed the 4 rows, whereas five fit a row, so
// that the in-place call fails for its aliasing alone.
TEST(SeparableFilter, Refusals)
{
  Image<GRAY_32F> src(iVector2(10, 4));
  Image<GRAY_8U> gray(iVector2(10, 4));
  Image<GRAY_32F> dst;
  fVector eleven(11);
  eleven.fill(1.0f);
  fVector five(5);
  five.fill(1.0f);
  EXPECT_EQ(failureOf([&] { filter::filterRow(src, eleven, dst); }).message,
            preconditionText("image.cols() >= kernel.size()"));
  EXPECT_EQ(failureOf([&] { filter::filterColumn(src, five, dst); }).message,
            preconditionText("image.rows() >= kernel.size()"));
  EXPECT_EQ(failureOf([&] { filter::filterRow(src, five, src); }).message,
            preconditionText("&image != &dst"));
  EXPECT_EQ(failureOf([&] { filter::filterColumn(gray, kernelOf({1.0f}), gray); }).message,
            preconditionText("&image != &dst"));
  // dst still has no size, so the refusals above came before the resize.
  EXPECT_EQ(dst.size(), iVector2(0, 0));
  // An empty kernel passes the length check, since 0 is never more than the columns, and is turned
  // down with a status error instead.
  const auto empty = failureOf([&] { filter::filterRow(src, fVector(), dst); });
  EXPECT_EQ(empty.code, 1202);
  EXPECT_EQ(empty.message, "IPP function call failed: " +
                               detail::statusText(primitives::kStatusBadArgument).toStdString());
}

// The mask's corner lies at the source pixel minus the anchor. dst (3, 4) matches src (2, 1), so
// its mask covers columns 0 to 2 and rows 0 to 1, which just touches the image's corner. Pixels
// outside dst_roi must stay as they were.
TEST(FilterMax, MaximumOverTheMaskFromPositionMinusAnchor)
{
  const Image<GRAY_8U> src = randomGray(12, 9, 5);
  Image<GRAY_8U> dst = randomGray(10, 10, 6);
  const Image<GRAY_8U> before(dst);
  const iVector2 mask(3, 2);
  const iVector2 anchor(2, 1);
  const iRect2D src_roi(2, 1, 6, 5);
  const iRect2D dst_roi(3, 4, 6, 5);
  filter::filterMax(src, src_roi, mask, anchor, dst, dst_roi);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      if (!dst_roi.contains(iVector2(x, y))) {
        ASSERT_EQ(pixel(dst, x, y), pixel(before, x, y));
        continue;
      }
      const int sx = x - dst_roi.x() + src_roi.x() - anchor.x();
      const int sy = y - dst_roi.y() + src_roi.y() - anchor.y();
      // 0 is the lowest 8-bit value, so it can start the maximum.
      int want = 0;
      for (int v = 0; v < mask.y(); ++v)
        for (int u = 0; u < mask.x(); ++u)
          want = std::max(want, int(pixel(src, sx + u, sy + v)));
      ASSERT_EQ(int(pixel(dst, x, y)), want) << x << "," << y;
    }
}

TEST(FilterMax, ChecksInOrder)
{
  const Image<GRAY_8U> src(iVector2(10, 10));
  Image<GRAY_8U> dst(iVector2(5, 5));
  const iVector2 m(3, 3);
  // Each case breaks one rule and keeps the others, so the message identifies the check. The read
  // rectangle starts at the region minus the anchor and is larger by the mask minus one: in the
  // second case it covers 5 to 9, inside the 10 pixels, while the region itself reaches 10.
  struct Case
  {
    iRect2D src_roi;
    iVector2 anchor;
    iRect2D dst_roi;
    const char* failure;
  } cases[] = {
      // The read rectangle starts at (-1, -1).
      {iRect2D(0, 0, 4, 4), iVector2(1, 1), iRect2D(0, 0, 4, 4), "rect.isInside(src.rect())"},
      // The read rectangle lies inside although the region does not.
      {iRect2D(8, 8, 3, 3), iVector2(3, 3), iRect2D(0, 0, 3, 3), "src_roi.isInside(src.rect())"},
      {iRect2D(1, 1, 4, 4), iVector2(1, 1), iRect2D(2, 2, 4, 4), "dst_roi.isInside(dst.rect())"},
      {iRect2D(1, 1, 4, 4), iVector2(1, 1), iRect2D(0, 0, 4, 3),
       "src_roi.size() == dst_roi.size()"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        failureOf([&] { filter::filterMax(src, c.src_roi, m, c.anchor, dst, c.dst_roi); }).message,
        preconditionText(c.failure));
  // A mask of width 0 passes the region checks and fails with a status error.
  EXPECT_EQ(failureOf([&] {
              filter::filterMax(src, iRect2D(1, 1, 4, 4), iVector2(0, 1), iVector2(0, 0), dst,
                                iRect2D(0, 0, 4, 4));
            }).code,
            1202);
}

// The filter works in place, but each minimum must come from the values before the call. Using
// pixels already eroded would spread a low value further than one pixel. The outermost rows and
// columns keep their content.
TEST(Erode3x3, MinimumOfTheOriginalNeighbourhoodInsideTheBorder)
{
  Image<GRAY_32F> small(iVector2(3, 3));
  fillRandom(small, 8, 10, 90);
  // The 3 lies below the random range of 10 to 90, so the centre, the only pixel with a full
  // neighbourhood, must become 3.
  setPixel(small, 0, 2, 3);
  const Image<GRAY_32F> small_before(small);
  ops::morph::erode3x3(small);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(pixel(small, x, y), x == 1 && y == 1 ? 3.0f : pixel(small_before, x, y));

  Image<GRAY_32F> image(iVector2(7, 6));
  fillRandom(image, 9, -50, 50);
  const Image<GRAY_32F> before(image);
  ops::morph::erode3x3(image);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) {
      float want = pixel(before, x, y);
      if (x > 0 && y > 0 && x < 6 && y < 5)
        for (int v = -1; v <= 1; ++v)
          for (int u = -1; u <= 1; ++u)
            want = std::min(want, pixel(before, x + u, y + v));
      ASSERT_EQ(pixel(image, x, y), want) << x << "," << y;
    }
}

// Each size has at least one side below 3, so no pixel has a full neighbourhood. The image must
// keep its 4s, and for 0 x 0 only the error is checked.
TEST(Erode3x3, SmallerThanThreeByThreeIsRefusedUntouched)
{
  for (const iVector2& size : {iVector2(2, 5), iVector2(5, 2), iVector2(0, 0), iVector2(1, 1)}) {
    SCOPED_TRACE(testing::PrintToString(size));
    Image<GRAY_32F> image(size);
    fillWith(image, 4.0);
    const auto f = failureOf([&] { ops::morph::erode3x3(image); });
    EXPECT_EQ(f.code, 1202);
    EXPECT_EQ(f.message, sizeErrorText());
    for (int y = 0; y < size.y(); ++y)
      for (int x = 0; x < size.x(); ++x)
        ASSERT_EQ(pixel(image, x, y), 4.0f);
  }
}

TEST(CopyReplicateBorder, CopyAtTheOffsetWithRepeatedEdges)
{
  Image<GRAY_32F> src(iVector2(6, 5));
  fillRandom(src, 10, 0, 1000);
  Image<GRAY_32F> dst(iVector2(10, 8));
  fillWith(dst, -1.0);
  // The 3 x 2 block lands at dst (3, 3), two columns and one row into the region. What is left of
  // the 7 x 5 region, two columns on the right and two rows below, is filled from the block's
  // edges too.
  const iRect2D src_roi(2, 1, 3, 2);
  const iRect2D dst_roi(1, 2, 7, 5);
  const int top = 1;
  const int left = 2;
  ops::create::copyReplicateBorder(src, src_roi, top, left, dst, dst_roi);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      if (!dst_roi.contains(iVector2(x, y))) {
        ASSERT_EQ(pixel(dst, x, y), -1.0f);
        continue;
      }
      // Clamping happens inside the source region, not the image: dst (7, 6) gives 4 and 3,
      // limited to 2 and 1, and so reads src (4, 2) although src has a column 5.
      const int sx = std::clamp(x - dst_roi.x() - left, 0, src_roi.cols() - 1) + src_roi.x();
      const int sy = std::clamp(y - dst_roi.y() - top, 0, src_roi.rows() - 1) + src_roi.y();
      ASSERT_EQ(pixel(dst, x, y), pixel(src, sx, sy)) << x << "," << y;
    }
  EXPECT_EQ(dst.size(), iVector2(10, 8));
}

TEST(CopyReplicateBorder, Refusals)
{
  const Image<GRAY_32F> src(iVector2(6, 5));
  Image<GRAY_32F> dst(iVector2(10, 8));
  EXPECT_EQ(failureOf([&] {
              ops::create::copyReplicateBorder(src, iRect2D(4, 0, 3, 2), 0, 0, dst, dst.rect());
            }).message,
            preconditionText("src_roi.isInside(src.rect())"));
  EXPECT_EQ(failureOf([&] {
              ops::create::copyReplicateBorder(src, src.rect(), 0, 0, dst, iRect2D(0, 0, 11, 8));
            }).message,
            preconditionText("dst_roi.isInside(dst.rect())"));
  // The copy at (left, top) would not fit the destination region; a negative border.
  for (const auto& [top, left] : {std::pair{0, 5}, std::pair{4, 0}, std::pair{-1, 0}})
    EXPECT_EQ(failureOf([&] {
                ops::create::copyReplicateBorder(src, src.rect(), top, left, dst,
                                                 iRect2D(0, 0, 10, 8));
              }).message,
              sizeErrorText());
}

} // namespace filter_test
