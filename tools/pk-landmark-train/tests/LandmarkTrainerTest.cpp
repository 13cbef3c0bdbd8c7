/*
 * Trains a small cascade on synthetic landmark patches and checks it from several sides: the same
 * bytes whatever the thread count, the targets and makeup of each stage, the stream read back, and
 * the decisions of the library's evaluator and landmark detector. The fixture trains once with
 * four threads and shares the result, its progress lines and its file bytes among its tests, which
 * only read them. Tests that need other settings train anew. Two tests outside the fixture cover
 * flat positives and refused input.
 */
#include "CascadeEvaluator.h"
#include "LandmarkTrainer.h"
#include "PatchWindows.h"
#include "SyntheticPatches.h"

#include "posekit/facefeatures/FacialFeatureDetectorV2.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/learning/tests/CascadeTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace landmark_trainer_test {

using namespace posekit::landmarktrain;
using ov::image::GRAY_32S;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::learning::cascade::ImageClassificationCascade;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;
using posekit::landmarktrain::test::LandmarkMark;
using posekit::landmarktrain::test::SyntheticPatches;
namespace ff = ov_ks_fsv2::facialfeaturedetector;

constexpr LandmarkMark kMark = LandmarkMark::OuterEyeCorner;

// The first count is the landmark patches, 160 of them. Each caller builds the set afresh, so the
// byte comparisons need equal arguments to give equal patches.
SyntheticPatches trainingSet()
{
  return SyntheticPatches(kMark, 160, 120, 160);
}

// Only the thread count varies between callers, so a byte difference between two runs cannot come
// from the settings made here. The hit and false alarm targets keep their defaults. The name and
// the nine stages show up in the progress lines, as in "stage 1/9".
TrainingSettings testSettings(int threads)
{
  TrainingSettings s;
  s.name = "outer_eye_corner_cascade";
  s.threads = threads;
  s.max_stages = 9;
  s.perceptron_stages = 3;
  s.negatives_per_stage = 800;
  s.max_weak_per_stage = 60;
  s.feature_step = 12;
  return s;
}

class LandmarkTrainerTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    std::vector<std::string> lines;
    result = new TrainingResult(train(trainingSet(), testSettings(4),
                                      [&](const std::string& line) { lines.push_back(line); }));
    progress = new std::vector<std::string>(std::move(lines));
    file = new QByteArray(posekit::cascadestream::cascadeFile(result->cascade));
  }
  static void TearDownTestSuite()
  {
    delete result;
    delete progress;
    delete file;
  }
  static TrainingResult* result;
  static std::vector<std::string>* progress;
  static QByteArray* file;
};

TrainingResult* LandmarkTrainerTest::result = nullptr;
std::vector<std::string>* LandmarkTrainerTest::progress = nullptr;
QByteArray* LandmarkTrainerTest::file = nullptr;

TEST_F(LandmarkTrainerTest, OneAndFourThreadsWriteTheSameBytes)
{
  const TrainingResult single = train(trainingSet(), testSettings(1));
  EXPECT_EQ(posekit::cascadestream::cascadeFile(single.cascade), *file);
}

TEST_F(LandmarkTrainerTest, TheCascadeAfterEachStageIsWhatThatStageLimitWrites)
{
  // A long run cut short keeps the cascade of its last finished stage: it has to be the one a
  // run with that stage limit writes, byte for byte.
  std::vector<QByteArray> after_stage;
  TrainingSettings settings = testSettings(2);
  settings.max_stages = 4;
  // No progress callback, but one that gets the result after each finished stage. At the first
  // call nothing is stored yet, so one stage is expected, at the second two. A failed ASSERT
  // leaves only the lambda; the size check after training then stops the test.
  const TrainingResult limited = train(trainingSet(), settings, {}, [&](const TrainingResult& r) {
    ASSERT_EQ(r.stages.size(), after_stage.size() + 1);
    ASSERT_EQ(r.cascade.stages.size(), r.stages.size());
    after_stage.push_back(posekit::cascadestream::cascadeFile(r.cascade));
  });
  ASSERT_EQ(after_stage.size(), 4u);
  EXPECT_EQ(after_stage.back(), posekit::cascadestream::cascadeFile(limited.cascade));
  // And the full run's first four stages are the same stages.
  posekit::cascadestream::Cascade first_four = result->cascade;
  // resize would fill a shorter cascade up with empty stages instead of cutting it, so the length
  // is checked first.
  ASSERT_GE(first_four.stages.size(), 4u);
  first_four.stages.resize(4);
  EXPECT_EQ(after_stage.back(), posekit::cascadestream::cascadeFile(first_four));
}

