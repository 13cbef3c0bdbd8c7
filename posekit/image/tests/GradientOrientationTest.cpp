// The orientation bins of gradients: the scalar reference on the directions and signed zeros
// that define it, every SIMD level against it on random and special values, and the bins of
// intensity ramps through both generations of the gradient operations.

#include "posekit/image/ops/Gradients.h"
#include "posekit/image/primitives/GradientOrientation.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/proto/ConvolutionUtilities.h"
#include "posekit/image/tests/GradientTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"
#include "posekit/image/tests/SimdLevelTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace gradient_orientation_test {

using namespace ov::image;
using ov::image::primitives::orientationBin;
using ov::image::primitives::SimdLevel;
using ov::vector::iVector2;
namespace primitives = ov::image::primitives;

// Bins advance in 45 degree steps from -x through +y, and opposite directions lie 4 apart: -x is 0
// and +x is 4, +y is 2 and -y is 6. A zero gradient gets bin 3, which the frame check of the ramp
// test below relies on.
TEST(OrientationBin, DirectionsAndSignedZeros)
{
  struct Case
  {
    float dx, dy;
    int bin;
    const char* what;
  } cases[] = {
      {1, 0, 4, "+x"},
      {-1, 1, 1, "-x +y"},
      {0, 1, 2, "+y"},
      {1, 1, 3, "+x +y"},
      {-1, 0, 0, "-x"},
      {1, -1, 5, "+x -y"},
      {0, -1, 6, "-y"},
      {-1, -1, 7, "-x -y"},
      {2.5f, 2.5f, 3, "dx = dy > 0"},
      {7, -7, 5, "dx = -dy > 0"},
      {0.0f, 0.0f, 3, "a zero gradient"},
      {+0.0f, -0.0f, 5, "the sign of zero counts"},
      {1e-40f, 0.0f, 4, "a denormal"},
      {-1e-40f, 1e-40f, 1, "denormals"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(orientationBin(c.dx, c.dy), c.bin) << c.what;
}

// The projections onto -x (bin 4 for a positive dx) and onto the +x +y diagonal (bin 3) of
// (1, dy): where their magnitudes agree to the eighth unit in the last place, the larger bin
// wins, and just past that the diagonal does.
TEST(OrientationBin, EqualMagnitudesGoToTheLargerBin)
{
  // Dropping the sign and the low 3 bits puts 8 neighbouring floats into one group: 1.0f shares
  // its group with the seven floats just above it, while the float just below 1.0f is already in a
  // lower group.
  const auto group = [](float v) { return std::bit_cast<std::uint32_t>(std::fabs(v)) >> 3; };
  int ties = 0;
  int diagonal = 0;
  // Stepping with nextafter visits every float of the interval, about 100 of them, so p3 climbs
  // from just under 1 to about 1.0000017. Values whose group is still below that of 1 take neither
  // branch and are not checked.
  for (float dy = 0.4142130f; dy < 0.4142160f; dy = std::nextafter(dy, 1.0f)) {
    const float p3 = dy * 0.70710677f + 1.0f * 0.70710677f;
    if (group(p3) == group(1.0f)) {
      EXPECT_EQ(orientationBin(1.0f, dy), 4) << dy;
      ++ties;
    } else if (group(p3) > group(1.0f)) {
      EXPECT_EQ(orientationBin(1.0f, dy), 3) << dy;
      ++diagonal;
    }
  }
  // Without these counts the test would also pass if the interval missed the tie or the part past
  // it.
  EXPECT_GT(ties, 0);
  EXPECT_GT(diagonal, 0);
}

// GetParam() is the SIMD level and goes to the kernel as its last argument, so each TEST_P body
// runs once per instantiated level.
class OrientationBinsKernel : public posekit::test::SimdLevelTest
{
};

// Components drawn from a table of special values and from random floats of every scale.
float component(posekit::test::Lcg& lcg)
{
  static const float special[] = {0.0f,
                                  -0.0f,
                                  1.0f,
                                  -1.0f,
                                  1e-40f,
                                  -1e-45f,
                                  std::numeric_limits<float>::min(),
                                  std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  0.41421354f};
  // One draw in three takes a special value. The index uses r / 3 because r is a multiple of 3
  // here: with 12 entries, r % 12 could only reach 0, 3, 6 and 9.
  const std::uint32_t r = lcg.next();
  if (r % 3 == 0)
    return special[(r / 3) % (sizeof special / sizeof special[0])];
  // The mantissa runs from -1 to 1 in steps of about a millionth and the exponent from -40 to 39.
  // A draw of 500000 gives -0.5, and an exponent draw of 42 then scales it by 4 to -2.
  const float mantissa = static_cast<float>(lcg.next() % 2000001) / 1e6f - 1.0f;
  return std::ldexp(mantissa, static_cast<int>(lcg.next() % 80) - 40);
}

TEST_P(OrientationBinsKernel, EveryLevelGivesTheReferenceBins)
{
  // The fixed seed gives each level the same inputs, so a failure can be repeated.
  posekit::test::Lcg lcg(7);
  // Widths on both sides of 16, and 33 and 100, which leave 1 and 4 columns over after blocks of
  // 16.
  for (int cols : {1, 3, 15, 16, 17, 33, 100}) {
    SCOPED_TRACE(cols);
    const int rows = 6;
    // Rows of dx and dy start at odd float offsets; bins rows have a gap after the region.
    const int step = cols + 3;
    // The extra 1 and 2 elements make room for the offsets at which the kernel's rows start, so
    // the last row still ends inside the vectors.
    std::vector<float> dx(std::size_t(step) * rows + 1);
    std::vector<float> dy(std::size_t(step) * rows + 2);
    for (float& v : dx)
      v = component(lcg);
    for (std::size_t i = 0; i < dx.size(); ++i) {
      // Equal and opposite pairs as well as independent ones.
      const std::uint32_t r = lcg.next() % 4;
      dy[i] = r == 0 ? dx[i] : r == 1 ? -dx[i] : component(lcg);
    }
    // The kernel takes its steps in bytes: 15 columns give a step of 18 floats, which is 72 bytes.
    // The bins are single bytes, so their step is passed as it is.
    const std::int32_t float_step = step * 4;
    // 0xEE is no valid bin, since bins go from 0 to 7, so a pixel the kernel skipped or a gap byte
    // it wrote shows up below.
    std::vector<std::uint8_t> bins(std::size_t(step) * rows, 0xEE);
    ASSERT_EQ(primitives::gradientOrientationBins32f8u(dx.data() + 1, float_step, dy.data() + 2,
                                                       float_step, bins.data(), step, cols, rows,
                                                       GetParam()),
              primitives::kStatusOk);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        const std::size_t i = std::size_t(y) * step + x;
        // The reference must read the same pixels as the kernel, hence the + 1 and + 2 that match
        // the shifted pointers passed above.
        ASSERT_EQ(bins[i], orientationBin(dx[i + 1], dy[i + 2]))
            << x << "," << y << ": " << dx[i + 1] << ", " << dy[i + 2];
      }
      for (int x = cols; x < step; ++x)
        ASSERT_EQ(bins[std::size_t(y) * step + x], 0xEE) << "written past the region";
    }
  }
}

