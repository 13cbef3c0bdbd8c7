/*
 * Checks the routines that turn a template rectangle into an NccKernel: its size and offset, the
 * sum and sum of squares of its pixels, and an image holding the pixels at eight shifts for
 * eight-lane vectors. Several checks run from one table over the SSE2 routines and the scalar one,
 * which must produce the same layout. Expected pixels and sums are recomputed here straight from
 * the template. The remaining cases cover flat templates, the order of the preconditions, reads at
 * the end of memory and the choice of routine.
 */
#include "posekit/imagetransform/NccKernels.h"
#include "posekit/imagetransform/tests/NccTestSupport.h"

#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace ncc_kernel_preparation_test {

using namespace ov::image;
using namespace ov::image::ops::stats;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::preconditionText;
using posekit::test::randomImage;

struct Preparation
{
  const char* name;
  NccKernelPreparation prepare;
  int width; // 0: any
};

const Preparation kPreparations[] = {
    {"nccKernel8xN_sse2", &nccKernel8xN_sse2, 8},
    {"nccKernel9xN_sse2", &nccKernel9xN_sse2, 9},
    {"nccKernelMxN_sse2", &nccKernelMxN_sse2, 0},
    {"nccKernelMxN_scalar", &nccKernelMxN_scalar, 0},
};

// A row holds blocks of 64 values, each made of eight vectors of eight lanes: vector k of block j
// starts at 64 * j + 8 * k, so lane 3 of vector (1, 2) is value 83.
std::int16_t lane(const NccKernel& kernel, int r, int j, int k, int m)
{
  return reinterpret_cast<const std::int16_t*>(
      kernel.kernel_image.rowPointer(r))[64 * j + 8 * k + m];
}

TEST(NccKernelPreparation, KernelImageHoldsEveryShiftOfEveryBlock)
{
  // Widths 1 to 20 cover one to four blocks and every position of the last pixel in a block;
  // the rectangle starts inside the image so that its origin matters.
  const auto tpl = randomImage(30, 9, 7);
  for (const Preparation& p : kPreparations)
    for (int cols = 1; cols <= 20; ++cols) {
      if (p.width != 0 && cols != p.width)
        continue;
      SCOPED_TRACE(std::string(p.name) + ", width " + std::to_string(cols));
      const iRect2D roi(3, 2, cols, 5);
      NccKernel kernel;
      // A stale value, which the routine has to overwrite and not add to.
      kernel.sum = -1;
      ASSERT_EQ(p.prepare(*tpl, dVector2(0.25, -0.5), roi, kernel), 0);
      // Shift 7 moves the last pixel, cols - 1, to position cols + 6, and the row needs the blocks
      // up to that one: (cols + 6) / 8 + 1 = (cols + 14) / 8. Nine columns end at position 15 and
      // fit two blocks; ten end at 16 and need three.
      const int blocks = (cols + 14) / 8;
      EXPECT_EQ(kernel.kernel_image.size(), iVector2(64 * blocks, 5));
      EXPECT_EQ(kernel.cols, cols);
      EXPECT_EQ(kernel.rows, 5);
      EXPECT_EQ(kernel.offset, dVector2(0.25, -0.5));
      std::int64_t sum = 0, sum_squares = 0;
      for (int r = 0; r < 5; ++r) {
        const std::uint8_t* row = tpl->rowPointer(roi.y() + r) + roi.x();
        for (int c = 0; c < cols; ++c) {
          sum += row[c];
          sum_squares += row[c] * row[c];
        }
        for (int j = 0; j < blocks; ++j)
          for (int k = 0; k < 8; ++k)
            for (int m = 0; m < 8; ++m) {
              // Vector k holds the row moved right by k lanes, with zeros before the first and
              // after the last pixel. In block 1 with shift 3, lane 2 holds pixel 8 + 2 - 3 = 7.
              const int pixel = 8 * j + m - k;
              ASSERT_EQ(lane(kernel, r, j, k, m), pixel >= 0 && pixel < cols ? row[pixel] : 0)
                  << "row " << r << ", vector (" << j << ", " << k << "), lane " << m;
            }
      }
      EXPECT_EQ(kernel.sum, sum);
      EXPECT_EQ(kernel.sum_squares, sum_squares);
    }
}