TEST_F(LandmarkTrainerTest, EveryStageMeetsItsTargetsWithMembersOfOneType)
{
  // The synthetic negatives run out before the stage limit, the way a small set's do.
  ASSERT_GE(result->stages.size(), 6u) << result->end;
  ASSERT_LE(result->stages.size(), 9u);
  if (result->stages.size() < 9u) {
    EXPECT_EQ(result->end, "no negatives left");
  }
  ASSERT_EQ(result->cascade.stages.size(), result->stages.size());
  for (std::size_t s = 0; s < result->stages.size(); ++s) {
    const StageReport& r = result->stages[s];
    SCOPED_TRACE("stage " + std::to_string(s));
    EXPECT_TRUE(r.targets_met);
    EXPECT_GE(r.hit_rate, 0.995);
    EXPECT_LE(r.false_alarm_rate, 0.5);
    // testSettings asks for three perceptron stages, so stages 0 to 2 hold perceptrons and the
    // later ones bins.
    EXPECT_EQ(r.perceptrons, s < 3);
    const posekit::cascadestream::Stage& stage = result->cascade.stages[s];
    // One member per feature, all in the list of the stage's type; the other list has to stay
    // empty.
    EXPECT_EQ(stage.perceptrons.size(), r.perceptrons ? stage.features.size() : 0u);
    EXPECT_EQ(stage.bins.size(), r.perceptrons ? 0u : stage.features.size());
    // Written in record order: point counts never fall.
    for (std::size_t i = 1; i < stage.features.size(); ++i)
      EXPECT_LE(stage.features[i - 1].points.size(), stage.features[i].points.size());
  }
  // One progress line per weak classifier, naming the cascade and the stage.
  std::size_t weak = 0;
  for (const StageReport& r : result->stages)
    weak += static_cast<std::size_t>(r.weak_classifiers);
  ASSERT_EQ(progress->size(), weak);
  EXPECT_EQ(
      progress->front().rfind("outer_eye_corner_cascade stage 1/9: 1 weak classifiers, hit ", 0),
      0u)
      << progress->front();
  EXPECT_NE(progress->back().find("negatives left"), std::string::npos);
}

TEST_F(LandmarkTrainerTest, FileReadsBackWithTheLandmarkGeometry)
{
  const QByteArray header = QByteArray::fromHex("888888880000000b00000001");
  EXPECT_EQ(file->left(12), header);
  const ImageClassificationCascade cascade = ov::learning::test::loadCascade(*file);
  const auto& data = cascade.data();
  EXPECT_EQ(data.stages.size(), result->cascade.stages.size());
  EXPECT_EQ(data.window_size, iVector2(16, 16));
  // 16 window pixels over 0.03 m give the patches' 533 pixels per metre.
  EXPECT_EQ(data.object_size, ov::vector::dVector2(0.03, 0.03));
  EXPECT_EQ(data.anchor, ov::vector::dVector2(0.5, 0.5));
  EXPECT_EQ(data.orientation, ov::vector::dVector4(1.0, 0.0, 0.0, 0.0));
  for (const auto& stage : data.stages)
    for (const auto& f : stage.features)
      for (const auto& p : f.points()) {
        // The window is 16 by 16, so the last valid coordinate is 15.
        EXPECT_GE(p.x(), 0);
        EXPECT_LT(p.x(), 16);
        EXPECT_GE(p.y(), 0);
        EXPECT_LT(p.y(), 16);
      }
}