TEST_P(OrientationBinsKernel, RefusesEmptyRegionsAndNullPointers)
{
  float v = 1.0f;
  std::uint8_t b = 0;
  // Each call has a single fault, zero columns here and a null dy below, so the test does not fix
  // which check comes first.
  EXPECT_EQ(primitives::gradientOrientationBins32f8u(&v, 4, &v, 4, &b, 1, 0, 1, GetParam()),
            primitives::kStatusSizeError);
  EXPECT_EQ(primitives::gradientOrientationBins32f8u(&v, 4, nullptr, 4, &b, 1, 1, 1, GetParam()),
            primitives::kStatusNullPointer);
}

INSTANTIATE_TEST_SUITE_P(Levels, OrientationBinsKernel, posekit::test::kSse2Levels,
                         posekit::test::simdLevelName);

// The gradients and bins of a ramp through the newer operations or the older utilities.
struct Generation
{
  bool older;
  const char* name;

  // Convolves the patch with two 5x5 Sobel kernels, at angle 0 for dx and a quarter turn for dy,
  // and discretizes the pair into bins. Both branches use the same sizes and parameters, in float
  // for the older functions and double for the newer, so one set of expected bins serves both.
  void bins(const Image<GRAY_32F>& patch, Image<GRAY_8U>& bins) const
  {
    Image<GRAY_32F> kx;
    Image<GRAY_32F> ky;
    Image<GRAY_32F> dx;
    Image<GRAY_32F> dy;
    if (older) {
      proto::buildSobelKernel(iVector2(5, 5), 0.0f, ov::vector::fVector2(1.0f, 2.0f), kx);
      proto::buildSobelKernel(iVector2(5, 5), 1.5707964f, ov::vector::fVector2(1.0f, 2.0f), ky);
      proto::convolveValidPadded(patch, kx, dx);
      proto::convolveValidPadded(patch, ky, dy);
      proto::detail::discretizeGradientOrientationSSE(dx, dy, bins);
    } else {
      ops::create::sobelKernel(iVector2(5, 5), 0.0, ov::vector::dVector2(1.0, 2.0), kx);
      ops::create::sobelKernel(iVector2(5, 5), M_PI / 2, ov::vector::dVector2(1.0, 2.0), ky);
      ops::filter::convolveValidPadded(patch, kx, dx);
      ops::filter::convolveValidPadded(patch, ky, dy);
      ops::ovhog::discretizeGradientOrientation(dx, dy, bins);
    }
  }
};

