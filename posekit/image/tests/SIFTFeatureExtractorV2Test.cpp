// The gradient histogram extractor of the eye-closure classifier: its cell weights, the
// histograms and coverage sums of a ramp, the descriptor with and without the coverage
// normalisation, bands, and its checks in the older error family.

#include "posekit/image/proto/SIFTFeatureExtractorV2.h"
#include "posekit/image/tests/GradientTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sift_feature_extractor_v2_test {

using namespace ov::image;
using ov::vector::dVector;
using ov::vector::iVector2;
using posekit::test::imageOf;
using posekit::test::olderFailureOf;
using posekit::test::olderPrecondition;
using posekit::test::pixel;

constexpr int kBins = SIFTFeatureExtractorV2::NUM_BINS;
const std::vector<int> kEyeCells = {1, 3, 4, 5, 7};

Image<GRAY_32F> uniform(int cols, int rows, double v)
{
  return imageOf(cols, rows, [v](int, int) { return v; });
}

TEST(SIFTFeatureExtractorV2, CellWeightsOfAFloatThirdOfTheSide)
{
  SIFTFeatureExtractorV2 e(iVector2(24, 24), kEyeCells, 1);
  EXPECT_EQ(e.descriptorSize(), 40u);
  const Image<GRAY_32F>& w = e.weights();
  ASSERT_EQ(w.size(), iVector2(96, 24));
  // Cells of 7.992: pixel (0, 0) lies 3.996 from the centre of cell 0 both ways.
  EXPECT_NEAR(pixel(w, 0, 0), (7.992 - 3.996) * (7.992 - 3.996) / 63.872064, 1e-6);
  EXPECT_NEAR(pixel(w, 0, 0), 0.25, 1e-6);
  EXPECT_EQ(pixel(w, 3, 0), 0.0f) << "cell 4 is out of reach";
  // Pixel (12, 12) is top left (12 <= 24 / 2): slot 3 is cell 4, 0.012 from its centre, and
  // slot 0 is cell 0, beyond reach. Were it bottom right, slot 0 would be cell 4.
  EXPECT_EQ(pixel(w, 48, 12), 0.0f);
  EXPECT_NEAR(pixel(w, 51, 12), (7.992 - 0.012) * (7.992 - 0.012) / 63.872064, 1e-5);
  for (int c = 0; c < SIFTFeatureExtractorV2::NUM_CELLS; ++c)
    EXPECT_GT(e.cellWeightTotal(c), 0.0f) << c;
  EXPECT_NE(e.cellWeightTotal(0), e.cellWeightTotal(1));
}

TEST(SIFTFeatureExtractorV2, RampFillsBinFourWhileTheFrameCountsInTheCoverage)
{
  SIFTFeatureExtractorV2 e(iVector2(24, 24), kEyeCells, 1);
  const Image<GRAY_32F> ramp = imageOf(24, 24, [](int x, int) { return 3.0 * x; });
  dVector raw(40);
  e.computeDescriptor(ramp, uniform(24, 24, 1.0), raw);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      const bool frame = x < 2 || y < 2 || x >= 22 || y >= 22;
      ASSERT_EQ(pixel(e.orientationBins(), x, y), frame ? 3 : 4) << x << "," << y;
      if (frame) {
        ASSERT_EQ(pixel(e.magnitude(), x, y), 0.0f) << x << "," << y;
      }
    }
  for (int c = 0; c < SIFTFeatureExtractorV2::NUM_CELLS; ++c) {
    for (int b = 0; b < kBins; ++b) {
      if (b != 4) {
        EXPECT_EQ(e.histogram(b, c), 0.0f) << c << " bin " << b;
      }
    }
    EXPECT_GT(e.histogram(4, c), 0.0f) << c;
    // With a mask of ones every pixel's weight counts, the frame's included.
    EXPECT_NEAR(e.coverage(c), e.cellWeightTotal(c), 1e-4 * e.cellWeightTotal(c)) << c;
  }
  // Unnormalised (the default), the descriptor is the listed cells' raw histograms.
  EXPECT_FALSE(e.normaliseHistograms().value());
  for (unsigned k = 0; k < kEyeCells.size(); ++k)
    for (int b = 0; b < kBins; ++b)
      EXPECT_EQ(raw[k * kBins + unsigned(b)], double(e.histogram(b, kEyeCells[k])));
}

TEST(SIFTFeatureExtractorV2, NormalisationDividesByTheTotalOfTheCellAtTheListPosition)
{
  SIFTFeatureExtractorV2 e(iVector2(24, 24), kEyeCells, 1);
  e.normaliseHistograms().set(true);
  const Image<GRAY_32F> patch =
      imageOf(24, 24, [](int x, int y) { return 0.2 * x * x + 4.0 * y - 0.1 * x * y; });
  const Image<GRAY_32F> mask = imageOf(24, 24, [](int x, int y) { return (x + y) % 3 / 2.0; });
  dVector normalised(40);
  e.computeDescriptor(patch, mask, normalised);
  for (unsigned k = 0; k < kEyeCells.size(); ++k) {
    const int c = kEyeCells[k];
    // Cell 1 (position 0) by the total of cell 0, cell 4 (position 2) by that of cell 2.
    const float ratio = e.coverage(c) / e.cellWeightTotal(int(k));
    ASSERT_GT(ratio, 0.0f);
    for (int b = 0; b < kBins; ++b)
      EXPECT_EQ(normalised[k * kBins + unsigned(b)], double(e.histogram(b, c) / ratio))
          << c << " bin " << b;
  }
  // A mask of zeros covers nothing: every ratio is 0, and so is every output.
  e.computeDescriptor(patch, uniform(24, 24, 0.0), normalised);
  for (unsigned i = 0; i < 40; ++i)
    EXPECT_EQ(normalised[i], 0.0) << i;
}

