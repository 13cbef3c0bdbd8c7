/*
 * Checks the eye closure classifier stage by stage: reflection mask, blur, descriptor and the
 * outputs of its three models, then the loading of the model files. An EyeModelTree supplies those
 * files and must exist before a classifier is constructed, because the constructor reads them.
 * After computeEyeOutputs the classifier still holds its work image, mask and features, and the
 * fixture's tests compare these with values worked out independently. The loops take the eye image
 * to be 64 by 40 pixels.
 */
#include "posekit/facetrackers/EyeClosureClassifierV2.h"

#include "FatalTesting.h"
#include "posekit/facetrackers/EyeImageWarp.h"
#include "posekit/facetrackers/EyeModelResource.h"
#include "posekit/facetrackers/tests/support/DrawnFaceFrames.h"
#include "posekit/facetrackers/tests/support/EyeModels.h"
#include "posekit/image/LensParameters.h"
#include "posekit/learning/tests/ModelStreamTesting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace eye_closure_classifier_test {

using EyeTrackerPack::EyeClosureClassifierV2;
using EyeTrackerPack::EyeJudgement;
using ov::image::GRAY_32F;
using ov::image::GRAY_8U;
using ov::image::Image;
using posekit::test::EyeModelTree;
using posekit::test::fatalOf;
using posekit::test::LinearFunction;

float maskAt(const Image<GRAY_32F>& mask, int x, int y)
{
  // The cast comes before the index, so that x counts float pixels and not bytes.
  return reinterpret_cast<const float*>(mask.rowPointer(y))[x];
}

Image<GRAY_8U> uniformEye(int value)
{
  Image<GRAY_8U> eye(EyeTrackerPack::eyeImageSize());
  for (int y = 0; y < 40; ++y)
    std::fill(eye.rowPointer(y), eye.rowPointer(y) + 64, static_cast<std::uint8_t>(value));
  return eye;
}

// The 40 weights repeat seven values, from -0.3 to 0.3 times scale. A cell has 8 bins, so the k-th
// cell starts k steps into that pattern, and swapping two cells generally changes the result.
LinearFunction linear(double scale, double bias)
{
  LinearFunction f{std::vector<double>(40), bias};
  for (std::size_t k = 0; k < 40; ++k)
    f.w[k] = scale * (double(k % 7) - 3.0) / 10.0;
  return f;
}

// A value above 230 is a reflection: 231 at (40, 20) clears the 7 by 7 square around it. The one
// at (0, 30) clears itself and the inner pixels up to x = 3, but its neighbours on the frame, such
// as (0, 29), keep 1.
TEST(EyeClosureMaskTest, ReflectionsZeroTheMaskAroundThemButNotOnTheOuterFrame)
{
  Image<GRAY_8U> eye = uniformEye(100);
  eye.pixelAt(10, 10).set(230);
  eye.pixelAt(40, 20).set(231);
  eye.pixelAt(0, 30).set(255);
  Image<GRAY_32F> mask;
  EyeClosureClassifierV2::computeReflectionMask(eye, mask);
  ASSERT_EQ(mask.size(), eye.size());
  EXPECT_EQ(maskAt(mask, 10, 10), 1.0f) << "230 is no reflection";
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool near_inner = std::abs(x - 40) <= 3 && std::abs(y - 20) <= 3;
      const bool on_frame = x == 0 || y == 0 || x == 63 || y == 39;
      const bool near_edge = !on_frame && x <= 3 && std::abs(y - 30) <= 3;
      const bool zero = near_inner || near_edge || (x == 0 && y == 30);
      ASSERT_EQ(maskAt(mask, x, y), zero ? 0.0f : 1.0f) << x << ", " << y;
    }
  }
}