// Eight pixels still need a second block, since a shift above 0 pushes some of them past lane 7.
// The last of twelve reaches position 11 + 7 = 18, in a third block.
TEST(NccKernelPreparation, WidthsEightAndNineUseTwoBlocks)
{
  const auto tpl = randomImage(12, 3, 11, 1, 255); // no zero pixel, so zeros are padding
  NccKernel k8, k9, k12;
  ASSERT_EQ(nccKernel8xN_sse2(*tpl, dVector2(0, 0), iRect2D(0, 0, 8, 3), k8), 0);
  ASSERT_EQ(nccKernel9xN_sse2(*tpl, dVector2(0, 0), iRect2D(0, 0, 9, 3), k9), 0);
  ASSERT_EQ(nccKernelMxN_sse2(*tpl, dVector2(0, 0), iRect2D(0, 0, 12, 3), k12), 0);
  EXPECT_EQ(k8.kernel_image.cols(), 128);
  EXPECT_EQ(k9.kernel_image.cols(), 128);
  EXPECT_EQ(k12.kernel_image.cols(), 192);
  for (int m = 0; m < 8; ++m) {
    // Vector (1, 0): all zeros for width 8, the ninth pixel in lane 0 for width 9.
    EXPECT_EQ(lane(k8, 1, 1, 0, m), 0);
    EXPECT_EQ(lane(k9, 1, 1, 0, m), m == 0 ? tpl->rowPointer(1)[8] : 0);
  }
}

// A template without spread makes the denominator of the correlation zero, so it gets status 2.
// One differing pixel is enough to be accepted: with 19 pixels of 200 and one of 201, 20 * 800401
// - 4001 * 4001 = 19, which is above zero.
TEST(NccKernelPreparation, FlatTemplatesAreRefused)
{
  struct Case
  {
    const char* what;
    int value;     // of every pixel
    int odd_pixel; // value of pixel (2, 1), or -1
    int status;
  };
  const Case cases[] = {
      {"all zero", 0, -1, 2},
      {"flat bright", 200, -1, 2},
      {"flat white", 255, -1, 2},
      {"one pixel apart", 200, 201, 0},
  };
  for (const Preparation& p : kPreparations) {
    const int cols = p.width != 0 ? p.width : 5;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ", " + c.what);
      posekit::test::Gray8 tpl(iVector2(cols, 4));
      posekit::test::fillWith(tpl, [&](int x, int y) {
        return x == 2 && y == 1 && c.odd_pixel >= 0 ? c.odd_pixel : c.value;
      });
      NccKernel kernel;
      EXPECT_EQ(p.prepare(tpl, dVector2(0, 0), tpl.rect(), kernel), c.status);
    }
  }
}

TEST(NccKernelPreparation, LargeBrightTemplatesHaveExactSums)
{
  // 65 535 pixels of 250 to 255: the sum of squares passes 2^31.
  const auto tpl = randomImage(255, 257, 5, 250, 255);
  std::int64_t sum = 0, sum_squares = 0;
  for (int y = 0; y < 257; ++y)
    for (int x = 0; x < 255; ++x) {
      sum += tpl->rowPointer(y)[x];
      sum_squares += tpl->rowPointer(y)[x] * tpl->rowPointer(y)[x];
    }
  // Even 65 535 pixels of 250 give 4 095 937 500, above 2^31, while the largest possible sum, with
  // 255 throughout, stays below 2^32.
  ASSERT_GT(sum_squares, std::int64_t{1} << 31);
  for (NccKernelPreparation prepare : {&nccKernelMxN_sse2, &nccKernelMxN_scalar}) {
    NccKernel kernel;
    ASSERT_EQ(prepare(*tpl, dVector2(0, 0), tpl->rect(), kernel), 0);
    EXPECT_EQ(kernel.sum, sum);
    EXPECT_EQ(kernel.sum_squares, sum_squares);
  }
}

