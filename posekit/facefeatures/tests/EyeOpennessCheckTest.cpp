// The eye-openness check: the eye images it cuts out, the masked features, the confidence
// and the check over a face search result, with tiny hand-made and trained models.

#include "posekit/facefeatures/EyeConfidenceClassifier.h"
#include "posekit/facefeatures/EyeHogFeaturesExtractor.h"
#include "posekit/facefeatures/EyeOpennessCheck.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facefeatures/detail/Level1Classifier.h"
#include "posekit/facefeatures/tests/ClassifierTesting.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Normalize.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/learning/tests/ModelStreamTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>

namespace eye_openness_check_test {

using namespace ov::image;
using ov::facesearch::FaceSearcherResult;
using ov::string::String;
using ov::vector::dVector;
using ov::vector::dVector2;
using ov::vector::iVector2;
using ov_ks_fsv2::eyeclosure::blurMask;
using ov_ks_fsv2::eyeclosure::extractEyeImage;
using ov_ks_fsv2::eyeclosure::EyeConfidenceClassifier;
using ov_ks_fsv2::eyeclosure::EyeHogFeaturesExtractor;
using ov_ks_fsv2::eyeclosure::EyeOpennessCheck;
using posekit::test::ClassifierBundle;
using posekit::test::classifierFile;
using posekit::test::grayImageOf;
using posekit::test::level1BundleList;
using namespace ov::learning::test;

constexpr int kCols = 64;
constexpr int kRows = 40;

Image<GRAY_8U> filled(int value)
{
  Image<GRAY_8U> image(iVector2(kCols, kRows));
  ov::image::ops::create::set<GRAY_8U>(static_cast<std::uint8_t>(value), image);
  return image;
}

int at(const Image<GRAY_8U>& image, int x, int y)
{
  return image.pixelAt(x, y).get();
}

double meanAbsDifference(const Image<GRAY_8U>& a, const Image<GRAY_8U>& b)
{
  double sum = 0.0;
  for (int y = 0; y < a.rows(); ++y)
    for (int x = 0; x < a.cols(); ++x)
      sum += std::abs(at(a, x, y) - at(b, x, y));
  return sum / (a.cols() * a.rows());
}

// The decision value is x[0] - rho over feature vectors of dimension 40.
QByteArray firstFeatureModel(double rho)
{
  HandRecord r(C_SVC, LINEAR);
  r.rho = {rho};
  r.label = std::vector<int>{1, -1};
  r.n_sv = std::vector<int>{1, 1};
  r.add({1.0}, {{1, 1.0}, {40, 0.0}}).add({0.0}, {{40, 1.0}});
  return classifierFile(r.model());
}

// Every eye open with the confidence 1 / (1 + e^-0.8).
QByteArray alwaysOpenModel()
{
  return posekit::test::constantDecisionModel(1.0);
}

dVector firstFeature(double value)
{
  dVector x(40u);
  x.fill(0.0);
  x[0] = value;
  return x;
}

TEST(EyeConfidenceClassifier, LogisticOfTheDecisionValue)
{
  const ClassifierBundle bundle("first", {{"eye_confidence_classifier", firstFeatureModel(0.0)}});
  const EyeConfidenceClassifier classifier(level1BundleList("first"));
  ASSERT_TRUE(classifier.enabled());
  EXPECT_EQ(classifier.confidence(firstFeature(0.0)), 0.5);
  EXPECT_DOUBLE_EQ(classifier.confidence(firstFeature(-1.0)), 1.0 / (1.0 + std::exp(0.8)));
  EXPECT_GT(classifier.confidence(firstFeature(20.0)), 0.9999);
  EXPECT_LT(classifier.confidence(firstFeature(20.0)), 1.0);
  // With the minimum 0.5 the sign of the decision value decides.
  EXPECT_LT(classifier.confidence(firstFeature(-1e-6)), 0.5);
  EXPECT_GT(classifier.confidence(firstFeature(1e-6)), 0.5);
}

TEST(EyeConfidenceClassifier, WithoutItsModelWarnsOnceAndRefusesToClassify)
{
  const posekit::test::LogRecorder log(3);
  const EyeConfidenceClassifier classifier(level1BundleList("nomodels"));
  EXPECT_FALSE(classifier.enabled());
  const auto warnings = log.containing("EyeConfidenceClassifier disabled");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, "EyeConfidenceClassifier disabled - no resources could be loaded");
  EXPECT_EQ(warnings[0].level, 1);
  EXPECT_EQ(warnings[0].function,
            "ov_ks_fsv2::eyeclosure::EyeConfidenceClassifier::EyeConfidenceClassifier");
  EXPECT_EQ(messageOf<EyeConfidenceClassifier::Exception>(
                [&] { classifier.confidence(firstFeature(1.0)); }),
            "An internal error has occured: No resources loaded");
}

