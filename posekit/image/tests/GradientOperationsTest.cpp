// The operations beneath the gradient features, newer and older side by side: the
// derivative-of-Gaussian kernels, the padded valid convolution, the gradient magnitude, the
// contrast normalisations, and the older separable filters, border replication, erosion and
// statistics, each with the checks of its own error family.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ops/Gradients.h"
#include "posekit/image/ops/Normalize.h"
#include "posekit/image/primitives/Mirror.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/proto/ConvolutionUtilities.h"
#include "posekit/image/tests/GradientTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

namespace gradient_operations_test {

using namespace ov::image;
using ov::vector::dVector2;
using ov::vector::fVector;
using ov::vector::fVector2;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::imageOf;
using posekit::test::olderFailureOf;
using posekit::test::olderPrecondition;
using posekit::test::olderStatusFailure;
using posekit::test::pixel;
using posekit::test::preconditionText;

// It is u * exp(-u * u / 2) at u = 1 for a sigma of 1; the expected taps carry no normalising
// factor.
const double kHalf = std::exp(-0.5); // the tap one pixel from the centre along the direction

// The kernels of both generations: newer (double) and older (float angle and sigmas).
Image<GRAY_32F> kernelOf(bool older, int cols, int rows, double theta)
{
  // The image starts without a size, so the tests also see that each builder gives it the
  // requested one.
  Image<GRAY_32F> k;
  if (older)
    proto::buildSobelKernel(iVector2(cols, rows), static_cast<float>(theta), fVector2(1.0f, 2.0f),
                            k);
  else
    ops::create::sobelKernel(iVector2(cols, rows), theta, dVector2(1.0, 2.0), k);
  return k;
}

TEST(SobelKernel, MirroredDerivativesAlongTheDirection)
{
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "buildSobelKernel" : "sobelKernel");
    const Image<GRAY_32F> kx = kernelOf(older, 5, 5, 0.0);
    // ASSERT, because the pixel reads below need all 5 x 5 taps to exist.
    ASSERT_EQ(kx.size(), iVector2(5, 5));
    // Before mirroring row 2 holds +exp(-0.5) at column 3 and -exp(-0.5) at column 1; the half
    // turn exchanges them. The centre column is exactly 0.
    EXPECT_NEAR(pixel(kx, 1, 2), kHalf, 1e-6);
    EXPECT_NEAR(pixel(kx, 3, 2), -kHalf, 1e-6);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(pixel(kx, 2, i), 0.0f) << i;
    // One row off the axis: u = -1, v = 1 before mirroring at (1, 3).
    EXPECT_NEAR(pixel(kx, 3, 1), -kHalf * std::exp(-1.0 / 8.0), 1e-6);

    // pi / 2 turns the x kernel into its transpose; the half turn also exchanges the rows.
    const Image<GRAY_32F> ky = kernelOf(older, 5, 5, M_PI / 2);
    // Column j, row i of one kernel is compared with column i, row j of the other. A tolerance is
    // needed because the cosine of M_PI / 2 is not exactly zero in floating point.
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j)
        EXPECT_NEAR(pixel(ky, j, i), pixel(kx, i, j), 1e-6) << j << "," << i;
    // The transpose of column 1, row 2 of the x kernel, which is positive. This fixes the sign,
    // which the loop above only ties to the other kernel.
    EXPECT_NEAR(pixel(ky, 2, 1), kHalf, 1e-6);
  }
}

TEST(SobelKernel, RefusesSizesWithoutTaps)
{
  // The sizes are empty or negative in the width, the height or both. Only (5, 0) passes the width
  // check and reaches the one for the height.
  for (const iVector2& size : {iVector2(0, 5), iVector2(5, 0), iVector2(0, 0), iVector2(-1, 3)}) {
    SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
    // The 2 x 2 start size is a marker: it must still be there after both refusals.
    Image<GRAY_32F> k(iVector2(2, 2));
    const auto newer =
        failureOf([&] { ops::create::sobelKernel(size, 0.0, dVector2(1.0, 2.0), k); });
    EXPECT_EQ(newer.message,
              preconditionText(size[0] > 0 ? "kernel_size[1] > 0" : "kernel_size[0] > 0"));
    // The older form used to refuse only sizes empty in both directions.
    const auto older =
        failureOf([&] { proto::buildSobelKernel(size, 0.0f, fVector2(1.0f, 2.0f), k); });
    // The older builder reports one code and message for all four sizes, whichever direction is at
    // fault.
    EXPECT_EQ(older.code, 1202);
    EXPECT_EQ(older.message, "IPP function call failed: Invalid kernel size");
    EXPECT_EQ(k.size(), iVector2(2, 2));
  }
}

