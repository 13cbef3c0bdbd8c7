// The older image operations: which family each check raises and in what order, the lazy
// image creation, the pixel results of the masks, blends, comparisons, statistics and fixed
// filters on small hand-computed images, and the older 16-bit image's extremes.

#include "posekit/image/legacy/ImagePackMinMax.h"
#include "posekit/image/proto/ProtoArithmetic.h"
#include "posekit/image/proto/ProtoCompare.h"
#include "posekit/image/proto/ProtoCreate.h"
#include "posekit/image/proto/ProtoFilter.h"
#include "posekit/image/proto/ProtoGeom.h"
#include "posekit/image/proto/ProtoMorph.h"
#include "posekit/image/proto/ProtoStats.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/tests/GradientTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace proto_operations_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::imageOf;
using posekit::test::olderFailureOf;
using posekit::test::olderPrecondition;
using posekit::test::olderStatusFailure;
using posekit::test::pixel;
using posekit::test::preconditionText;
using posekit::test::setPixel;
namespace oproto = ov::image::ops::proto;

// A uniform image. The tests rely on the fill as a marker: a background such as 77 or 99 that is
// still there after a call shows the operation wrote nothing outside its region.
Image<GRAY_8U> gray(int cols, int rows, int value = 0)
{
  return imageOf<GRAY_8U>(cols, rows, [value](int, int) { return value; });
}

// Copies a region into nested vectors, outer index row and inner index column, so one EXPECT_EQ
// compares the whole region and prints both sides on a mismatch. The region is in image
// coordinates and is not checked here, so it must lie inside the image. A region with no rows
// gives an empty result.
std::vector<std::vector<int>> pixelsOf(const Image<GRAY_8U>& image, const iRect2D& r)
{
  std::vector<std::vector<int>> rows;
  for (int y = r.y(); y < r.y() + r.rows(); ++y) {
    rows.emplace_back();
    for (int x = r.x(); x < r.x() + r.cols(); ++x)
      rows.back().push_back(pixel(image, x, y));
  }
  return rows;
}

// ---- Failure families and their order ----

struct FailureCase
{
  const char* what;
  // The calls in the table capture the test's images by reference, so the images must be declared
  // before the table and outlive the loop that runs it.
  std::function<void()> call;
  bool older; ///< Debug::FatalProgramError, else the newer precondition exception
  // The condition's text exactly as the check spells it, spacing included: "a==b" and "a == b" are
  // different expectations, so reformatting a condition in the operation also changes this string.
  std::string expression;
};