// The taps follow exp(-x² / 8), a Gaussian with sigma 2, so relative to the centre they are about
// 0.8825 and 0.6065. Ones must stay ones right into the corners, which fails if the blur loses
// weight at the image edge.
TEST(EyeClosureMaskTest, TheBlurKeepsAConstantMaskAndItsTapsAreGaussian)
{
  const ov::vector::fVector& k = EyeClosureClassifierV2::blurKernel();
  ASSERT_EQ(k.size(), 5u);
  EXPECT_NEAR(k[0] + k[1] + k[2] + k[3] + k[4], 1.0f, 1e-6f);
  for (unsigned i = 0; i < 5; ++i) {
    const double x = double(i) - 2.0;
    EXPECT_NEAR(k[i] / k[2], std::exp(-x * x / 8.0), 1e-6) << i;
  }
  Image<GRAY_32F> mask(EyeTrackerPack::eyeImageSize());
  for (int y = 0; y < 40; ++y)
    std::fill_n(reinterpret_cast<float*>(mask.rowPointer(y)), 64, 1.0f);
  EyeClosureClassifierV2::blurMask(mask);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_NEAR(maskAt(mask, x, y), 1.0f, 1e-6f) << x << ", " << y;
}

// The slope is 0.8: a decision value of 2.5 gives 1 / (1 + exp(-2)), about 0.881.
TEST(EyeClosureMaskTest, ConfidenceIsALogisticOfTheDecisionValue)
{
  EXPECT_EQ(EyeClosureClassifierV2::confidenceOf(0.0), 0.5);
  EXPECT_NEAR(EyeClosureClassifierV2::confidenceOf(2.5), 1.0 / (1.0 + std::exp(-2.0)), 1e-15);
  EXPECT_GT(EyeClosureClassifierV2::confidenceOf(40.0), 0.999999);
}

// Member order matters. The functions come first, the tree is filled with model files made from
// them, and the classifier, declared last, loads those files in its constructor and is destroyed
// before the tree.
class EyeClosureClassifierTest : public ::testing::Test
{
protected:
  LinearFunction binary = linear(1.0, -0.5);
  LinearFunction regression = linear(0.3, 0.7);
  LinearFunction confidence = linear(-2.0, 0.25);
  EyeModelTree tree{posekit::test::linearEyeModels(binary, regression, confidence)};
  EyeClosureClassifierV2 classifier;
};

// A second extractor runs over the classifier's own work image and mask and must give exactly the
// same 40 values. Element 8k + b is bin b of the k-th listed cell, so bin 3 of cell 4 (k = 2) is
// feature 19. The model outputs must then match the linear functions of those values up to
// rounding.
TEST_F(EyeClosureClassifierTest, TheModelsSeeTheFeaturesOfCells13457InOrder)
{
  for (const double openness : {1.0, 0.5, 0.0}) {
    SCOPED_TRACE(openness);
    Image<GRAY_8U> eye = posekit::test::drawnEyeImage(openness);
    EyeJudgement judgement;
    classifier.computeEyeOutputs(true, true, false, false, eye, judgement);

    SIFTFeatureExtractorV2 reference(EyeTrackerPack::eyeImageSize(), {1, 3, 4, 5, 7}, 1);
    ov::vector::dVector expected(40);
    reference.computeDescriptor(classifier.workImage(), classifier.weightMask(), expected);
    const int cells[] = {1, 3, 4, 5, 7};
    std::vector<double> x(40);
    for (unsigned k = 0; k < 5; ++k)
      for (unsigned b = 0; b < 8; ++b) {
        EXPECT_EQ(expected[8 * k + b], double(reference.histogram(int(b), cells[k])));
        x[8 * k + b] = classifier.features()[8 * k + b];
        EXPECT_EQ(x[8 * k + b], expected[8 * k + b]);
      }
    EXPECT_NEAR(judgement.decisionValue, binary(x), 1e-9);
    // The class is true only for a decision value above zero; zero itself gives false.
    EXPECT_EQ(judgement.eyeClass, binary(x) > 0);
    EXPECT_NEAR(judgement.rawOpenness, regression(x), 1e-9);
    EXPECT_NEAR(judgement.confidence, EyeClosureClassifierV2::confidenceOf(confidence(x)), 1e-12);
  }
}