// A 5x5 kernel reaches 2 pixels to each side, so of the 13x11 patch only the inner 9x7 pixels have
// full support. The frame around them holds zero gradients and therefore bin 3.
TEST(GradientOrientation, RampsGiveTheirDirectionInsideTheZeroFrame)
{
  struct Ramp
  {
    int gx, gy; // intensity gx * x + gy * y
    int bin;
  } ramps[] = {{1, 0, 4}, {0, 1, 2}, {-1, 0, 0}, {0, -1, 6}, {1, 1, 3}};
  for (const Generation g : {Generation{false, "newer"}, Generation{true, "older"}})
    for (const Ramp& r : ramps) {
      SCOPED_TRACE(testing::Message() << g.name << " ramp " << r.gx << "," << r.gy);
      Image<GRAY_32F> patch(iVector2(13, 11));
      // The offset of 40 keeps the intensities positive for every ramp: the lowest is 28, at x =
      // 12 of the -x ramp, and the highest 62, in the far corner of the diagonal one.
      for (int y = 0; y < patch.rows(); ++y)
        for (int x = 0; x < patch.cols(); ++x)
          posekit::test::setPixel(patch, x, y, 40 + r.gx * x + r.gy * y);
      Image<GRAY_8U> bins;
      g.bins(patch, bins);
      ASSERT_EQ(bins.size(), patch.size());
      for (int y = 0; y < bins.rows(); ++y)
        for (int x = 0; x < bins.cols(); ++x) {
          // The diagonal ramp has bin 3 inside as well, so the other four ramps are the ones that
          // tell the frame from the interior.
          const bool frame = x < 2 || y < 2 || x >= bins.cols() - 2 || y >= bins.rows() - 2;
          ASSERT_EQ(posekit::test::pixel(bins, x, y), frame ? 3 : r.bin) << x << "," << y;
        }
    }
}

TEST(GradientOrientation, BinsTakeTheGradientsSizeAndChainAfterTheSizeCheck)
{
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "older" : "newer");
    Image<GRAY_32F> dx = posekit::test::imageOf(5, 3, [](int x, int) { return x; });
    Image<GRAY_32F> dy = posekit::test::imageOf(5, 3, [](int, int y) { return -y; });
    // Only dx gets a chain, so the comparison below shows that the bins take theirs from dx and
    // not from dy.
    posekit::test::giveChain(dx);
    // The bins start at 2x2 so that the call has to resize them to 5x3.
    Image<GRAY_8U> bins(iVector2(2, 2));
    older ? proto::detail::discretizeGradientOrientationSSE(dx, dy, bins)
          : ops::ovhog::discretizeGradientOrientation(dx, dy, bins);
    EXPECT_EQ(bins.size(), dx.size());
    EXPECT_TRUE(bins.transformChain().equals(dx.transformChain()));
    // At (1, 0) the gradient is (1, 0), bin 4. The integer -y is plain 0 there, so no negative
    // zero gets in. At (0, 2) it is (0, -2), bin 6.
    EXPECT_EQ(posekit::test::pixel(bins, 1, 0), 4);
    EXPECT_EQ(posekit::test::pixel(bins, 0, 2), 6);

    const Image<GRAY_32F> shorter(iVector2(5, 2));
    // The two generations fail in different ways: an OlderFailure is compared in title, message,
    // details and fatal flag, the newer failure by its message alone.
    if (older)
      EXPECT_EQ(posekit::test::olderFailureOf(
                    [&] { proto::detail::discretizeGradientOrientationSSE(dx, shorter, bins); }),
                posekit::test::olderPrecondition("dx.size() == dy.size()"));
    else
      EXPECT_EQ(posekit::test::failureOf([&] {
                  ops::ovhog::discretizeGradientOrientation(dx, shorter, bins);
                }).message,
                posekit::test::preconditionText("dx.size() == dy.size()"));
    EXPECT_EQ(bins.size(), dx.size()) << "bins untouched by the failed call";
  }
}

} // namespace gradient_orientation_test