// A half turn in place swaps pixels in pairs. An odd number of rows leaves a middle row that must
// be reversed within itself, while an even number has none.
TEST(Mirror, HalfTurnOfEvenAndOddRegions)
{
  for (const int rows : {3, 4}) {
    SCOPED_TRACE(rows);
    std::vector<float> data(std::size_t(5) * rows); // 3 columns, a step of 5 floats
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<float>(i);
    const std::vector<float> before = data;
    // The step is given in bytes: 5 floats of 4 bytes make 20, of which 3 floats are pixels.
    ASSERT_EQ(primitives::mirrorBothAxesInPlace32f(data.data(), 20, 3, rows),
              primitives::kStatusOk);
    for (int y = 0; y < rows; ++y) {
      // With three rows, element 0 must receive the former element 12, that is row 2, column 2.
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(data[std::size_t(y) * 5 + x], before[std::size_t(rows - 1 - y) * 5 + 2 - x]);
      // The first float after the pixels must keep its value in its own row, so the turn may not
      // run over the full step.
      EXPECT_EQ(data[std::size_t(y) * 5 + 3], before[std::size_t(y) * 5 + 3]) << "padding";
    }
  }
}

// A true convolution computed directly in double at result pixel (x, y) of the padded form,
// with the sum of the terms' magnitudes, which bounds the float result's rounding.
struct Reference
{
  double value = 0.0;
  double magnitudes = 0.0;
};

// Applies to pixels whose whole window lies inside the source; it does no border handling, so the
// caller checks the position first.
Reference referenceConvolution(const Image<GRAY_32F>& src, const Image<GRAY_32F>& k, int x, int y)
{
  // The anchor rounds down for even kernels: 4 taps give 1, so one tap lies before the anchor and
  // two after it.
  const int sx = (k.cols() - 1) / 2;
  const int sy = (k.rows() - 1) / 2;
  Reference r;
  for (int i = 0; i < k.rows(); ++i)
    for (int j = 0; j < k.cols(); ++j) {
      // The window starts at x - sx and the kernel runs through it backwards, tap 0 meeting the
      // last column. For 5 taps at x = 2, tap j reads column 4 - j.
      const double term =
          double(pixel(k, j, i)) * pixel(src, x - sx + k.cols() - 1 - j, y - sy + k.rows() - 1 - i);
      r.value += term;
      r.magnitudes += std::fabs(term);
    }
  return r;
}

TEST(ConvolveValidPadded, ValidBlockInAZeroFrame)
{
  // The cases cover a square kernel, one with an even width, a long row, and an image of exactly
  // the kernel's size, whose only valid pixel is (2, 2).
  struct Case
  {
    int cols, rows, kw, kh;
  } cases[] = {{10, 8, 5, 5}, {10, 8, 4, 3}, {600, 6, 5, 5}, {5, 5, 5, 5}};
  for (const bool older : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (older ? "older " : "newer ") << c.cols << "x" << c.rows
                                      << " kernel " << c.kw << "x" << c.kh);
      Image<GRAY_32F> src = imageOf(c.cols, c.rows, [](int x, int y) {
        return std::sin(0.7 * x) + std::cos(1.3 * y) + 0.01 * x * y;
      });
      posekit::test::giveChain(src);
      // The taps are not symmetric in either direction, so applying the kernel without reversing
      // it would give other values.
      const Image<GRAY_32F> k =
          imageOf(c.kw, c.kh, [](int j, int i) { return 0.25 * (j + 1) - 0.5 * i * i + 0.1; });
      // The destination starts with an unrelated size, so the operation has to resize it.
      Image<GRAY_32F> dst(iVector2(3, 3));
      older ? proto::convolveValidPadded(src, k, dst)
            : ops::filter::convolveValidPadded(src, k, dst);
      ASSERT_EQ(dst.size(), src.size());
      EXPECT_TRUE(dst.transformChain().equals(src.transformChain()));
      const int sx = (c.kw - 1) / 2;
      const int sy = (c.kh - 1) / 2;
      for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.cols; ++x) {
          // The valid block is cols - kw + 1 wide and starts at sx. For 10 columns and 4 taps it
          // is 7 wide and covers x = 1 to 7.
          const bool inside =
              x >= sx && y >= sy && x < sx + c.cols - c.kw + 1 && y < sy + c.rows - c.kh + 1;
          if (inside) {
            const Reference r = referenceConvolution(src, k, x, y);
            // 6e-8 is about 2^-24, the relative rounding of one float operation. It is scaled by
            // the sum of magnitudes and not by the result, because terms of opposite sign can
            // cancel and leave a small value with a comparatively large error.
            ASSERT_NEAR(pixel(dst, x, y), r.value, 32 * 6e-8 * r.magnitudes) << x << "," << y;
          } else {
            // The frame is compared exactly, since it is set to zero and not computed.
            ASSERT_EQ(pixel(dst, x, y), 0.0f) << x << "," << y;
          }
        }
    }
}