// Column 10 moves to 63 - 10 = 53 in the caller's own image. The mask is cleared at 53 and not at
// 10, which shows that it is computed after the flip.
TEST_F(EyeClosureClassifierTest, TheLeftEyeIsMirroredBeforeItsMask)
{
  Image<GRAY_8U> eye = uniformEye(90);
  eye.pixelAt(10, 15).set(250);
  eye.setLensParameters(ov::image::coords::LensParameters(300, 300, 31.5, 19.5, 0, 0, 64, 40));
  // Taken before the call, because the call changes the lens mapping together with the pixels: the
  // bright spot must keep its lens coordinates after moving to column 53.
  const ov::vector::dVector2 lens_of_10 = eye.l_from_p(ov::vector::dVector2(10.0, 15.0));
  EyeJudgement judgement;
  classifier.computeEyeOutputs(true, false, false, true, eye, judgement);
  EXPECT_EQ(eye.rowPointer(15)[53], 250);
  EXPECT_EQ(eye.rowPointer(15)[10], 90);
  EXPECT_EQ(maskAt(classifier.weightMask(), 53, 15), 0.0f);
  EXPECT_EQ(maskAt(classifier.weightMask(), 10, 15), 1.0f);
  const ov::vector::dVector2 lens_of_53 = eye.l_from_p(ov::vector::dVector2(53.0, 15.0));
  EXPECT_NEAR(lens_of_53[0], lens_of_10[0], 1e-9);
  EXPECT_NEAR(lens_of_53[1], lens_of_10[1], 1e-9);
}

// Grey levels pass to float as they are; a division by 255 or a contrast stretch would change the
// 77.
TEST_F(EyeClosureClassifierTest, AUniformEyeIsConvertedWithoutScaling)
{
  Image<GRAY_8U> eye = uniformEye(77);
  EyeJudgement judgement;
  classifier.computeEyeOutputs(false, false, false, false, eye, judgement);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(maskAt(classifier.workImage(), x, y), 77.0f);
}

TEST_F(EyeClosureClassifierTest, AnEyePartlyOutsideTheImageIsNotJudged)
{
  const auto image = posekit::test::drawnFaceImage({});
  Image<GRAY_8U> eye;
  bool warped = false;
  // Preset values, so that a write to the judgement on the refused path would show.
  EyeJudgement judgement{true, -1.0, -2.0, -3.0};
  // This point lies at x = -5, left of the image, which is enough for classifyEye to return false.
  const ov::vector::dVector2 a = image->l_from_p(ov::vector::dVector2(-5.0, 100.0));
  const ov::vector::dVector2 b = image->l_from_p(ov::vector::dVector2(30.0, 100.0));
  EXPECT_FALSE(
      classifier.classifyEye(true, true, false, false, *image, a, b, eye, warped, judgement));
  EXPECT_FALSE(warped);
  EXPECT_TRUE(judgement.eyeClass);
  EXPECT_EQ(judgement.confidence, -1.0);
  EXPECT_EQ(judgement.decisionValue, -2.0);
  EXPECT_EQ(judgement.rawOpenness, -3.0);

  // With both points inside, the same call succeeds, so the refusal above came from the position.
  const ov::vector::dVector2 c = image->l_from_p(ov::vector::dVector2(200.0, 100.0));
  const ov::vector::dVector2 d = image->l_from_p(ov::vector::dVector2(240.0, 100.0));
  EXPECT_TRUE(
      classifier.classifyEye(true, true, false, false, *image, c, d, eye, warped, judgement));
  EXPECT_TRUE(warped);
  EXPECT_EQ(eye.size(), EyeTrackerPack::eyeImageSize());
}

