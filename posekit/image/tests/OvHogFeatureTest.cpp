// The oriented-gradient feature: its region weights, how a pixel's gradient reaches the
// histograms of its regions, the feature layout, and its checks.

#include "posekit/image/ops/Gradients.h"
#include "posekit/image/ops/OvHogFeature.h"
#include "posekit/image/tests/GradientTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ov_hog_feature_test {

using namespace ov::image;
using ov::image::ops::ovhog::OvHogFeature;
using ov::vector::dVector;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::imageOf;
using posekit::test::pixel;

constexpr int kBins = OvHogFeature::NUM_ANGULAR_BINS;

float weight(const OvHogFeature& f, int x, int y, int slot)
{
  return pixel(f.regionWeights(), 4 * x + slot, y);
}

TEST(OvHogFeature, RegionWeightsOfCellsOfPoint333)
{
  // cw = 4.995, ch = 2.997.
  const OvHogFeature f(iVector2(15, 9), {1, 3, 4, 5, 7});
  ASSERT_EQ(f.regionWeights().size(), iVector2(60, 9));
  // Top left (regions 0, 1, 3, 4): only region 0 reaches pixel (0, 0), half a cell from it.
  EXPECT_NEAR(weight(f, 0, 0, 0), (2.997 - 1.4985) * (4.995 - 2.4975) / (4.995 * 2.997), 1e-7);
  EXPECT_NEAR(weight(f, 0, 0, 0), 0.25, 1e-6);
  for (int slot : {1, 2, 3})
    EXPECT_EQ(weight(f, 0, 0, slot), 0.0f) << slot;
  // Bottom right (regions 4, 5, 7, 8): only region 8, centred at (12.4875, 7.4925), reaches
  // pixel (14, 8), and it comes last.
  for (int slot : {0, 1, 2})
    EXPECT_EQ(weight(f, 14, 8, slot), 0.0f) << slot;
  EXPECT_NEAR(weight(f, 14, 8, 3), (2.997 - 0.5075) * (4.995 - 1.5125) / (4.995 * 2.997), 1e-6);
  // Column 7 = w / 2 is still in the left half: slot 0 is region 0 (centre x 2.4975) and slot
  // 1 region 1 (7.4925); in the right half they would be regions 1 and 2 (out of reach).
  EXPECT_NEAR(weight(f, 7, 0, 0), 0.5 * (4.995 - 4.5025) / 4.995, 1e-6);
  EXPECT_NEAR(weight(f, 7, 0, 1), 0.5 * (4.995 - 0.4925) / 4.995, 1e-6);
  for (int r = 0; r < OvHogFeature::NUM_REGIONS; ++r)
    EXPECT_GT(f.roiWeightsSum(r), 0.0) << r;
}

// One pixel of the mask is set: its gradient reaches exactly its four regions, in its bin,
// weighted by mask x region weight.
TEST(OvHogFeature, OnePixelReachesItsFourRegionsInItsBin)
{
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const OvHogFeature f(iVector2(20, 16), all);
  const Image<GRAY_32F> patch =
      imageOf(20, 16, [](int x, int y) { return 0.3 * x * x - 0.8 * y + 0.05 * x * y; });
  Image<GRAY_32F> kx;
  Image<GRAY_32F> ky;
  ops::create::sobelKernel(iVector2(5, 5), 0.0, ov::vector::dVector2(1.0, 2.0), kx);
  ops::create::sobelKernel(iVector2(5, 5), M_PI / 2, ov::vector::dVector2(1.0, 2.0), ky);
  Image<GRAY_32F> dx;
  Image<GRAY_32F> dy;
  ops::filter::convolveValidPadded(patch, kx, dx);
  ops::filter::convolveValidPadded(patch, ky, dy);
  Image<GRAY_32F> magnitude;
  ops::arithmetic::gradientMagnitude(dx, dy, magnitude);
  Image<GRAY_8U> bins;
  ops::ovhog::discretizeGradientOrientation(dx, dy, bins);

  struct Pixel
  {
    int x, y;
    std::vector<int> regions;
  } pixels[] = {{4, 3, {0, 1, 3, 4}},
                {10, 8, {0, 1, 3, 4}},
                {11, 5, {1, 2, 4, 5}},
                {6, 9, {3, 4, 6, 7}},
                {15, 13, {4, 5, 7, 8}}};
  for (const Pixel& p : pixels) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    const Image<GRAY_32F> mask =
        imageOf(20, 16, [&](int x, int y) { return x == p.x && y == p.y ? 0.75 : 0.0; });
    const dVector feature = f.computeFeature(patch, mask);
    ASSERT_EQ(feature.size(), 72u);
    std::vector<double> expected(72, 0.0);
    const int bin = pixel(bins, p.x, p.y);
    for (int k = 0; k < 4; ++k)
      expected[std::size_t(p.regions[k]) * kBins + bin] =
          double(0.75f * weight(f, p.x, p.y, k)) * pixel(magnitude, p.x, p.y);
    for (unsigned i = 0; i < 72; ++i)
      EXPECT_DOUBLE_EQ(feature[i], expected[i]) << "region " << i / kBins << " bin " << i % kBins;
  }
}