TEST(ConvolveValidPadded, RefusesAnImageSmallerThanTheKernel)
{
  const Image<GRAY_32F> k(iVector2(5, 5));
  // One size is too narrow and the other too low, so each of the two checks is reached once.
  for (const iVector2& size : {iVector2(4, 8), iVector2(8, 4)}) {
    const Image<GRAY_32F> src(size);
    Image<GRAY_32F> dst(iVector2(1, 1));
    EXPECT_EQ(failureOf([&] { ops::filter::convolveValidPadded(src, k, dst); }).message,
              preconditionText(size[0] < 5 ? "src.cols() >= kernel.cols()"
                                           : "src.rows() >= kernel.rows()"));
    // The older form answers both cases with the same code and text.
    const auto older = failureOf([&] { proto::convolveValidPadded(src, k, dst); });
    EXPECT_EQ(older.code, 1202);
    EXPECT_EQ(older.message, "IPP function call failed: Invalid src size");
    // Neither refusal may resize the destination, so the checks have to come before any write.
    EXPECT_EQ(dst.size(), iVector2(1, 1));
  }
  // Zeroing the destination first would destroy the source.
  Image<GRAY_32F> same(iVector2(8, 8));
  EXPECT_EQ(failureOf([&] { ops::filter::convolveValidPadded(same, k, same); }).message,
            preconditionText("&src != &dst"));
  EXPECT_EQ(olderFailureOf([&] { proto::convolveValidPadded(same, k, same); }),
            olderPrecondition("&image != &result"));
  // An empty kernel together with an aliased destination shows the order in the older form:
  // aliasing is reported first, and the size status appears only with a separate destination.
  const Image<GRAY_32F> empty_kernel;
  EXPECT_EQ(olderFailureOf([&] { proto::convolveValidPadded(same, empty_kernel, same); }),
            olderPrecondition("&image != &result"));
  Image<GRAY_32F> dst;
  EXPECT_EQ(olderFailureOf([&] { proto::convolveValidPadded(same, empty_kernel, dst); }),
            olderStatusFailure(primitives::kStatusSizeError));
}

// Writing over an input works only if each pixel is read from both inputs before its result is
// stored.
TEST(GradientMagnitude, InPlaceOnEitherInputEqualsTheSeparateResult)
{
  // The two derivatives vary differently over the image and take both signs, so a mixed-up input
  // or pixel would show.
  const Image<GRAY_32F> dx = imageOf(7, 5, [](int x, int y) { return 3.0 * (x - 3) + 0.1 * y; });
  const Image<GRAY_32F> dy = imageOf(7, 5, [](int x, int y) { return 4.0 * (y - 2) - 0.2 * x; });
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "older" : "newer");
    const auto magnitude = [&](const Image<GRAY_32F>& a, const Image<GRAY_32F>& b,
                               Image<GRAY_32F>& out) {
      older ? proto::gradientMagnitude(a, b, out) : ops::arithmetic::gradientMagnitude(a, b, out);
    };
    // Only the first input gets a chain, which shows that the result takes its chain from dx.
    Image<GRAY_32F> chained_dx(dx);
    posekit::test::giveChain(chained_dx);
    Image<GRAY_32F> separate;
    magnitude(chained_dx, dy, separate);
    EXPECT_TRUE(separate.transformChain().equals(chained_dx.transformChain()));
    Image<GRAY_32F> on_dx(dx);
    magnitude(on_dx, dy, on_dx);
    Image<GRAY_32F> on_dy(dy);
    magnitude(dx, on_dy, on_dy);
    for (int y = 0; y < dx.rows(); ++y)
      for (int x = 0; x < dx.cols(); ++x) {
        const float a = pixel(dx, x, y);
        const float b = pixel(dy, x, y);
        // The expected value is computed in float and compared exactly. Evaluating it in double
        // here could differ from the result in the last bit.
        const float expected = std::sqrt(a * a + b * b);
        ASSERT_EQ(pixel(separate, x, y), expected) << x << "," << y;
        ASSERT_EQ(pixel(on_dx, x, y), expected) << x << "," << y;
        ASSERT_EQ(pixel(on_dy, x, y), expected) << x << "," << y;
      }
  }
}