// Each case breaks a rule and names the condition that must be reported. Where two rules are
// broken at once, the expected text fixes which check comes first: in the first minEvery case the
// 9 x 9 region neither fits the 8 x 8 image nor matches the 2 x 2 one, and the size mismatch must
// win.
TEST(ProtoChecks, EachCheckRaisesItsFamilyInOrder)
{
  Image<GRAY_8U> a = gray(8, 8);
  Image<GRAY_8U> b = gray(8, 8);
  Image<GRAY_8U> small = gray(4, 4);
  Image<GRAY_32F> f(iVector2(8, 8));
  // Covers columns and rows 6 to 9 of images that end at 7. It is 4 x 4 like the regions it is
  // paired with, so the sizes agree and containment is what fails.
  const iRect2D outside(6, 6, 4, 4);
  // Four rows of 12 bytes, enough for the 4 x 4 region at step 12, so the channel number is what
  // the call is refused for.
  const std::uint8_t rgb[3 * 4 * 4] = {};
  const std::vector<FailureCase> cases = {
      {"minEvery: sizes before containment (src_roi also outside)",
       [&] { ops::stats::proto::minEvery(a, iRect2D(0, 0, 9, 9), b, iRect2D(0, 0, 2, 2)); }, true,
       "src_roi.size()==srcdst_roi.size()"},
      {"minEvery: src_roi outside",
       [&] { ops::stats::proto::minEvery(a, outside, b, iRect2D(0, 0, 4, 4)); }, true,
       "src.rect().contains(src_roi)"},
      {"minEvery: srcdst_roi outside",
       [&] { ops::stats::proto::minEvery(a, iRect2D(0, 0, 4, 4), b, outside); }, true,
       "srcdst.rect().contains(srcdst_roi)"},
      {"minEvery: float pixels", [&] { ops::stats::proto::minEvery(f, f.rect(), b, b.rect()); },
       true, "src.bitsPerPixel() == 8"},
      {"addWeighted: img0", [&] { ops::arithmetic::proto::addWeighted(small, a, b); }, true,
       "img0.size()==weights.size()"},
      {"addWeighted: img1", [&] { ops::arithmetic::proto::addWeighted(a, b, small); }, true,
       "img1.size()==weights.size()"},
      {"copyRGBChannel: channel 3",
       [&] { ops::create::proto::copyRGBChannel(rgb, 12, 3, small, small.rect()); }, false,
       "channel < 3"},
      {"compareC: src_roi",
       [&] {
         ops::compare::proto::compareC(f, outside, 0.f, oproto::Comparison::less(), a,
                                       iRect2D(0, 0, 4, 4));
       },
       false, "src_roi.isInside(src.rect())"},
      {"compareC: dst_roi",
       [&] {
         ops::compare::proto::compareC(f, iRect2D(0, 0, 4, 4), 0.f, oproto::Comparison::less(), a,
                                       outside);
       },
       false, "dst_roi.isInside(dst.rect())"},
      {"compareC: sizes",
       [&] {
         // Both regions lie inside their images, so the containment checks pass and the size check
         // is reached.
         ops::compare::proto::compareC(f, iRect2D(0, 0, 4, 4), 0.f, oproto::Comparison::less(), a,
                                       iRect2D(0, 0, 3, 4));
       },
       false, "src_roi.size() == dst_roi.size()"},
      {"compareC: 8-bit source",
       [&] {
         // The regions are valid and equal in size, leaving the 8-bit pixel format as the reason
         // for refusal.
         ops::compare::proto::compareC(b, b.rect(), 0.f, oproto::Comparison::less(), a, a.rect());
       },
       false, "src.bitsPerPixel() == 32"},
      {"filterLaplace: mask",
       [&] {
         // The region has at least two pixels of image on each side, room enough even for a 5 x 5
         // mask, so the unknown mask size is what gets refused.
         ops::filter::proto::filterLaplace(a, iRect2D(2, 2, 2, 2), oproto::MaskSize(44), b,
                                           iRect2D(0, 0, 2, 2));
       },
       false,
       "mask_size == ops::proto::MaskSize::mskSize3x3() || mask_size == "
       "ops::proto::MaskSize::mskSize5x5()"},
      {"filterLaplace: 5x5 one pixel from the edge",
       [&] {
         // A 5 x 5 mask reaches two pixels out, so a region starting at column 1 would read column
         // -1. Row 2 is just far enough in.
         ops::filter::proto::filterLaplace(a, iRect2D(1, 2, 2, 2), oproto::MaskSize::mskSize5x5(),
                                           b, iRect2D(0, 0, 2, 2));
       },
       false, "rect.isInside(src.rect())"},
      {"filterLaplace: dst_roi",
       [&] {
         // A 2 x 2 region at (7, 7) would end at column and row 8, one past the last pixel of the
         // 8 x 8 destination.
         ops::filter::proto::filterLaplace(a, iRect2D(2, 2, 2, 2), oproto::MaskSize::mskSize3x3(),
                                           b, iRect2D(7, 7, 2, 2));
       },
       false, "dst_roi.isInside(dst.rect())"},
      {"filterLaplace: sizes",
       [&] {
         ops::filter::proto::filterLaplace(a, iRect2D(2, 2, 2, 2), oproto::MaskSize::mskSize3x3(),
                                           b, iRect2D(0, 0, 3, 2));
       },
       false, "src_roi.size() == dst_roi.size()"},
      {"erode3x3: touching row 0", [&] { ops::morph::proto::erode3x3(a, iRect2D(1, 0, 3, 3)); },
       false, "srcdst_roi.isInside(rect)"},
      {"meanStdDev: src_roi",
       [&] { ops::stats::proto::meanStdDev(a, outside, b, iRect2D(0, 0, 4, 4)); }, false,
       "src_roi.isInside(src.rect())"},
      {"meanStdDev: mask_roi",
       [&] { ops::stats::proto::meanStdDev(a, iRect2D(0, 0, 4, 4), b, outside); }, false,
       "mask_roi.isInside(mask.rect())"},
      {"meanStdDev: sizes",
       [&] { ops::stats::proto::meanStdDev(a, iRect2D(0, 0, 4, 4), b, iRect2D(0, 0, 4, 3)); },
       false, "src_roi.size() == mask_roi.size()"},
      {"filterBox: neighbourhood",
       [&] {
         // With the anchor at (1, 1) the mask reaches one pixel left of and above the region, so a
         // region at the origin needs column and row -1.
         ops::filter::proto::filterBox(a, iRect2D(0, 0, 3, 3), iVector2(3, 3), iVector2(1, 1));
       },
       false, "rect.isInside(srcdst.rect())"},
      {"filterBox: region (the neighbourhood inside)",
       [&] {
         // The neighbourhood starts at the region's corner minus the anchor: -1 - (-1) = 0, and it
         // spans 3 + 3 - 1 = 5 columns, so it fits. The first check passes and the region's own
         // column -1 is caught by the second.
         ops::filter::proto::filterBox(a, iRect2D(-1, 0, 3, 3), iVector2(3, 3), iVector2(-1, 0));
       },
       false, "srcdst_roi.isInside(srcdst.rect())"},
      {"copyMask: src", [&] { ops::create::proto::copyMask(small, a, 0, b); }, false,
       "src.size()==mask.size()"},
      {"copyMask: dst", [&] { ops::create::proto::copyMask(a, b, 0, small); }, false,
       "dst.size()==mask.size()"},
      {"resize: codes",
       [&] { ops::geom::proto::resize(a, a.rect(), f, ops::InterpolationMode::linear()); }, false,
       "image_code == dst_base.imageCode()"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The two families need different helpers: the older one is compared as a whole failure, the
    // newer one by its message alone. A call that raises the wrong family therefore does not
    // match, even with the same condition.
    if (c.older)
      EXPECT_EQ(olderFailureOf(c.call), olderPrecondition(c.expression));
    else
      EXPECT_EQ(failureOf(c.call).message, preconditionText(c.expression.c_str()));
  }
}

// These arguments get past the precondition checks and are turned down by a status code instead,
// which must surface as the older fatal error carrying that status.
TEST(ProtoChecks, RefusedPrimitiveArgumentsAreFatalProgramErrors)
{
  Image<GRAY_8U> a = gray(8, 8);
  Image<GRAY_8U> b = gray(8, 8);
  Image<GRAY_32F> f(iVector2(6, 6));
  Image<GRAY_32F> out;
  // A destination region too small for the source plus the borders.
  EXPECT_EQ(olderFailureOf([&] {
              // One border row on top and one border column on the left make the 4 x 4 source need
              // at least 5 x 5. The destination has 6 rows but 4 columns, so the width falls
              // short.
              ops::create::proto::copyReplicateBorder(a, iRect2D(0, 0, 4, 4), 1, 1, b,
                                                      iRect2D(0, 0, 4, 6));
            }),
            olderStatusFailure(primitives::kStatusSizeError));
  // A border type beyond constant and replicate, and an unknown mask.
  EXPECT_EQ(
      olderFailureOf([&] {
        ops::filter::proto::sobelDx(f, oproto::Border{2, 0.0}, oproto::MaskSize::mskSize3x3(), out);
      }),
      olderStatusFailure(primitives::kStatusBadArgument));
  EXPECT_EQ(olderFailureOf([&] {
              // The same unknown mask that filterLaplace reports as a failed precondition comes
              // back here as a bad-argument status, so the two filters are not interchangeable in
              // how they fail.
              ops::filter::proto::sobelDy(f, oproto::Border{}, oproto::MaskSize(44), out);
            }),
            olderStatusFailure(primitives::kStatusBadArgument));
  // An anchor outside the mask (the neighbourhood still inside the image).
  EXPECT_EQ(olderFailureOf([&] {
              // The anchor (0, -1) moves the neighbourhood down to rows 1 to 4, still inside the 8
              // x 8 image, so the containment checks cannot hide the anchor's refusal.
              ops::filter::proto::filterBox(a, iRect2D(0, 0, 3, 3), iVector2(2, 2),
                                            iVector2(0, -1));
            }),
            olderStatusFailure(primitives::kStatusBadArgument));
}

// ---- createFromLazy and resize ----

TEST(ProtoCreateFromLazy, SharesConvertsAndResizesAsNeeded)
{
  // The value 10 * x + y names its own pixel, since y stays below 10: 75 is column 7, row 5. A
  // shifted or swapped region shows at once in the comparisons below.
  auto source = std::make_shared<Image<GRAY_8U>>(
      imageOf<GRAY_8U>(8, 6, [](int x, int y) { return 10 * x + y; }));

  // Same code, whole rectangle, same size: the caller's image itself.
  const auto same =
      ops::create::proto::createFromLazy({source, source->rect(), GRAY_8U, iVector2(8, 6)});
  // Compares addresses, not pixels: in this case nothing is copied, and caller and result share
  // one image.
  EXPECT_EQ(same.get(), source.get());

  // A smaller size: a new image of that size from the resize.
  const auto smaller =
      ops::create::proto::createFromLazy({source, source->rect(), GRAY_8U, iVector2(4, 3)});
  ASSERT_NE(smaller.get(), source.get());
  EXPECT_EQ(smaller->imageCode(), GRAY_8U);
  EXPECT_EQ(smaller->size(), iVector2(4, 3));
  Image<GRAY_8U> expected(iVector2(4, 3));
  // The expected pixels come from the direct linear resize, so this test fixes the route and the
  // interpolation mode, not the resize's arithmetic.
  ops::geom::resize(*source, source->rect(), expected, ops::InterpolationMode::linear());
  // The result is typed as the base image, and static_cast does no check at run time. The cast is
  // valid because the code was compared with GRAY_8U above.
  const auto& got = static_cast<const Image<GRAY_8U>&>(*smaller);
  EXPECT_EQ(pixelsOf(got, got.rect()), pixelsOf(expected, expected.rect()));

  // A region of the same size as the target is still resized (it is not the whole image).
  const auto part =
      ops::create::proto::createFromLazy({source, iRect2D(2, 1, 4, 3), GRAY_8U, iVector2(4, 3)});
  const auto& part_image = static_cast<const Image<GRAY_8U>&>(*part);
  // At equal sizes the resize reproduces the region exactly, so the result's first pixel is the
  // source's (2, 1), value 21.
  EXPECT_EQ(pixelsOf(part_image, part_image.rect()), pixelsOf(*source, iRect2D(2, 1, 4, 3)));

  // A null image gives null.
  EXPECT_EQ(
      ops::create::proto::createFromLazy({nullptr, iRect2D(0, 0, 4, 4), GRAY_8U, iVector2(4, 4)}),
      nullptr);
}

TEST(ProtoCreateFromLazy, ConvertsAtTheRegionSizeThenResizesOnlyWhenTheSizeDiffers)
{
  auto colour = std::make_shared<Image<BGR_24U>>(iVector2(6, 4));
  // A fixed seed gives irregular but repeatable bytes, so a wrong offset or channel order is
  // unlikely to match by chance, and a failure can be reproduced.
  posekit::test::Lcg lcg(7);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int k = 0; k < 3; ++k)
        colour->rowPointer(y)[3 * x + k] = static_cast<std::uint8_t>(lcg.next());
  const iRect2D roi(1, 1, 4, 2);

  // The target has the region's own 4 x 2 size, so the result must equal the plain conversion with
  // no resize after it.
  const auto converted = ops::create::proto::createFromLazy({colour, roi, GRAY_8U, iVector2(4, 2)});
  // Starts empty and gets its size from the conversion, which makes it the region's 4 x 2 and not
  // the colour image's 6 x 4.
  Image<GRAY_8U> expected;
  ops::convert::convertImageBase(*colour, roi, expected, ops::convert::SCALE);
  ASSERT_EQ(converted->imageCode(), GRAY_8U);
  const auto& c = static_cast<const Image<GRAY_8U>&>(*converted);
  EXPECT_EQ(pixelsOf(c, c.rect()), pixelsOf(expected, expected.rect()));

  const auto resized = ops::create::proto::createFromLazy({colour, roi, GRAY_8U, iVector2(8, 4)});
  Image<GRAY_8U> expected_resized(iVector2(8, 4));
  // Resizes the already converted grey image. The order matters: conversion rounds to 8 bits
  // before interpolation, and resizing the colour first could round some pixels differently.
  ops::geom::resize(expected, expected.rect(), expected_resized, ops::InterpolationMode::linear());
  const auto& r = static_cast<const Image<GRAY_8U>&>(*resized);
  EXPECT_EQ(pixelsOf(r, r.rect()), pixelsOf(expected_resized, expected_resized.rect()));
}