TEST(OvHogFeature, RelevantRegionsInListOrder)
{
  const Image<GRAY_32F> patch =
      imageOf(64, 40, [](int x, int y) { return std::sin(0.3 * x) * 20 + 0.5 * y * y; });
  const Image<GRAY_32F> ones = imageOf(64, 40, [](int, int) { return 1.0; });
  const std::vector<int> regions = {1, 3, 4, 5, 7};
  const OvHogFeature f(iVector2(64, 40), regions);
  EXPECT_EQ(f.featureSize(), 40u);
  const dVector feature = f.computeFeature(patch, ones);
  ASSERT_EQ(feature.size(), 40u);
  for (unsigned k = 0; k < regions.size(); ++k) {
    const dVector alone = OvHogFeature(iVector2(64, 40), {regions[k]}).computeFeature(patch, ones);
    for (unsigned b = 0; b < kBins; ++b)
      EXPECT_EQ(feature[k * kBins + b], alone[b]) << regions[k] << " bin " << b;
  }
}

// The sum of a region's weights over the pixels inside the two-pixel frame of a patch.
double interiorWeights(const OvHogFeature& f, int region)
{
  static const int cells[4][4] = {{0, 1, 3, 4}, {1, 2, 4, 5}, {3, 4, 6, 7}, {4, 5, 7, 8}};
  const int w = f.size()[0];
  const int h = f.size()[1];
  double sum = 0.0;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      const int q = (x > w / 2 ? 1 : 0) + (y > h / 2 ? 2 : 0);
      for (int k = 0; k < 4; ++k)
        if (cells[q][k] == region)
          sum += weight(f, x, y, k);
    }
  return sum;
}

TEST(OvHogFeature, RampFillsOneBinFromTheInteriorOnly)
{
  const Image<GRAY_32F> ramp = imageOf(24, 18, [](int x, int) { return 2.0 * x; });
  const Image<GRAY_32F> ones = imageOf(24, 18, [](int, int) { return 1.0; });
  const OvHogFeature f(iVector2(24, 18), {0, 1, 2, 3, 4, 5, 6, 7, 8});
  const dVector feature = f.computeFeature(ramp, ones);
  // Every interior pixel has the same magnitude, the frame none: each region's bin 4 holds
  // that magnitude times the region's interior weights.
  const double magnitude = feature[4 * kBins + 4] / interiorWeights(f, 4);
  EXPECT_GT(magnitude, 0.0);
  for (int r = 0; r < OvHogFeature::NUM_REGIONS; ++r) {
    for (int b = 0; b < kBins; ++b) {
      if (b != 4) {
        EXPECT_EQ(feature[unsigned(r * kBins + b)], 0.0) << r << " bin " << b;
      }
    }
    EXPECT_NEAR(feature[unsigned(r * kBins + 4)], magnitude * interiorWeights(f, r),
                1e-5 * feature[4 * kBins + 4])
        << r;
  }
}

TEST(OvHogFeature, Checks)
{
  const OvHogFeature f(iVector2(15, 9), {1, 3, 4, 5, 7});
  const Image<GRAY_32F> patch(iVector2(15, 9));
  const Image<GRAY_32F> other(iVector2(15, 8));
  dVector short_feature(39);
  EXPECT_EQ(
      failureOf([&] { f.computeFeature(patch, patch, short_feature); }).message,
      posekit::test::preconditionText("feature.size() == _relevant_rois.size()*NUM_ANGULAR_BINS"));
  // The image and mask sizes were once not checked, and a smaller one was read past its end.
  EXPECT_EQ(failureOf([&] { f.computeFeature(other, patch); }).message,
            posekit::test::preconditionText("image.size() == _size"));
  EXPECT_EQ(failureOf([&] { f.computeFeature(patch, other); }).message,
            posekit::test::preconditionText("mask.size() == _size"));
  // A patch two pixels wide has no pixel in the right column of regions.
  const OvHogFeature narrow(iVector2(2, 9), {1, 2});
  EXPECT_EQ(narrow.roiWeightsSum(2), 0.0);
  const Image<GRAY_32F> narrow_patch(iVector2(2, 9));
  EXPECT_EQ(failureOf([&] { narrow.computeFeature(narrow_patch, narrow_patch); }).message,
            posekit::test::checkconditionText("_roi_weights_sum[roi] > 0"));
  EXPECT_EQ(failureOf([] {
              OvHogFeature(iVector2(15, 9), {4, 9});
            }).message,
            posekit::test::preconditionText("roi >= 0 && roi < NUM_REGIONS"));
  const OvHogFeature small(iVector2(4, 9), {4});
  const Image<GRAY_32F> small_patch(iVector2(4, 9));
  EXPECT_EQ(failureOf([&] { small.computeFeature(small_patch, small_patch); }).message,
            posekit::test::preconditionText("src.cols() >= kernel.cols()"));
}

} // namespace ov_hog_feature_test