TEST(GradientMagnitude, ChecksSizesAndAliasing)
{
  Image<GRAY_32F> dx = imageOf(4, 3, [](int x, int) { return x; });
  const Image<GRAY_32F> narrow(iVector2(3, 3));
  Image<GRAY_32F> out;
  EXPECT_EQ(failureOf([&] { ops::arithmetic::gradientMagnitude(dx, narrow, out); }).message,
            preconditionText("dx.size() == dy.size()"));
  // The older form used to read a smaller dy past its end.
  EXPECT_EQ(olderFailureOf([&] { proto::gradientMagnitude(dx, narrow, out); }),
            olderPrecondition("dx.size() == dy.size()"));
  // Here the two inputs are the same image, which the newer form refuses.
  EXPECT_EQ(failureOf([&] { ops::arithmetic::gradientMagnitude(dx, dx, dx); }).message,
            preconditionText("&dx != &dy"));
  // The older form takes one image as both derivatives.
  proto::gradientMagnitude(dx, dx, dx);
  // Pixel (3, 0) was 3 in both roles, so its magnitude is sqrt(9 + 9).
  EXPECT_EQ(pixel(dx, 3, 0), std::sqrt(18.0f));
}

TEST(Normalize, ByMeanAndDeviation)
{
  // Values 10, 20, 30, 40: mean 25, population deviation sqrt(125).
  Image<GRAY_8U> src = imageOf<GRAY_8U>(2, 2, [](int x, int y) { return 10 + 10 * x + 20 * y; });
  posekit::test::giveChain(src);
  // The differences from the mean are -15, -5, 5 and 15. Their squares add up to 500, and dividing
  // by the count of 4, not by 3, gives 125.
  const double sd = std::sqrt(125.0);
  Image<GRAY_32F> centred;
  ops::stats::normalizeMeanStdDev(src, centred);
  Image<GRAY_32F> scaled_newer;
  ops::stats::normalizeStdDev(src, scaled_newer);
  Image<GRAY_32F> scaled_older;
  proto::normalizeStdDev(src, scaled_older);
  for (const Image<GRAY_32F>* image : {&centred, &scaled_newer, &scaled_older}) {
    ASSERT_EQ(image->size(), src.size());
    EXPECT_TRUE(image->transformChain().equals(src.transformChain()));
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const double v = pixel(src, x, y);
      // Only this form subtracts the mean: 10 becomes -15 / sd, about -1.342, while the scaled
      // forms give 10 / sd, about 0.894.
      EXPECT_NEAR(pixel(centred, x, y), (v - 25.0) / sd, 1e-6);
      EXPECT_NEAR(pixel(scaled_newer, x, y), v / sd, 1e-6);
      // The generations must agree bit for bit, not merely within the tolerance.
      EXPECT_EQ(pixel(scaled_older, x, y), pixel(scaled_newer, x, y));
    }
}

TEST(Normalize, ConstantSourcesGiveZerosOrTheUnscaledCopy)
{
  // A constant image has a deviation of zero, which cannot serve as a divisor. The centred form
  // then gives zeros and the scaled forms the source values as floats.
  const Image<GRAY_8U> flat = imageOf<GRAY_8U>(5, 3, [](int, int) { return 77; });
  // Destinations of another size must not survive as they were.
  Image<GRAY_32F> centred(iVector2(9, 9));
  ops::stats::normalizeMeanStdDev(flat, centred);
  Image<GRAY_32F> scaled_newer(iVector2(9, 9));
  ops::stats::normalizeStdDev(flat, scaled_newer);
  Image<GRAY_32F> scaled_older(iVector2(9, 9));
  proto::normalizeStdDev(flat, scaled_older);
  for (const Image<GRAY_32F>* image : {&centred, &scaled_newer, &scaled_older})
    ASSERT_EQ(image->size(), flat.size());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(pixel(centred, x, y), 0.0f);
      EXPECT_EQ(pixel(scaled_newer, x, y), 77.0f);
      EXPECT_EQ(pixel(scaled_older, x, y), 77.0f);
    }
}