// Region and size would allow sharing the source, so the code alone forces the failure. An
// exception of another type is not caught here and fails the test.
TEST(ProtoCreateFromLazy, UnknownCodeIsNotImplemented)
{
  auto source = std::make_shared<Image<GRAY_8U>>(gray(4, 4));
  try {
    ops::create::proto::createFromLazy(
        {source, source->rect(), static_cast<ImageCode>(77), iVector2(4, 4)});
    FAIL() << "nothing thrown";
  } catch (const ov::exception::NotImplementedException& e) {
    EXPECT_EQ(e.code(), 999);
    EXPECT_EQ(e.message().toStdString(),
              "This feature is not yet implemented: resize not implemented for that imagecode");
  }
}

// ---- Masks, blends, comparisons ----

TEST(ProtoMasks, BoundingRectOfTheNonZeroPixels)
{
  struct Case
  {
    const char* what;
    int cols, rows;
    std::vector<std::pair<int, int>> set;
    iRect2D expected;
  };
  // The expected rectangle is the first set column and row plus counts that include both ends:
  // columns 2 to 18 are 17 wide, and rows 0 to 4 are 5 high. With nothing set, the result is the
  // empty rectangle at the origin.
  const std::vector<Case> cases = {
      {"all zero", 40, 7, {}, iRect2D(0, 0, 0, 0)},
      {"one pixel in the second block", 40, 7, {{17, 3}}, iRect2D(17, 3, 1, 1)},
      {"odd width, last column", 19, 5, {{18, 0}, {2, 4}}, iRect2D(2, 0, 17, 5)},
      {"first pixel", 33, 3, {{0, 0}}, iRect2D(0, 0, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image<GRAY_8U> mask = gray(c.cols, c.rows);
    // Writes 1, the smallest non-zero value, so an implementation that tests against a threshold
    // or looks at the top bit would miss these pixels.
    for (auto [x, y] : c.set)
      setPixel(mask, x, y, 1);
    EXPECT_EQ(ops::stats::proto::maskBoundingRect(mask), c.expected);
  }
  Image<GRAY_8U> no_columns;
  EXPECT_EQ(ops::stats::proto::maskBoundingRect(no_columns), iRect2D(0, 0, 0, 0));
}

// The cases fit (w * a + (256 - w) * b) >> 8. With w = 128 that is (25600 + 12800) >> 8 = 150.
// Since the weight stops at 255, a never gets full weight, while w = 0 gives b exactly.
TEST(ProtoMasks, AddWeightedBlendsByTheWeightByte)
{
  struct Case
  {
    int w, a, b, expected;
  };
  // w = 255 is not a: (255 * 255 + 0) >> 8 = 254.
  const std::vector<Case> cases = {{128, 200, 100, 150},
                                   {0, 200, 100, 100},
                                   {255, 255, 0, 254},
                                   {256 - 1, 0, 255, 0},
                                   {1, 255, 255, 255}};
  // With five cases the images are 21 wide: row 0 holds the cases in columns 0 to 4, row 1 holds
  // them in columns 16 to 20.
  Image<GRAY_8U> img0 = gray(int(cases.size()) + 16, 2);
  Image<GRAY_8U> weights = gray(img0.cols(), 2);
  Image<GRAY_8U> img1 = gray(img0.cols(), 2);
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (int y = 0; y < 2; ++y) {
      // Past the first block too, so both the whole and the partial blocks are seen.
      const int x = int(i) + 16 * y;
      setPixel(weights, x, y, cases[i].w);
      setPixel(img0, x, y, cases[i].a);
      setPixel(img1, x, y, cases[i].b);
    }
  // The blend is written over img1, which is also the second input, so its pixels must be set
  // before the call and are gone after it.
  ops::arithmetic::proto::addWeighted(img0, weights, img1);
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (int y = 0; y < 2; ++y)
      EXPECT_EQ(pixel(img1, int(i) + 16 * y, y), cases[i].expected) << i << ", row " << y;
}

TEST(ProtoMasks, CopyMaskTakesSourceWhereTheMaskHasTheValue)
{
  const Image<GRAY_8U> src = imageOf<GRAY_8U>(21, 3, [](int x, int y) { return 100 + x + y; });
  const Image<GRAY_8U> mask =
      imageOf<GRAY_8U>(21, 3, [](int x, int) { return x % 3 == 0 ? 0 : 7; });
  Image<GRAY_8U> dst = gray(21, 3, 9);
  // The value passed is 0, so pixels are taken where the mask is 0, in every third column, and the
  // places holding 7 keep the destination's 9. This is the reverse of the usual non-zero mask.
  ops::create::proto::copyMask(src, mask, 0, dst);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 21; ++x)
      EXPECT_EQ(pixel(dst, x, y), x % 3 == 0 ? 100 + x + y : 9) << x << ", " << y;
}

TEST(ProtoCompare, EachOperatorGives255WhereItHolds)
{
  // NaN compares false with every one of these operators, so its result must be 0 throughout.
  // Computing "less or equal" as "not greater" would wrongly give 255 there.
  const float values[] = {1.f, 2.f, 3.f, std::nanf("")};
  Image<GRAY_32F> src(iVector2(4, 1));
  for (int x = 0; x < 4; ++x)
    setPixel(src, x, 0, values[x]);
  struct Case
  {
    oproto::Comparison op;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {{oproto::Comparison::less(), {255, 0, 0, 0}},
                                   {oproto::Comparison::lessEq(), {255, 255, 0, 0}},
                                   {oproto::Comparison::eq(), {0, 255, 0, 0}},
                                   {oproto::Comparison::greaterEq(), {0, 255, 255, 0}},
                                   {oproto::Comparison::greater(), {0, 0, 255, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op.value());
    // The destination is larger than the 4 x 1 result region at (1, 1), so the 77s to its left, to
    // its right and above it reveal a write that strays.
    Image<GRAY_8U> dst = gray(6, 2, 77);
    ops::compare::proto::compareC(src, src.rect(), 2.f, c.op, dst, iRect2D(1, 1, 4, 1));
    EXPECT_EQ(pixelsOf(dst, iRect2D(1, 1, 4, 1))[0], c.expected);
    EXPECT_EQ(pixel(dst, 0, 1), 77);
    EXPECT_EQ(pixel(dst, 5, 1), 77);
    EXPECT_EQ(pixel(dst, 1, 0), 77);
  }
}

// ---- Region operations ----

TEST(ProtoRegions, MinEveryCopyChannelReplicateBorderAndMaskedStatistics)
{
  const Image<GRAY_8U> a = imageOf<GRAY_8U>(5, 4, [](int x, int y) { return 10 * x + y; });
  Image<GRAY_8U> b = gray(6, 6, 21);
  // The source region holds 11, 21, 31 and 12, 22, 32. Against a background of 21, just 11 and 12
  // are smaller and get through. The window compared below is one pixel larger on each side, to
  // show the surroundings untouched.
  ops::stats::proto::minEvery(a, iRect2D(1, 1, 3, 2), b, iRect2D(2, 3, 3, 2));
  EXPECT_EQ(
      pixelsOf(b, iRect2D(1, 2, 5, 4)),
      (std::vector<std::vector<int>>{
          {21, 21, 21, 21, 21}, {21, 11, 21, 21, 21}, {21, 12, 21, 21, 21}, {21, 21, 21, 21, 21}}));

  // Two rows of three BGR pixels with a padded step, read from the buffer's start.
  const std::uint8_t buffer[2 * 12] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0,
                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  Image<GRAY_8U> channel = gray(5, 4);
  // Channel 2 is the third byte of each pixel: 3, 6, 9 in the first row. The second row begins at
  // byte 12, not 9, so ignoring the step would pick up the padding zeros.
  ops::create::proto::copyRGBChannel(buffer, 12, 2, channel, iRect2D(2, 1, 3, 2));
  EXPECT_EQ(pixelsOf(channel, iRect2D(1, 1, 4, 2)),
            (std::vector<std::vector<int>>{{0, 3, 6, 9}, {0, 13, 16, 19}}));

  Image<GRAY_8U> bordered = gray(7, 5, 99);
  // The source region is 11, 21 over 12, 22. One row goes on top and two columns on the left; what
  // remains of the 5 x 4 destination, one row and one column, is filled below and on the right.
  // The edge repeated is the region's own: the image has 1 and 31 beside it, and neither may
  // appear.
  ops::create::proto::copyReplicateBorder(a, iRect2D(1, 1, 2, 2), 1, 2, bordered,
                                          iRect2D(1, 1, 5, 4));
  EXPECT_EQ(pixelsOf(bordered, iRect2D(0, 0, 7, 5)),
            (std::vector<std::vector<int>>{{99, 99, 99, 99, 99, 99, 99},
                                           {99, 11, 11, 11, 21, 21, 99},
                                           {99, 11, 11, 11, 21, 21, 99},
                                           {99, 12, 12, 12, 22, 22, 99},
                                           {99, 12, 12, 12, 22, 22, 99}}));

  // Masked: the pixels 1, 3 and 8 (mean 4, population deviation sqrt(26 / 3)).
  const Image<GRAY_8U> values = imageOf<GRAY_8U>(3, 2, [](int x, int y) {
    const int v[2][3] = {{1, 50, 3}, {60, 8, 70}};
    return v[y][x];
  });
  const Image<GRAY_8U> mask = imageOf<GRAY_8U>(4, 2, [](int x, int y) {
    const int m[2][4] = {{0, 5, 0, 1}, {0, 0, 255, 0}};
    return m[y][x];
  });
  // The mask region starts at column 1, so its cells 5, 1 and 255 select the values 1, 3 and 8.
  // Any non-zero cell counts once, whatever its size. The squared deviations are 9 + 1 + 16 = 26,
  // divided by the count 3, not by 2.
  const auto [mean, deviation] =
      ops::stats::proto::meanStdDev(values, values.rect(), mask, iRect2D(1, 0, 3, 2));
  EXPECT_DOUBLE_EQ(mean, 4.0);
  EXPECT_DOUBLE_EQ(deviation, std::sqrt(26.0 / 3.0));
  // With no pixel selected there is nothing to divide by, and the result is defined as a pair of
  // zeros instead of NaN.
  const auto none =
      ops::stats::proto::meanStdDev(values, values.rect(), gray(3, 2), iRect2D(0, 0, 3, 2));
  EXPECT_EQ(none, (std::pair<double, double>(0.0, 0.0)));
}

TEST(ProtoRegions, ErosionAndBoxFilterReadTheOriginalValuesInPlace)
{
  // A dark pixel spreads over its 3 x 3 neighbourhood, also onto pixels after it.
  Image<GRAY_8U> image = gray(6, 5, 50);
  setPixel(image, 2, 2, 5);
  setPixel(image, 4, 3, 9);
  // Pixel (4, 1) shows why the original values must be read: its own neighbourhood is all 50, but
  // (3, 1) to its left has already become 5, and reading that would carry the 5 onwards. Column 5
  // lies outside the region and stays 50, although it touches the 9.
  ops::morph::proto::erode3x3(image, iRect2D(1, 1, 4, 3));
  EXPECT_EQ(pixelsOf(image, image.rect()),
            (std::vector<std::vector<int>>{{50, 50, 50, 50, 50, 50},
                                           {50, 5, 5, 5, 50, 50},
                                           {50, 5, 5, 5, 9, 50},
                                           {50, 5, 5, 5, 9, 50},
                                           {50, 50, 50, 50, 50, 50}}));

  // 3 x 2 mask anchored at (1, 0): mean of the row's three neighbours and those below,
  // rounded half up.
  Image<GRAY_8U> box = imageOf<GRAY_8U>(5, 3, [](int x, int y) { return x + 5 * y; });
  // The neighbourhood, columns 0 to 4 and rows 0 to 2, fills the image exactly. For pixel (1, 0)
  // the sum is 0 + 1 + 2 + 5 + 6 + 7 = 21, and 21 / 6 = 3.5 rounds up to 4.
  ops::filter::proto::filterBox(box, iRect2D(1, 0, 3, 2), iVector2(3, 2), iVector2(1, 0));
  // (x - 1 + x + x + 1) + (same + 15) = 6x + 15 (+ 30y), over 6, half up: x + 3 (+ 5y).
  EXPECT_EQ(
      pixelsOf(box, box.rect()),
      (std::vector<std::vector<int>>{{0, 4, 5, 6, 4}, {5, 9, 10, 11, 9}, {10, 11, 12, 13, 14}}));
  // A 2 x 1 mask: (v + next + 1) / 2.
  Image<GRAY_8U> pair = imageOf<GRAY_8U>(4, 1, [](int x, int) { return x * x; });
  ops::filter::proto::filterBox(pair, iRect2D(0, 0, 3, 1), iVector2(2, 1), iVector2(0, 0));
  // From 0, 1, 4, 9: (0 + 1 + 1) / 2 = 1, (1 + 4 + 1) / 2 = 3 and (4 + 9 + 1) / 2 = 7. The last
  // pixel has no right neighbour, lies outside the region and keeps its 9.
  EXPECT_EQ(pixelsOf(pair, pair.rect()), (std::vector<std::vector<int>>{{1, 3, 7, 9}}));
}

// ---- Fixed kernels ----

float at(const Image<GRAY_32F>& image, int x, int y)
{
  // Callers compare these floats exactly, which works because the expected results are small whole
  // numbers that a float holds without rounding.
  return pixel(image, x, y);
}

TEST(ProtoFilters, SobelOfRampsWithBothBorders)
{
  const Image<GRAY_32F> ramp = imageOf<GRAY_32F>(6, 5, [](int x, int) { return 10 + x; });
  Image<GRAY_32F> dx, dy;
  // The first field picks the border type, 0 for constant and 1 for replicate; the second is the
  // value that a constant border supplies.
  const oproto::Border constant{0, 0.0};
  const oproto::Border replicate{1, 0.0};
  ops::filter::proto::sobelDx(ramp, constant, oproto::MaskSize::mskSize3x3(), dx);
  // The output starts empty and is sized by the filter. The assertion stops the test before the
  // pixel reads below could run past a wrongly sized image.
  ASSERT_EQ(dx.size(), ramp.size());
  // The columns on either side differ by 2, and the row weights 1, 2, 1 add up to 4, giving 8.
  EXPECT_EQ(at(dx, 2, 2), 8.f);  // rightwards growth is positive
  EXPECT_EQ(at(dx, 0, 2), 44.f); // 4 (11 - border 0)
  EXPECT_EQ(at(dx, 0, 0), 33.f); // the top row's outside row is 0 too: 3 * 11
  ops::filter::proto::sobelDx(ramp, replicate, oproto::MaskSize::mskSize3x3(), dx);
  // The replicated pixel left of column 0 is 10 again, so the difference is 11 - 10 = 1, half that
  // of the interior, times 4.
  EXPECT_EQ(at(dx, 0, 0), 4.f);
  EXPECT_EQ(at(dx, 5, 4), 4.f);
  ops::filter::proto::sobelDy(ramp, constant, oproto::MaskSize::mskSize3x3(), dy);
  EXPECT_EQ(at(dy, 2, 2), 0.f);
  EXPECT_EQ(at(dy, 2, 0), 48.f); // 4 (10 + 2) below, 0 above
  // The mirror image of the top row: the zeros are now below and the weighted 48 above, so the
  // sign turns.
  EXPECT_EQ(at(dy, 2, 4), -48.f);
  ops::filter::proto::sobelDy(ramp, replicate, oproto::MaskSize::mskSize3x3(), dy);
  EXPECT_EQ(at(dy, 2, 0), 0.f);

  // Downward growth is positive in y; the 5 x 5 pair: 16 (2 + 2 + 2 + 2) = 128 per unit.
  const Image<GRAY_32F> down = imageOf<GRAY_32F>(7, 7, [](int, int y) { return 3 * y; });
  ops::filter::proto::sobelDy(down, replicate, oproto::MaskSize::mskSize5x5(), dy);
  // The centre of a 7 x 7 image is more than two pixels from each edge, so the border plays no
  // part; the ramp grows by 3 per row.
  EXPECT_EQ(at(dy, 3, 3), 3 * 128.f);
  ops::filter::proto::sobelDx(down, replicate, oproto::MaskSize::mskSize5x5(), dx);
  EXPECT_EQ(at(dx, 3, 3), 0.f);
  // The constant border's value reaches the outside pixels.
  ops::filter::proto::sobelDx(down, oproto::Border{0, 6.0}, oproto::MaskSize::mskSize3x3(), dx);
  // Right of the last column every outside pixel is 6, while the weighted values to the left
  // average 9, the row's own value 3 * 3: 4 * 6 - 4 * 9 = -12.
  EXPECT_EQ(at(dx, 6, 3), 4 * (6.f - 9.f));
}

TEST(ProtoFilters, SobelMagnitudeTakesTheSourcesChain)
{
  Image<GRAY_32F> src = imageOf<GRAY_32F>(5, 5, [](int x, int y) { return 3 * x + 4 * y; });
  // The chain is set on the source before filtering, so that the final check compares against
  // something that had to be carried over to the output.
  posekit::test::giveChain(src);
  Image<GRAY_32F> mag;
  ops::filter::proto::sobelMag(src, oproto::Border{1, 0.0}, oproto::MaskSize::mskSize3x3(), mag);
  // The slopes 3 and 4, times the 3 x 3 factor of 8, give 24 and 32. They form a right triangle
  // with a whole-number root, so the exact comparison holds.
  EXPECT_EQ(at(mag, 2, 2), 40.f); // sqrt(24^2 + 32^2)
  EXPECT_TRUE(mag.transformChain().equals(src.transformChain()));
}

TEST(ProtoFilters, LaplaceOfABrightAndADarkPixel)
{
  const Image<GRAY_8U> bright =
      imageOf<GRAY_8U>(7, 7, [](int x, int y) { return x == 3 && y == 3 ? 10 : 0; });
  const Image<GRAY_8U> dark =
      imageOf<GRAY_8U>(9, 9, [](int x, int y) { return x == 4 && y == 4 ? 0 : 10; });
  // One destination serves all three calls. The first two fill and check its upper left 3 x 3
  // corner, the last one all of it.
  Image<GRAY_8U> dst = gray(5, 5);
  ops::filter::proto::filterLaplace(bright, iRect2D(2, 2, 3, 3), oproto::MaskSize::mskSize3x3(),
                                    dst, iRect2D(0, 0, 3, 3));
  // The centre 8 * 10; its neighbours -10, saturated to 0.
  EXPECT_EQ(pixelsOf(dst, iRect2D(0, 0, 3, 3)),
            (std::vector<std::vector<int>>{{0, 0, 0}, {0, 80, 0}, {0, 0, 0}}));
  // The region plus the two-pixel reach covers the 7 x 7 image exactly. A brightness of 10 keeps
  // the centre at 200, below the 255 limit, so the kernel's weight can be read off the result.
  ops::filter::proto::filterLaplace(bright, iRect2D(2, 2, 3, 3), oproto::MaskSize::mskSize5x5(),
                                    dst, iRect2D(0, 0, 3, 3));
  // 20 * 10 at the centre, 6 * 10 beside it, 0 on the diagonal.
  EXPECT_EQ(pixelsOf(dst, iRect2D(0, 0, 3, 3)),
            (std::vector<std::vector<int>>{{0, 60, 0}, {60, 200, 60}, {0, 60, 0}}));
  // A tap of -1 at the corners gives 10, -3 gives 30 and -4 gives 40. The positive taps 6 and 20
  // would give -60 and -200, which saturate to 0 in the 8-bit destination.
  ops::filter::proto::filterLaplace(dark, iRect2D(2, 2, 5, 5), oproto::MaskSize::mskSize5x5(), dst,
                                    dst.rect());
  // The kernel sums to 0: each pixel is -10 times the tap over the dark pixel.
  EXPECT_EQ(pixelsOf(dst, dst.rect()), (std::vector<std::vector<int>>{{10, 30, 40, 30, 10},
                                                                      {30, 0, 0, 0, 30},
                                                                      {40, 0, 0, 0, 40},
                                                                      {30, 0, 0, 0, 30},
                                                                      {10, 30, 40, 30, 10}}));
}

// ---- The older 16-bit image's extremes ----

TEST(ImagePackMinMax, ExtremesAndTheirFirstPositions)
{
  ImagePack::Image<std::uint16_t> flat(7, 3);
  for (int y = 0; y < 3; ++y)
    std::fill_n(flat.row(y), 7, std::uint16_t{4095});
  // Positions start at (-1, -1), which no pixel has, so a search that leaves them unset on a flat
  // image is noticed.
  ov::vector::iVector2 lo(-1, -1), hi(-1, -1);
  EXPECT_EQ(ImagePack::minmax(flat, lo, hi), (std::pair<std::uint16_t, std::uint16_t>(4095, 4095)));
  // All pixels tie here, so both positions must be the first one; a search that also moved on
  // equal values would end at (6, 2).
  EXPECT_EQ(lo, ov::vector::iVector2(0, 0));
  EXPECT_EQ(hi, ov::vector::iVector2(0, 0));

  // A view with a padded step; two minima and two maxima, the first in raster order kept.
  std::vector<std::uint16_t> pixels = {5, 9, 2, 0, 9, 1, //
                                       2, 9, 3, 0, 1, 1};
  // The step of 12 is in bytes: six 16-bit samples per row, of which three belong to the image.
  // The padding holds a 0, lower than the true minimum 2, so reading into it would change the
  // result.
  const auto view = ImagePack::Image<std::uint16_t>::view(pixels.data(), 3, 2, 12);
  EXPECT_EQ(ImagePack::minmax(view, lo, hi), (std::pair<std::uint16_t, std::uint16_t>(2, 9)));
  // The value 2 is at (2, 0) and (0, 1). Raster order puts the upper row first; a column-by-column
  // search would report (0, 1).
  EXPECT_EQ(lo, ov::vector::iVector2(2, 0));
  EXPECT_EQ(hi, ov::vector::iVector2(1, 0));
  EXPECT_EQ(ImagePack::maxValue(view), 9);
  // An image with no pixels has no maximum to return, so the call must raise the older fatal
  // error. Only the title is compared, which leaves the message free to change.
  EXPECT_EQ(posekit::test::olderFailureOf([] {
              ImagePack::maxValue(ImagePack::Image<std::uint16_t>());
            }).title,
            "Fatal Error");
}

} // namespace proto_operations_test