TEST(EyeConfidenceClassifier, BrokenModelFailsConstruction)
{
  const QByteArray good = firstFeatureModel(0.0);
  for (const QByteArray& file : {good.left(20), good.left(4) + QByteArray::fromHex("0000000b")}) {
    const ClassifierBundle bundle("broken", {{"eye_confidence_classifier", file}});
    const LoadFailure failure =
        loadFailureOf([] { const EyeOpennessCheck check(level1BundleList("broken")); });
    EXPECT_EQ(failure.code, 1102);
    EXPECT_EQ(failure.message, loadFailedMessage("ReadPastEnd"));
  }
}

TEST(EyeHogFeaturesExtractor, GaussKernelOfSigmaTwo)
{
  const EyeHogFeaturesExtractor extractor;
  const ov::vector::fVector& k = extractor.gaussKernel();
  ASSERT_EQ(k.size(), 5u);
  const float expected[] = {0.152469f, 0.221841f, 0.251379f, 0.221841f, 0.152469f};
  for (unsigned i = 0; i < 5; ++i)
    EXPECT_NEAR(k[i], expected[i], 1e-6) << i;
  EXPECT_NEAR(k[0] + k[1] + k[2] + k[3] + k[4], 1.0f, 1e-6f);
}

TEST(EyeHogFeaturesExtractor, BlurMaskRepeatsTheEdgeAndSoftensSteps)
{
  const EyeHogFeaturesExtractor extractor;
  const ov::vector::fVector& k = extractor.gaussKernel();
  // Zero left of column 32: the step becomes the kernel's partial sums; the rows stay alike,
  // and the border, repeated outwards, loses nothing.
  Image<GRAY_32F> mask(iVector2(kCols, kRows));
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x)
      mask.pixelAt(x, y).set(x < 32 ? 0.0f : 1.0f);
  blurMask(k, mask);
  const float steps[] = {0.0f, k[4], k[4] + k[3], k[4] + k[3] + k[2], 1.0f - k[0], 1.0f};
  for (const int y : {0, 20, 39})
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(testing::Message() << "column " << 29 + i << ", row " << y);
      EXPECT_NEAR(mask.pixelAt(29 + i, y).get(), steps[i], 1e-6f);
    }
  EXPECT_NEAR(mask.pixelAt(63, 0).get(), 1.0f, 1e-6f);
  EXPECT_EQ(mask.pixelAt(0, 39).get(), 0.0f);

  ov::vector::fVector even(4u);
  even.fill(0.25f);
  EXPECT_EQ(preconditionOf([&] { blurMask(even, mask); }),
            preconditionFailed("gauss_kernel.size()%2 == 1"));
}

// An eye-sized texture with a bright reflection of 6 x 6 pixels at (20, 15).
Image<GRAY_8U> eyeWithReflection()
{
  std::uint32_t state = 5;
  return grayImageOf(kCols, kRows, [&](int x, int y) {
    state = state * 1664525u + 1013904223u;
    const bool bright = x >= 20 && x < 26 && y >= 15 && y < 21;
    return bright ? 235 + static_cast<int>(state >> 28) : 40 + static_cast<int>(state >> 25);
  });
}