// Builds a kernel from a literal list, so that the cases can write their taps in place.
fVector taps(std::initializer_list<float> k)
{
  fVector v(static_cast<unsigned>(k.size()));
  std::copy(k.begin(), k.end(), v.begin());
  return v;
}

TEST(ConvolveWithRowAndColumn, BandOfFullPlacementsAndZeroElsewhere)
{
  // The values change differently along rows and columns, so a filter running in the wrong
  // direction would not match.
  const Image<GRAY_32F> src = imageOf(9, 7, [](int x, int y) { return x * x - 3 * y + x * y; });
  // Each direction runs with three taps and with four; the even length tests how the anchor
  // rounds.
  for (const bool along_rows : {true, false})
    for (const fVector& k : {taps({1, 2, -1}), taps({0.5f, -1, 2, 3})}) {
      SCOPED_TRACE(testing::Message() << (along_rows ? "row" : "column") << " " << k.size());
      Image<GRAY_32F> dst(iVector2(2, 2));
      along_rows ? proto::convolveWithRow(src, k, dst) : proto::convolveWithColumn(src, k, dst);
      ASSERT_EQ(dst.size(), src.size());
      const int n = static_cast<int>(k.size());
      // Three and four taps both give 1, so the longer kernel reaches one pixel further after the
      // anchor.
      const int s = (n - 1) / 2;
      for (int y = 0; y < src.rows(); ++y)
        for (int x = 0; x < src.cols(); ++x) {
          const int along = along_rows ? x : y;
          const int extent = along_rows ? src.cols() : src.rows();
          double expected = 0.0;
          // Outside the band the expected value stays 0. Four taps on 9 columns fill positions 1
          // to 6, the 9 - 4 + 1 places where the kernel fits completely.
          if (along >= s && along <= extent - n + s)
            for (int i = 0; i < n; ++i) {
              const int o = along - s + n - 1 - i; // the kernel applied reversed
              expected += k[unsigned(i)] * (along_rows ? pixel(src, o, y) : pixel(src, x, o));
            }
          ASSERT_NEAR(pixel(dst, x, y), expected, 1e-4) << x << "," << y;
        }
    }
}

TEST(ConvolveWithRowAndColumn, KernelCheckComesBeforeTheAliasingCheck)
{
  Image<GRAY_32F> image(iVector2(4, 3));
  // The text is compared character by character, so it repeats the check's spelling, including
  // where its parentheses stand.
  const char* column_check = "kernel.dim() > 0 && static_cast<int>(image.cols() > 0) && "
                             "static_cast<int>(image.rows()) >= kernel.dim()";
  const char* row_check = "kernel.dim() > 0 && static_cast<int>(image.rows()) > 0 && "
                          "static_cast<int>(image.cols()) >= kernel.dim()";
  // The image has 4 columns and 3 rows: four taps are too long for a column but fit a row exactly,
  // and five are too long for a row.
  const fVector four = taps({1, 1, 1, 1});
  const fVector five = taps({1, 1, 1, 1, 1});
  // Every call in this test also passes the image as its own result, so a kernel message proves
  // that this check ran first.
  EXPECT_EQ(olderFailureOf([&] { proto::convolveWithColumn(image, four, image); }),
            olderPrecondition(column_check));
  EXPECT_EQ(olderFailureOf([&] { proto::convolveWithRow(image, five, image); }),
            olderPrecondition(row_check));
  // A kernel without taps fails the same combined condition, through its first part.
  EXPECT_EQ(olderFailureOf([&] { proto::convolveWithColumn(image, fVector(), image); }),
            olderPrecondition(column_check));
  // Three taps fit the 3 rows exactly, so the kernel check passes and the aliasing is reported.
  EXPECT_EQ(olderFailureOf([&] {
              proto::convolveWithColumn(image, taps({1, 1, 1}), image);
            }),
            olderPrecondition("&image != &result"));
  EXPECT_EQ(olderFailureOf([&] { proto::convolveWithRow(image, four, image); }),
            olderPrecondition("&image != &result"));
}