// On every window of the training patches the library's evaluator (four-lane and scalar
// columns alike) decides as the trainer's own evaluation, and the positives are found.
TEST_F(LandmarkTrainerTest, LibraryDecidesEveryWindowAsTheTrainer)
{
  // The library's cascade comes from the file's bytes, the trainer's from the result in memory, so
  // a loss in writing or reading can show up as a difference too.
  const ImageClassificationCascade cascade = ov::learning::test::loadCascade(*file);
  const CascadeEvaluator own(result->cascade);
  const SyntheticPatches patches = trainingSet();
  PatchWindows windows(iVector2(16, 16));
  std::size_t accepted = 0, positives_found = 0, positives = 0, differences = 0;
  for (std::size_t i = 0; i < patches.patchCount(); ++i) {
    const TrainingPatch patch = patches.patch(i);
    const std::uint32_t index = windows.add(patch.image);
    const ov::learning::test::IntegralImages integral(patch.image);
    Image<GRAY_8U> response;
    cascade.classify(integral.sum, integral.squared32, nullptr, response, true);
    const iVector2 n = windows.positions(index);
    // The one window that counts as a landmark patch's positive; its other windows are compared
    // but not counted as found.
    const iVector2 own_window = windows.windowAt(patch.landmark);
    for (std::int32_t y = 1; y < n[1]; ++y)
      for (std::int32_t x = 1; x < n[0]; ++x) {
        // The library's answer for the window at (x, y) is read at pixel (x + 7, y + 7), 255 for
        // accepted: window (1, 1) is read at (8, 8). Row 0 and column 0 are not compared.
        const bool library = response.rowPointer(y + 7)[x + 7] == 255;
        const bool trainer = own.accepts(
            windows.view({index, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)}));
        differences += library != trainer ? 1 : 0;
        accepted += trainer ? 1 : 0;
        if (patch.kind == PatchKind::Landmark && x == own_window[0] && y == own_window[1]) {
          ++positives;
          positives_found += trainer ? 1 : 0;
        }
      }
  }
  EXPECT_EQ(differences, 0u);
  EXPECT_EQ(positives, 160u);
  // 0.995 per stage over nine stages.
  EXPECT_GE(positives_found, 150u);
  EXPECT_LT(accepted, 2000u);
}

TEST_F(LandmarkTrainerTest, TheLandmarkDetectorFindsTheMark)
{
  auto cascade =
      std::make_shared<const ImageClassificationCascade>(ov::learning::test::loadCascade(*file));
  // 600 image pixels per metre at the head, a little finer than the patches' 533.
  const iVector2 size(320, 240);
  // 480 pixels of focal length at a depth of 0.8 m: 480 / 0.8 = 600 pixels per metre.
  const auto chain = ff::test::pinholeChain(480.0, size);
  const auto pose = ff::test::facingPose(0.8);
  const dVector3 head_point(0.01, 0.02, 0.0);
  // The mark, and a nostril mark 15 mm beside it inside the search region.
  const std::vector<ff::test::PlacedMark> marks{
      {kMark, head_point, false},
      {LandmarkMark::Nostril, head_point + dVector3(0.015, 0.0, 0.0), false}};
  ov::image::ImagePyramid pyramid;
  pyramid.setSourceImage(
      std::make_shared<Image<GRAY_8U>>(ff::test::renderMarks(chain, size, pose, marks)));
  const ff::FacialFeatureDetectorV2 detector(3, cascade, head_point, dVector3(0.0, 0.0, 1.0),
                                             false);
  ff::LandmarkDetection detection;
  ASSERT_TRUE(detector.detect(pyramid, pose, detection));
  ASSERT_FALSE(detection.candidates.empty());
  const dVector2 expected = chain.p_from_c(pose.transformPoint(head_point));
  EXPECT_LT((detection.candidates[0].position - expected).length(), 1.5);
}