dVector referenceFeatures(const Image<GRAY_8U>& eye, const Image<GRAY_32F>& mask)
{
  Image<GRAY_32F> normalised;
  ov::image::ops::stats::normalizeMeanStdDev(eye, normalised);
  return ov_ks_fsv2::facefeatures::detail::patchHogFeature().computeFeature(normalised, mask);
}

TEST(EyeHogFeaturesExtractor, BrightPixelsAndTheirNeighbourhoodCarryNoWeight)
{
  const EyeHogFeaturesExtractor extractor;
  const Image<GRAY_8U> eye = eyeWithReflection();
  Image<GRAY_32F> ones(iVector2(kCols, kRows));
  ov::image::ops::create::set<GRAY_32F>(1.0f, ones);
  // The reflection grown by three pixels on every side.
  Image<GRAY_32F> masked = ones;
  for (int y = 12; y < 24; ++y)
    for (int x = 17; x < 29; ++x)
      masked.pixelAt(x, y).set(0.0f);
  Image<GRAY_32F> softened = masked;
  blurMask(extractor.gaussKernel(), softened);

  const struct
  {
    const char* what;
    bool mask_bright, blur_mask;
    const Image<GRAY_32F>& mask;
  } rows[] = {
      {"no mask", false, false, ones},
      {"blur alone changes nothing", false, true, ones},
      {"bright pixels masked", true, false, masked},
      {"and the mask softened", true, true, softened},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const dVector features = extractor.extractHogFeatures(eye, r.mask_bright, r.blur_mask);
    const dVector expected = referenceFeatures(eye, r.mask);
    ASSERT_EQ(features.size(), 40u);
    for (unsigned i = 0; i < 40; ++i)
      EXPECT_DOUBLE_EQ(features[i], expected[i]) << i;
  }
  EXPECT_NE(referenceFeatures(eye, masked), referenceFeatures(eye, ones));
}

TEST(EyeHogFeaturesExtractor, RefusesOtherSizesAndHasNoFeaturesOfFlatImages)
{
  const EyeHogFeaturesExtractor extractor;
  EXPECT_TRUE(extractor.extractHogFeatures(filled(120), true, true).empty());
  const Image<GRAY_8U> wide = grayImageOf(65, 40, [](int x, int) { return x; });
  EXPECT_EQ(preconditionOf([&] { extractor.extractHogFeatures(wide, true, true); }),
            preconditionFailed("eye_image.size()==_eye_image_size"));
}

// Where eye pixel p shows the source, from the eye image's own description: (0.22 W, 0.55 H)
// on corner0, (0.78 W, 0.55 H) on corner1, as complex numbers.
dVector2 sourcePositionOf(double u, double v, const dVector2& c0, const dVector2& c1)
{
  using C = std::complex<double>;
  const C e0(0.22 * kCols, 0.55 * kRows), e1(0.78 * kCols, 0.55 * kRows);
  const C z =
      C(c0.x(), c0.y()) + (C(c1.x(), c1.y()) - C(c0.x(), c0.y())) / (e1 - e0) * (C(u, v) - e0);
  return dVector2(z.real(), z.imag());
}

TEST(ExtractEyeImage, PlacesTheCornersAndMirrors)
{
  // A source linear in x and y, so an interpolated pixel tells where it was sampled.
  const Image<GRAY_8U> ramp_x = grayImageOf(240, 200, [](int x, int) { return x; });
  const Image<GRAY_8U> ramp_y = grayImageOf(240, 200, [](int, int y) { return y; });
  const dVector2 c0(80.0, 110.0), c1(130.0, 90.0);
  for (const bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirrored" : "plain");
    Image<GRAY_8U> along_x = filled(0), along_y = filled(0);
    ASSERT_TRUE(extractEyeImage(ramp_x, c0, c1, mirror, false, along_x));
    ASSERT_TRUE(extractEyeImage(ramp_y, c0, c1, mirror, false, along_y));
    int worst = 0;
    for (int v = 0; v < kRows; ++v)
      for (int u = 0; u < kCols; ++u) {
        const dVector2 p = sourcePositionOf(mirror ? kCols - 1 - u : u, v, c0, c1);
        worst = std::max({worst, std::abs(at(along_x, u, v) - static_cast<int>(std::lround(p.x()))),
                          std::abs(at(along_y, u, v) - static_cast<int>(std::lround(p.y())))});
      }
    EXPECT_LE(worst, 1);
    const dVector2 back = along_x.transformChain().p_from_l(c1);
    EXPECT_NEAR(back.x(), mirror ? kCols - 1 - 0.78 * kCols : 0.78 * kCols, 1e-9);
    EXPECT_NEAR(back.y(), 0.55 * kRows, 1e-9);
  }
}