// Model files, in file order: binary, regression, confidence.
TEST(EyeModelFilesTest, MissingAndUnreadableFilesFailInFileOrder)
{
  const posekit::test::EyeModelFiles files = posekit::test::constantEyeModels();
  using Entry = EyeModelTree::Entry;
  const Entry binary{EyeTrackerPack::kEyeModelBinaryFile, files.binary};
  const Entry regression{EyeTrackerPack::kEyeModelRegressionFile, files.regression};
  const Entry confidence{EyeTrackerPack::kEyeModelConfidenceFile, files.confidence};
  struct Case
  {
    const char* what;
    std::vector<Entry> entries;
    const char* message;
  };
  const Case cases[] = {
      {"none", {}, "Condition failure: file.exists()"},
      {"no binary", {regression, confidence}, "Condition failure: file.exists()"},
      {"no regression", {binary, confidence}, "Condition failure: file.exists()"},
      {"no confidence", {binary, regression}, "Condition failure: file.exists()"},
  };
  for (const Case& c : cases) {
    // The expected message is the same in each case, so the trace is what tells a failing one
    // apart.
    SCOPED_TRACE(c.what);
    // The tree has to outlive the construction below, and it lasts for one iteration so that a
    // case sees just its own entries.
    const EyeModelTree tree(c.entries);
    const auto fatal = fatalOf([] { EyeClosureClassifierV2 classifier; });
    EXPECT_EQ(fatal.message, c.message);
    EXPECT_EQ(fatal.function, "EyeTrackerPack::EyeClosureClassifierV2::EyeClosureClassifierV2");
  }
  // The same three entries together load without error, so the failures above come from the absent
  // files and not from their contents.
  const EyeModelTree all({binary, regression, confidence});
  EXPECT_NO_THROW(EyeClosureClassifierV2 classifier);
}

// Qt opens a folder of the resource tree like an empty file, so the open condition cannot be
// made to fail from a test: a folder in a model's place is read as an empty model.
TEST(EyeModelFilesTest, AFolderInAModelsPlaceReadsAsAnEmptyFile)
{
  const posekit::test::EyeModelFiles files = posekit::test::constantEyeModels();
  // The true in the second entry makes it a folder. Its two neighbours are good files, so the load
  // error comes from the regression model.
  const EyeModelTree tree({{EyeTrackerPack::kEyeModelBinaryFile, files.binary},
                           {EyeTrackerPack::kEyeModelRegressionFile, {}, true},
                           {EyeTrackerPack::kEyeModelConfidenceFile, files.confidence}});
  EXPECT_EQ(ov::learning::test::loadFailureOf([] { EyeClosureClassifierV2 classifier; }).message,
            "File load failed: QDataStreamStatus : ReadPastEnd");
}

// Only the binary model is damaged. Wrong header values are reported as corrupt data, while a file
// cut 5 bytes short is reported as a read past the end.
TEST(EyeModelFilesTest, DamagedFilesFailWithTheReadersLoadErrors)
{
  const posekit::test::EyeModelFiles good = posekit::test::constantEyeModels();
  // The bytes from offset 16 on are reused as the model body; eyeClassifierFile puts a header
  // before them in which each of the first three cases alters one value.
  const QByteArray binary_model = good.binary.mid(16);
  struct Case
  {
    const char* what;
    QByteArray binary;
    const char* message;
  };
  const Case cases[] = {
      {"wrong magic", posekit::test::eyeClassifierFile(1, binary_model, 1, 0x88888889u),
       "File load failed: QDataStreamStatus : ReadCorruptData"},
      {"record version 2", posekit::test::eyeClassifierFile(1, binary_model, 2),
       "File load failed: QDataStreamStatus : ReadCorruptData"},
      {"model type 2", posekit::test::eyeClassifierFile(2, binary_model),
       "File load failed: QDataStreamStatus : ReadCorruptData"},
      {"truncated", good.binary.left(good.binary.size() - 5),
       "File load failed: QDataStreamStatus : ReadPastEnd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EyeModelTree tree(
        posekit::test::EyeModelFiles{c.binary, good.regression, good.confidence});
    EXPECT_EQ(ov::learning::test::loadFailureOf([] { EyeClosureClassifierV2 classifier; }).message,
              c.message);
  }
}

// The folder path is bare, while the file path starts with the ":" that makes Qt look in its
// resource system instead of on disk.
TEST(EyeModelFilesTest, TheModelFolder)
{
  EXPECT_EQ(EyeTrackerPack::eyeModelResourcePath().toStdString(),
            "/resource_eyetrackerlib_eyemodel_default");
  EXPECT_EQ(EyeTrackerPack::eyeModelFilePath(QStringLiteral("eye_model_binary.bin")).toStdString(),
            ":/resource_eyetrackerlib_eyemodel_default/eye_model_binary.bin");
  EXPECT_FALSE(EyeTrackerPack::registerEyeModelResource()) << "no eye models are shipped";
}

} // namespace eye_closure_classifier_test