TEST(CopyReplicateBorder, BorderedCopyChainedBackToTheImage)
{
  Image<GRAY_32F> src = imageOf(4, 3, [](int x, int y) { return 10 * y + x; });
  posekit::test::giveChain(src);
  Image<GRAY_32F> dst;
  // Two pixels are added on every side: 4 + 2 * 2 = 8 columns and 3 + 2 * 2 = 7 rows.
  proto::copyReplicateBorder(src, dst, 2u);
  ASSERT_EQ(dst.size(), iVector2(8, 7));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(pixel(dst, x, y), pixel(src, std::clamp(x - 2, 0, 3), std::clamp(y - 2, 0, 2)))
          << x << "," << y;
  // Result pixel (2, 2) is image pixel (0, 0); the shift merges into the image's homography.
  for (const dVector2& p : {dVector2(0.0, 0.0), dVector2(3.0, 1.5)}) {
    const dVector2 expected = src.l_from_p(p);
    // The same image point, addressed through the border offset of 2, must lead to the same
    // position as in the source. The second point has a fractional row, so the mapping is also
    // tested between pixels.
    const dVector2 got = dst.l_from_p(dVector2(p[0] + 2.0, p[1] + 2.0));
    EXPECT_NEAR(got[0], expected[0], 1e-12);
    EXPECT_NEAR(got[1], expected[1], 1e-12);
  }
  // Equal counts show that the shift was combined with an existing entry and not appended as a new
  // one.
  EXPECT_EQ(dst.transformChain().chainedTransform2D().size(),
            src.transformChain().chainedTransform2D().size());

  EXPECT_EQ(olderFailureOf([&] { proto::copyReplicateBorder(src, src, 1u); }),
            olderPrecondition("&image != &result"));
  // Twice this border plus 4 columns is 4294967298, which would wrap to 2 in 32 bits and look like
  // a valid width. The size has to be refused before that can happen.
  EXPECT_EQ(olderFailureOf([&] { proto::copyReplicateBorder(src, dst, 0x7FFFFFFFu); }),
            olderStatusFailure(primitives::kStatusSizeError));
  // The refused call must leave the earlier result's size alone.
  EXPECT_EQ(dst.size(), iVector2(8, 7));
}

TEST(OlderUtilities, ErosionStatisticsAndConversion)
{
  Image<GRAY_32F> image = imageOf(4, 4, [](int x, int y) { return x == 2 && y == 2 ? 0 : 5; });
  proto::erode3x3(image);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // All four interior pixels have (2, 2) in their 3 x 3 neighbourhood and become 0. The outer
      // ring is not eroded: (3, 3) touches the zero and still keeps its 5.
      const bool interior = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      EXPECT_EQ(pixel(image, x, y), interior ? 0.0f : 5.0f) << x << "," << y;
    }
  // Two columns leave no interior pixel, and this is reported as a size error.
  Image<GRAY_32F> thin(iVector2(2, 5));
  EXPECT_EQ(olderFailureOf([&] { proto::erode3x3(thin); }),
            olderStatusFailure(primitives::kStatusSizeError));

  // The rows hold 0, 1, 2 and 250, 251, 252, with means of 1 and 251 and so 126 overall.
  Image<GRAY_8U> bytes = imageOf<GRAY_8U>(3, 2, [](int x, int y) { return 250 * y + x; });
  posekit::test::giveChain(bytes);
  double mean = 0.0;
  double sd = 0.0;
  proto::meanStdDev(bytes, mean, sd);
  EXPECT_DOUBLE_EQ(mean, 126.0);
  // The variance is the spread within a row, 2 / 3, plus the squared distance of 125 from each row
  // mean to the overall mean.
  EXPECT_NEAR(sd, std::sqrt((2.0 / 3.0 + 125.0 * 125.0)), 1e-9);
  Image<GRAY_32F> floats;
  proto::convert(bytes, floats);
  EXPECT_TRUE(floats.transformChain().equals(bytes.transformChain()));
  // 252 would turn negative if the bytes were read as signed.
  EXPECT_EQ(pixel(floats, 2, 1), 252.0f);

  // An image without pixels has no mean, and both operations answer it with the size status.
  const Image<GRAY_8U> empty;
  EXPECT_EQ(olderFailureOf([&] { proto::meanStdDev(empty, mean, sd); }),
            olderStatusFailure(primitives::kStatusSizeError));
  EXPECT_EQ(olderFailureOf([&] { proto::convert(empty, floats); }),
            olderStatusFailure(primitives::kStatusSizeError));
}

} // namespace gradient_operations_test