TEST(ExtractEyeImage, NearTheBorderOnlyWhenOutsideIsAllowed)
{
  const Image<GRAY_8U> grey = grayImageOf(240, 200, [](int, int) { return 180; });
  // The eye image reaches some 5 pixels past the left edge.
  const dVector2 c0(8.0, 100.0), c1(40.0, 100.0);
  Image<GRAY_8U> eye = filled(99);
  EXPECT_FALSE(extractEyeImage(grey, c0, c1, false, false, eye));
  EXPECT_EQ(at(eye, 0, 0), 99);
  // Allowed: what lies outside is 0, not the image's old pixels.
  ASSERT_TRUE(extractEyeImage(grey, c0, c1, false, true, eye));
  EXPECT_EQ(at(eye, 0, 20), 0);
  EXPECT_EQ(at(eye, 63, 20), 180);
  EXPECT_EQ(at(eye, 14, 22), 180);
  // Wholly inside, the check passes.
  EXPECT_TRUE(
      extractEyeImage(grey, c0 + dVector2(20.0, 0.0), c1 + dVector2(20.0, 0.0), false, false, eye));
}

TEST(ExtractEyeImage, RefusesEmptyImagesAndEqualCorners)
{
  const Image<GRAY_8U> grey = grayImageOf(240, 200, [](int x, int) { return x; });
  Image<GRAY_8U> empty;
  EXPECT_EQ(preconditionOf([&] {
              extractEyeImage(grey, dVector2(50, 50), dVector2(90, 50), false, true, empty);
            }),
            preconditionFailed("eye_image.size()!=iVector2(0,0)"));
  Image<GRAY_8U> eye = filled(99);
  EXPECT_FALSE(extractEyeImage(grey, dVector2(50, 50), dVector2(50, 50), false, true, eye));
  EXPECT_EQ(at(eye, 32, 22), 99);
}

// A frame of 320 x 240 pixels with a pinhole lens (rectified as it is).
std::shared_ptr<ov::camera::VideoFrame> frameOf(const Image<GRAY_8U>& source)
{
  auto image = std::make_shared<Image<GRAY_8U>>(source);
  image->setLensParameters(coords::LensParameters(
      400, 400, source.cols() / 2.0, source.rows() / 2.0, 0, 0, source.cols(), source.rows()));
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setSourceImage(image);
  return frame;
}

// A face symmetric about x = 159.5: at (100, 80) and (219, 80) eyes whose dark irises sit
// towards the nose, on a smooth background.
Image<GRAY_8U> symmetricFace()
{
  return grayImageOf(320, 240, [](int x, int y) {
    const double mx = std::min(x, 319 - x);
    const double iris = std::hypot(mx - 104.0, y - 80.0);
    const double white = std::hypot((mx - 100.0) / 2.0, y - 80.0);
    if (iris < 6.0)
      return 30;
    if (white < 9.0)
      return 210;
    return static_cast<int>(140 + 30 * std::sin(mx / 9.0) + y / 4);
  });
}

FaceSearcherResult resultOf(const Image<GRAY_8U>& source)
{
  FaceSearcherResult result;
  result.videoFrame = frameOf(source);
  // Outer and inner corners of both eyes, in source pixels.
  result.landmarks = {{0, dVector2(82.0, 80.0)},
                      {1, dVector2(118.0, 80.0)},
                      {2, dVector2(201.0, 80.0)},
                      {3, dVector2(237.0, 80.0)}};
  return result;
}