/// The synthetic set with its first `flat` landmark patches made one grey: positives that show
/// nothing, as a changed copy that lost its corner to low contrast or blur shows.
class WithFlatLandmarks : public TrainingPatchSource
{
public:
  // Keeps a reference to the set, not a copy, so the set has to outlive this object.
  WithFlatLandmarks(const SyntheticPatches& patches, std::size_t flat)
      : _patches(patches), _flat(flat)
  {
  }
  std::size_t patchCount() const override { return _patches.patchCount(); }
  TrainingPatch patch(std::size_t index) const override
  {
    TrainingPatch p = _patches.patch(index);
    // Landmark patches come first in the set, so the index alone picks them. Kind and label stay
    // as they were, and the patch still counts as a positive.
    if (index < _flat)
      for (std::int32_t y = 0; y < p.image.rows(); ++y)
        std::fill(p.image.rowPointer(y), p.image.rowPointer(y) + p.image.cols(), 128);
    return p;
  }

private:
  const SyntheticPatches& _patches;
  std::size_t _flat;
};

// Four flat positives of 164 are more than a stage may drop (0.5 %), so a cascade that keeps
// them accepts every flat window; left out, the flat windows are negatives like any other.
TEST(LandmarkTrainer, LeavesOutFlatPositivesSoThatFlatWindowsAreRejected)
{
  // 4 of 164 is 2.4 %, while 0.5 % of 164 is 0.82, less than one patch. Leaving the 4 out keeps
  // 160 positives.
  const SyntheticPatches synthetic(kMark, 164, 60, 80);
  const WithFlatLandmarks patches(synthetic, 4);
  TrainingSettings settings = testSettings(4);
  settings.max_stages = 3;
  PatchWindows windows(iVector2(16, 16));
  const std::uint32_t flat = windows.add(patches.patch(0).image);
  const WindowRef flat_window{flat, 8, 8};
  // Patch 0 is one of the flat ones. Its deviation has to be under 1.5 so that the limit of 2.0
  // set later leaves it out.
  ASSERT_LT(windows.deviation(flat_window), 1.5);

  // With the deviation limit at its default no positive is left out, and the cascade learns to
  // accept a flat window.
  const TrainingResult kept = train(patches, settings);
  EXPECT_EQ(kept.flat_positives, 0u);
  EXPECT_TRUE(CascadeEvaluator(kept.cascade).accepts(windows.view(flat_window)));

  settings.min_positive_deviation = 2.0;
  std::vector<std::string> lines;
  const TrainingResult left_out =
      train(patches, settings, [&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(left_out.flat_positives, 4u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "outer_eye_corner_cascade: 4 flat positives left out");
  EXPECT_FALSE(CascadeEvaluator(left_out.cascade).accepts(windows.view(flat_window)));
  // The landmark windows of the other patches are still found.
  const CascadeEvaluator cascade(left_out.cascade);
  std::size_t found = 0;
  // Starts past the 4 flat patches, so 160 are tried. Three stages at 0.995 keep about 157 of them
  // (160 x 0.985), which leaves room above the bound of 150.
  for (std::size_t i = 4; i < 164; ++i) {
    const TrainingPatch patch = patches.patch(i);
    const std::uint32_t index = windows.add(patch.image);
    const iVector2 at = windows.windowAt(patch.landmark);
    found += cascade.accepts(windows.view({index, static_cast<std::int16_t>(at[0]),
                                           static_cast<std::int16_t>(at[1])}))
                 ? 1
                 : 0;
  }
  EXPECT_GE(found, 150u);
}

TEST(LandmarkTrainer, RefusesSettingsAndSetsItCannotTrainOn)
{
  // Each case starts from good settings and spoils one value, so the exception points to that
  // value. A hit rate is a share and cannot exceed 1.
  TrainingSettings bad = testSettings(1);
  bad.hit_rate = 1.5;
  EXPECT_THROW(train(trainingSet(), bad), std::invalid_argument);
  bad = testSettings(1);
  bad.min_positive_deviation = -1.0;
  EXPECT_THROW(train(trainingSet(), bad), std::invalid_argument);
  // No landmark patch: no positive.
  EXPECT_THROW(train(SyntheticPatches(kMark, 0, 3, 3), testSettings(1)), std::invalid_argument);
}

} // namespace landmark_trainer_test