TEST(NccKernelPreparation, PreconditionsInOrder)
{
  const auto tpl = randomImage(20, 10, 3);
  const auto large = randomImage(256, 257, 3);
  struct Case
  {
    const char* what;
    NccKernelPreparation prepare;
    const posekit::test::Gray8* image;
    iRect2D roi;
    const char* failure; // null: accepted
  };
  // Entries that break two rules at once show the order of the checks: width, then emptiness, then
  // position. The area limit is exclusive at 2 << 15 = 65536, so 255 x 257 = 65535 and 9 x 7281 =
  // 65529 pass, while 256 x 256 = 65536 and 9 x 7282 = 65538 do not.
  const Case cases[] = {
      {"8-wide kernel, wrong width before emptiness", &nccKernel8xN_sse2, tpl.get(),
       iRect2D(0, 0, 9, 0), "tpl_roi.cols()==8"},
      {"9-wide kernel, wrong width", &nccKernel9xN_sse2, tpl.get(), iRect2D(0, 0, 8, 3),
       "tpl_roi.cols()==9"},
      {"empty before outside", &nccKernel8xN_sse2, tpl.get(), iRect2D(-5, 0, 8, 0),
       "!tpl_roi.isEmpty()"},
      {"general kernel, empty", &nccKernelMxN_sse2, tpl.get(), iRect2D(0, 0, 0, 3),
       "!tpl_roi.isEmpty()"},
      {"outside", &nccKernel9xN_sse2, tpl.get(), iRect2D(12, 0, 9, 3),
       "tpl_roi.isInside(tpl.rect())"},
      {"general kernel, outside", &nccKernelMxN_scalar, tpl.get(), iRect2D(0, 8, 4, 3),
       "tpl_roi.isInside(tpl.rect())"},
      {"256 x 256 pixels", &nccKernelMxN_sse2, large.get(), iRect2D(0, 0, 256, 256),
       "tpl_area<(2<<15)"},
      {"256 x 256 pixels, scalar", &nccKernelMxN_scalar, large.get(), iRect2D(0, 0, 256, 256),
       "tpl_area<(2<<15)"},
      {"255 x 257 pixels", &nccKernelMxN_sse2, large.get(), iRect2D(0, 0, 255, 257), nullptr},
      {"9 x 7281 pixels", &nccKernel9xN_sse2, nullptr, iRect2D(0, 0, 9, 7281), nullptr},
      {"9 x 7282 pixels", &nccKernel9xN_sse2, nullptr, iRect2D(0, 0, 9, 7282), "tpl_area<(2<<15)"},
  };
  const auto tall = randomImage(9, 7282, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NccKernel kernel;
    const auto failure = failureOf(
        [&] { c.prepare(c.image != nullptr ? *c.image : *tall, dVector2(0, 0), c.roi, kernel); });
    EXPECT_EQ(failure.message,
              c.failure != nullptr ? preconditionText(c.failure) : std::string("(nothing thrown)"));
  }
}

TEST(NccKernelPreparation, ReadsNothingPastTheTemplateImage)
{
  // The template's last row ends where the image's memory ends; the address sanitizer reports
  // any read beyond. Widths that end in the middle of a block and on a block's end.
  for (const Preparation& p : kPreparations)
    for (int cols : {1, 5, 8, 9, 12, 16, 17}) {
      if (p.width != 0 && cols != p.width)
        continue;
      SCOPED_TRACE(std::string(p.name) + ", width " + std::to_string(cols));
      const auto pixels = randomImage(cols, 6, 21);
      const auto tight = posekit::test::tightImage(*pixels);
      NccKernel from_tight, from_owned;
      // Takes rows 2 to 5 of six over the full width, so the rectangle's last pixel is also the
      // image's last.
      ASSERT_EQ(p.prepare(*tight, dVector2(0, 0), iRect2D(0, 2, cols, 4), from_tight), 0);
      ASSERT_EQ(p.prepare(*pixels, dVector2(0, 0), iRect2D(0, 2, cols, 4), from_owned), 0);
      // Compares the padding lanes as well, where pixels read from outside the rectangle would
      // appear.
      for (int r = 0; r < 4; ++r)
        for (int i = 0; i < from_tight.kernel_image.cols(); ++i)
          ASSERT_EQ(
              reinterpret_cast<const std::int16_t*>(from_tight.kernel_image.rowPointer(r))[i],
              reinterpret_cast<const std::int16_t*>(from_owned.kernel_image.rowPointer(r))[i]);
    }
}

TEST(NccKernelPreparation, ChoiceByWidthAndProcessor)
{
  for (int cols : {1, 7, 8, 9, 10, 33}) {
    SCOPED_TRACE(cols);
    // Widths 8 and 9 have their own SSE2 routines; without SSE2 the scalar one serves these widths
    // too.
    const NccKernelPreparation with_sse2 = cols == 8   ? &nccKernel8xN_sse2
                                           : cols == 9 ? &nccKernel9xN_sse2
                                                       : &nccKernelMxN_sse2;
    EXPECT_EQ(selectNccKernelPreparation(cols, true), with_sse2);
    EXPECT_EQ(selectNccKernelPreparation(cols, false), &nccKernelMxN_scalar);
  }
}

} // namespace ncc_kernel_preparation_test