class EyeCheck : public ::testing::Test
{
protected:
  ClassifierBundle bundle{"open", {{"eye_confidence_classifier", alwaysOpenModel()}}};
  EyeOpennessCheck check{level1BundleList("open")};
};

TEST_F(EyeCheck, CutsTheEyeOutOfLevelOneAtTheSourcePixels)
{
  // A dark disc of radius 6 around (100, 80) of the source, between landmarks 0 and 1.
  const Image<GRAY_8U> source = grayImageOf(
      320, 240, [](int x, int y) { return std::hypot(x - 100.0, y - 80.0) < 6.0 ? 20 : 170; });
  const FaceSearcherResult result = resultOf(source);
  Image<GRAY_8U> eye = filled(0);
  EXPECT_TRUE(check.eyeOpen(0, result, 0.5, eye));
  double sx = 0.0, sy = 0.0, n = 0.0;
  for (int v = 0; v < kRows; ++v)
    for (int u = 0; u < kCols; ++u)
      if (at(eye, u, v) < 100) {
        sx += u;
        sy += v;
        n += 1.0;
      }
  // The disc spans about 11 eye pixels across (level 1 is half the size, and the corners,
  // 18 level-1 pixels apart, are 36 eye pixels apart).
  ASSERT_GT(n, 60.0);
  EXPECT_NEAR(sx / n, 0.5 * kCols, 1.0);
  EXPECT_NEAR(sy / n, 0.55 * kRows, 1.0);
}

TEST_F(EyeCheck, EyeOneIsMirrored)
{
  const FaceSearcherResult result = resultOf(symmetricFace());
  Image<GRAY_8U> eye0 = filled(0), eye1 = filled(0), unmirrored = filled(0);
  ASSERT_TRUE(check.eyeOpen(0, result, 0.5, eye0));
  ASSERT_TRUE(check.eyeOpen(1, result, 0.5, eye1));
  EXPECT_LT(meanAbsDifference(eye0, eye1), 4.0);
  // The same eye unmirrored has its iris on the other side.
  const ConstImagePtr<GRAY_8U> level1 = result.videoFrame->image().grayImageAtLevel(1);
  ASSERT_TRUE(extractEyeImage(*level1, dVector2(100.25, 39.75), dVector2(118.25, 39.75), false,
                              true, unmirrored));
  EXPECT_GT(meanAbsDifference(eye0, unmirrored), 3 * meanAbsDifference(eye0, eye1));
}

TEST_F(EyeCheck, BothEyesMustPassInOrder)
{
  const FaceSearcherResult result = resultOf(symmetricFace());
  // The model's confidence is 1 / (1 + e^-0.8), about 0.69.
  EXPECT_TRUE(check.eyesOpen(result, 0.5));
  EXPECT_TRUE(check.eyesOpen(result, 0.689));
  EXPECT_FALSE(check.eyesOpen(result, 0.69));
  for (const int id : EyeOpennessCheck::eyeCornerLandmarkIds()) {
    SCOPED_TRACE(id);
    FaceSearcherResult without = result;
    without.landmarks.erase(id);
    EXPECT_FALSE(check.eyesOpen(without, 0.5));
  }

  // Eye 1 of a frame too small for a level 1 cannot be examined without failing; when eye 0
  // has already failed it is not examined at all.
  FaceSearcherResult tiny = result;
  tiny.videoFrame = frameOf(grayImageOf(1, 1, [](int, int) { return 0; }));
  Image<GRAY_8U> eye = filled(0);
  EXPECT_THROW(check.eyeOpen(1, tiny, 0.5, eye), ov::exception::InternalException);
  tiny.landmarks.erase(0);
  EXPECT_FALSE(check.eyesOpen(tiny, 0.5));
}

TEST_F(EyeCheck, FlatEyeIsNotOpen)
{
  // One grey level everywhere: the eye image has no normalised form and is not classified,
  // although the model finds every eye open.
  const FaceSearcherResult result = resultOf(grayImageOf(320, 240, [](int, int) { return 128; }));
  Image<GRAY_8U> eye = filled(0);
  EXPECT_FALSE(check.eyeOpen(0, result, 0.5, eye));
  EXPECT_FALSE(check.eyesOpen(result, 0.5));
}