TEST(SIFTFeatureExtractorV2, BandsAddUpToTheWholePatch)
{
  const Image<GRAY_32F> patch =
      imageOf(20, 24, [](int x, int y) { return 0.5 * x * y - 0.3 * y * y + x; });
  const Image<GRAY_32F> mask = imageOf(20, 24, [](int x, int y) { return 0.1 * ((x * y) % 7); });
  SIFTFeatureExtractorV2 whole(iVector2(20, 24), kEyeCells, 1);
  SIFTFeatureExtractorV2::GradientList gradients;
  whole.computeGradients(patch, gradients);
  ASSERT_EQ(gradients.size(), 2u);
  whole.computeHistograms(gradients, mask, 0);
  // Three bands: rows 0-7, 8-15 (across the middle row 12) and 16-23.
  SIFTFeatureExtractorV2 banded(iVector2(20, 24), kEyeCells, 3);
  for (int band = 0; band < 3; ++band)
    banded.computeHistograms(gradients, mask, band);
  for (int c = 0; c < SIFTFeatureExtractorV2::NUM_CELLS; ++c) {
    EXPECT_EQ(banded.coverage(c), whole.coverage(c)) << c;
    for (int b = 0; b < kBins; ++b)
      EXPECT_EQ(banded.histogram(b, c), whole.histogram(b, c)) << c << " bin " << b;
  }
}

TEST(SIFTFeatureExtractorV2, ChecksInTheOlderFamily)
{
  SIFTFeatureExtractorV2 e(iVector2(24, 24), kEyeCells, 1);
  const Image<GRAY_32F> patch(iVector2(24, 24));
  const Image<GRAY_32F> other(iVector2(24, 23));
  dVector descriptor(40);
  dVector short_descriptor(39);
  // Sizes were once not checked: a smaller image or descriptor was read or written past its
  // end.
  EXPECT_EQ(olderFailureOf([&] { e.computeDescriptor(other, patch, descriptor); }),
            olderPrecondition("patch.size() == _patch_size"));
  EXPECT_EQ(olderFailureOf([&] { e.computeDescriptor(patch, other, descriptor); }),
            olderPrecondition("mask.size() == _patch_size"));
  EXPECT_EQ(olderFailureOf([&] { e.computeDescriptor(patch, patch, short_descriptor); }),
            olderPrecondition("descriptor.dim() == descriptorSize()"));

  SIFTFeatureExtractorV2 tiny(iVector2(4, 4), kEyeCells, 1);
  const Image<GRAY_32F> tiny_patch(iVector2(4, 4));
  const auto too_small =
      posekit::test::failureOf([&] { tiny.computeDescriptor(tiny_patch, tiny_patch, descriptor); });
  EXPECT_EQ(too_small.code, 1202);
  EXPECT_EQ(too_small.message, "IPP function call failed: Invalid src size");

  SIFTFeatureExtractorV2::GradientList one(1, Image<GRAY_32F>(iVector2(24, 24)));
  try {
    e.computeHistograms(one, patch, 0);
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::out_of_range& error) {
    EXPECT_EQ(std::string(error.what()), "invalid vector<T> subscript");
  }
  SIFTFeatureExtractorV2::GradientList unequal = {Image<GRAY_32F>(iVector2(24, 24)),
                                                  Image<GRAY_32F>(iVector2(24, 20))};
  EXPECT_EQ(olderFailureOf([&] { e.computeHistograms(unequal, patch, 0); }),
            olderPrecondition("dx.size() == dy.size()"));
  SIFTFeatureExtractorV2::GradientList gradients;
  e.computeGradients(patch, gradients);
  EXPECT_EQ(olderFailureOf([&] { e.computeHistograms(gradients, patch, 1); }),
            olderPrecondition("band >= 0 && band < _num_bands"));
  SIFTFeatureExtractorV2 two_bands(iVector2(24, 24), kEyeCells, 2);
  EXPECT_EQ(olderFailureOf([&] { two_bands.computeHistograms(gradients, patch, 1); }),
            olderPrecondition("_magnitude.size() == _patch_size"));

  // Cell totals are looked up by list position: at most nine cells, each one of the grid's.
  EXPECT_EQ(olderFailureOf([] {
              SIFTFeatureExtractorV2(iVector2(24, 24), {0, 1, 2, 3, 4, 5, 6, 7, 8, 4}, 1);
            }),
            olderPrecondition("cells.size() <= NUM_CELLS"));
  EXPECT_EQ(olderFailureOf([] {
              SIFTFeatureExtractorV2(iVector2(24, 24), {1, -1}, 1);
            }),
            olderPrecondition("cell >= 0 && cell < NUM_CELLS"));
  EXPECT_EQ(olderFailureOf([] { SIFTFeatureExtractorV2(iVector2(24, 24), {1}, 0); }),
            olderPrecondition("num_bands >= 1"));
}

} // namespace sift_feature_extractor_v2_test