TEST(EyeOpennessCheck, DecisionValueZeroPassesAtOneHalf)
{
  const FaceSearcherResult result = resultOf(symmetricFace());
  Image<GRAY_8U> eye = filled(0);
  dVector features;
  {
    const ClassifierBundle bundle("open", {{"eye_confidence_classifier", alwaysOpenModel()}});
    ASSERT_TRUE(EyeOpennessCheck(level1BundleList("open")).eyeOpen(0, result, 0.5, eye));
    features = EyeHogFeaturesExtractor().extractHogFeatures(eye, true, true);
  }
  ASSERT_EQ(features.size(), 40u);
  // rho = the eye's first feature puts its decision value at exactly 0.
  const struct
  {
    double shift;
    bool open;
  } rows[] = {{0.0, true}, {1e-3, false}, {-1e-3, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.shift);
    const ClassifierBundle bundle(
        "first", {{"eye_confidence_classifier", firstFeatureModel(features[0] + r.shift)}});
    EXPECT_EQ(EyeOpennessCheck(level1BundleList("first")).eyeOpen(0, result, 0.5, eye), r.open);
  }
}

TEST(EyeOpennessCheck, WithoutItsModelAcceptsEveryFace)
{
  const posekit::test::LogRecorder log(3);
  const EyeOpennessCheck check(level1BundleList("nomodels"));
  EXPECT_EQ(log.containing("EyeConfidenceClassifier disabled").size(), 1u);
  // Not examined: neither landmarks nor a frame are needed.
  EXPECT_TRUE(check.eyesOpen(FaceSearcherResult(), 0.99));
  const auto skipped = log.containing("Eyes not checked");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, 3);
  EXPECT_EQ(log.containing("EyeConfidenceClassifier disabled").size(), 1u);
  // Asked for one eye, it still says it cannot classify.
  Image<GRAY_8U> eye = filled(0);
  EXPECT_EQ(messageOf<EyeConfidenceClassifier::Exception>(
                [&] { check.eyeOpen(0, resultOf(symmetricFace()), 0.5, eye); }),
            "An internal error has occured: No resources loaded");
}

// A model trained on the features of drawn eyes: an open eye shows a dark iris between the
// corners, a closed one a dark lid line.
Image<GRAY_8U> drawnEye(bool open, std::uint32_t seed)
{
  std::uint32_t state = seed;
  return grayImageOf(kCols, kRows, [&](int x, int y) {
    state = state * 1664525u + 1013904223u;
    const int noise = static_cast<int>(state >> 28) - 8;
    const bool dark = open ? std::hypot(x - 32.0, y - 22.0) < 8.0 : std::abs(y - 22) <= 1;
    return (dark ? 40 : 160) + noise;
  });
}

TEST(EyeOpennessCheck, TrainedModelTellsOpenFromClosedEyes)
{
  const EyeHogFeaturesExtractor extractor;
  std::vector<std::vector<double>> points;
  std::vector<double> targets;
  for (std::uint32_t seed = 1; seed <= 20; ++seed)
    for (const bool open : {true, false}) {
      const dVector f = extractor.extractHogFeatures(drawnEye(open, seed), true, true);
      points.emplace_back(f.begin(), f.end());
      targets.push_back(open ? 1.0 : -1.0);
    }
  const TrainedModel trained(trainingParameters(C_SVC, LINEAR), points, targets);
  const ClassifierBundle bundle("trained",
                                {{"eye_confidence_classifier", classifierFile(trained.model())}});
  const EyeConfidenceClassifier classifier(level1BundleList("trained"));
  for (std::uint32_t seed = 100; seed < 110; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_GT(classifier.confidence(extractor.extractHogFeatures(drawnEye(true, seed), true, true)),
              0.5);
    EXPECT_LT(
        classifier.confidence(extractor.extractHogFeatures(drawnEye(false, seed), true, true)),
        0.5);
  }
}

} // namespace eye_openness_check_test
