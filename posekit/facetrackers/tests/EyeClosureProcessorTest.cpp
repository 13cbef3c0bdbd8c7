/*
 * Runs an eye closure processor over drawn faces with models that return constants, so that the
 * closures and confidences it records can be worked out by hand. The fixture sets up camera, pipe,
 * model files and processor in that order; run() then sends one frame through and closureRecord()
 * fetches what was written to it. The processor keeps calibration samples and eye corners from
 * frame to frame, so the order of the run() calls within a test matters, while each fixture test
 * starts with a new processor. The last two suites build their own pipes, to try models that
 * cannot be loaded and cameras with other frame rates.
 */
#include "posekit/facetrackers/EyeClosureProcessor.h"

#include "FatalTesting.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/facetrackers/EyeClosureCalibrator.h"
#include "posekit/facetrackers/EyeClosureProcessorSettings.h"
#include "posekit/facetrackers/tests/support/DrawnFaceFrames.h"
#include "posekit/facetrackers/tests/support/EyeModels.h"
#include "posekit/headmodel/NormalisedHeadModelRenderer.h"
#include "posekit/numerics/iHistogram1D.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace eye_closure_processor_test {

using EyeTrackerPack::EyeClosureProcessor;
using ov::eod::EyeClosureOutputData;
using ov::vector::dVector3;
using posekit::test::drawnFaceFrame;
using posekit::test::EyeModelTree;
using posekit::test::FaceScene;
using posekit::test::LinearFunction;

using Item = std::shared_ptr<VideoPipePack::VideoData>;

// A frame without eye data gives null here instead of a crash, so callers can test a single
// pointer to see whether a closure was written.
std::shared_ptr<EyeClosureOutputData> closureRecord(const Item& item)
{
  const auto eyes = item->engineOutputData()->eyeOutputData();
  return eyes ? eyes->subObject<EyeClosureOutputData>(EyeClosureOutputData::OBJECT_ID) : nullptr;
}

/// Models whose regression gives a constant raw openness and whose confidence model a
/// constant decision value 1.
posekit::test::EyeModelFiles constantModels(double raw)
{
  // With all 40 weights zero the features drop out and each function returns its constant,
  // whatever the drawn eye looks like.
  const std::vector<double> zero(40, 0.0);
  return posekit::test::linearEyeModels(LinearFunction{zero, 0.5}, LinearFunction{zero, raw},
                                        LinearFunction{zero, 1.0});
}

// This is a base class and not a set of fixture members because bases are constructed before
// members: the pipe is then ready when the fixture's processor is initialised from it.
class PipeSetup
{
protected:
  explicit PipeSetup(double rate = 30.0)
      : camera(
            std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, rate)),
        pipe(CameraPack::SynchronizedCameraSet::CameraList{camera})
  {
  }
  // The camera must stay declared before the pipe, whose initialiser puts it into the camera list.
  std::shared_ptr<testing_support::ScriptedCamera> camera;
  testing_support::FakeVideoPipe pipe;
};

class EyeClosureProcessorTest : public ::testing::Test, protected PipeSetup
{
protected:
  // Members are initialised in the order of their declaration, so the model files exist by the
  // time the processor below looks for them. Swapped, the processor would come up disabled.
  EyeModelTree tree{constantModels(0.6)};
  EyeClosureProcessor processor{pipe};

  // Also checks on each call that the processor hands back the very item it was given.
  Item run(const FaceScene& scene)
  {
    const Item item = drawnFaceFrame(scene);
    EXPECT_EQ(processor.processVideoData(item), item);
    return item;
  }
  // Looks at eye 1 only, which goes up by one for each frame in which that eye is judged. A test
  // that needs eye 0 has to ask the calibrator itself.
  std::int64_t samples() const { return processor.calibrator().longTermHistogram(1).totalCount(); }
};

TEST_F(EyeClosureProcessorTest, NameSettingsAndModels)
{
  EXPECT_EQ(processor.processorName(), "Eye Closure Processor");
  EXPECT_TRUE(processor.enabledByModels());
  EXPECT_FALSE(processor.requiresAllFrames());
  const auto settings = processor.settings();
  EXPECT_EQ(settings->removeReflections.name(), "Remove reflections");
  EXPECT_TRUE(settings->removeReflections.value());
  EXPECT_EQ(settings->blurMask.name(), "Blur mask");
  EXPECT_TRUE(settings->blurMask.value());
  EXPECT_EQ(settings->normalisedHistograms.name(), "Normalised histograms");
  EXPECT_FALSE(settings->normalisedHistograms.value());
  // The rate comes from the scripted camera, which the fixture leaves at the default of 30 Hz.
  EXPECT_EQ(processor.calibrator().frameRate(), 30.0);
}

TEST_F(EyeClosureProcessorTest, FramesWithoutWhatItNeeds)
{
  // A null item is passed through as null and is not an error.
  EXPECT_EQ(processor.processVideoData(nullptr), nullptr);

  // A missing engine state breaks a precondition and is fatal, whereas the missing head further
  // down merely leaves the frame without a record.
  FaceScene no_state;
  no_state.engineState = false;
  const Item item = drawnFaceFrame(no_state);
  const auto fatal = posekit::test::fatalOf([&] { processor.processVideoData(item); });
  EXPECT_EQ(fatal.message, "Precondition failure: esod");
  EXPECT_EQ(fatal.details, "esod");
  EXPECT_EQ(fatal.function, "EyeTrackerPack::EyeClosureProcessor::processVideoData");

  FaceScene no_head;
  no_head.head = false;
  EXPECT_FALSE(closureRecord(run(no_head)));
}

TEST_F(EyeClosureProcessorTest, TheHeadTrackerStateDecides)
{
  // One tracked frame first, so that a reset to 0 can be told from a calibrator left alone at 1.
  run({});
  ASSERT_EQ(samples(), 1);
  struct Case
  {
    int state;
    bool written;
    // The count is cumulative, since the cases share one processor: state 4 takes it from 1 to 2,
    // state 2 clears it, and state -1 then counts its frame as the first. Reordering the cases
    // changes these numbers.
    std::int64_t samples_after;
  };
  // States 0, 1 and 3 leave the calibrator alone, 2 resets it, none counts as tracking.
  for (const Case c : {Case{0, false, 1}, Case{1, false, 1}, Case{3, false, 1}, Case{4, true, 2},
                       Case{2, false, 0}, Case{-1, true, 1}}) {
    SCOPED_TRACE(c.state);
    FaceScene scene;
    scene.trackerState = c.state;
    const Item item = run(scene);
    EXPECT_EQ(bool(closureRecord(item)), c.written);
    EXPECT_EQ(samples(), c.samples_after);
  }
}

TEST_F(EyeClosureProcessorTest, EyeCornersComeFromCompleteSetsAndGoWithANewFace)
{
  FaceScene no_corners;
  no_corners.cornerLandmarks = false;
  EXPECT_FALSE(closureRecord(run(no_corners))) << "nothing before the first complete set";
  EXPECT_TRUE(processor.eyeCorners().empty());

  run({});
  // Two corners for each of the two eyes.
  ASSERT_EQ(processor.eyeCorners().size(), 4u);
  EXPECT_TRUE(closureRecord(run(no_corners))) << "the earlier corners are kept";

  // Copied from the scene without corners, so that the searching frame cannot itself bring a new
  // set and hide that the old one was dropped.
  FaceScene search = no_corners;
  search.trackerState = 2;
  run(search);
  EXPECT_TRUE(processor.eyeCorners().empty()) << "a new face is searched for";
  EXPECT_FALSE(closureRecord(run(no_corners)));
}

TEST_F(EyeClosureProcessorTest, AnEyeOffTheImageGetsConfidenceZero)
{
  FaceScene scene;
  // Moved sideways by 23.5 cm at a depth of half a metre, the head has eye 0 outside the picture
  // and eye 1 still inside.
  scene.headPosition = dVector3(-0.235, 0.0, 0.5);
  const auto record = closureRecord(run(scene));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->closureConfidence(0), 0.0f);
  // The models' constant decision value ends up as this confidence, about 0.690.
  const double confidence = 1.0 / (1.0 + std::exp(-0.8));
  const double status = 1.0 / 450.0;
  // Calibration scales the confidence from one half up to one. After one frame of 450 the factor
  // is 0.5011, which gives about 0.346.
  EXPECT_FLOAT_EQ(record->closureConfidence(1), float((status / 2 + 0.5) * confidence));
  EXPECT_EQ(samples(), 1) << "only the judged eye is counted";
  EXPECT_EQ(processor.calibrator().longTermHistogram(0).totalCount(), 0);

  // Corners that give no image position: neither eye is judged, nothing is thrown.
  FaceScene lost;
  // A NaN in the head position carries over into each projected corner.
  lost.headPosition = dVector3(std::nan(""), 0.0, 0.5);
  const auto lost_record = closureRecord(run(lost));
  ASSERT_TRUE(lost_record);
  EXPECT_EQ(lost_record->closureConfidence(0), 0.0f);
  EXPECT_EQ(lost_record->closureConfidence(1), 0.0f);
}

TEST_F(EyeClosureProcessorTest, AnImageOperationsFailureLeavesTheFrameUnmeasured)
{
  testing_support::LogCapture log;
  // The same failure is provoked twice, because a single frame could not show that a repeated text
  // is logged only once.
  for (int k = 0; k < 2; ++k) {
    const Item item = drawnFaceFrame({});
    // A camera image without lens parameters: the corners cannot be projected.
    auto image = posekit::test::drawnFaceImage({});
    image->clearImageTransformChain();
    auto frame = std::make_shared<CameraPack::VideoFrame>();
    frame->setSourceImage(image);
    // Only the picture is exchanged. Head and landmarks stay as drawn, so the processor gets as
    // far as projecting the corners before it fails.
    item->setVideoFrames({frame});
    EXPECT_EQ(processor.processVideoData(item), item);
    EXPECT_FALSE(closureRecord(item));
  }
  int warnings = 0;
  for (const std::string& line : log.lines())
    warnings += line.find("WARNING: Eye closure processor: ") != std::string::npos ? 1 : 0;
  EXPECT_EQ(warnings, 1) << "each distinct text once";
  // The failure must not switch the processor off for later frames.
  EXPECT_TRUE(closureRecord(run({}))) << "the next good frame is measured";
}

TEST_F(EyeClosureProcessorTest, TheRecordsLandInTheFaceSet)
{
  // Walks from face set 0 down to the closure record step by step, where closureRecord() takes the
  // engine's direct way to the eye data.
  const Item item = run({});
  const auto face_set = item->engineOutputData()->faceSetOutputData(0);
  ASSERT_TRUE(face_set);
  const auto eyes = face_set->subObject<ov::eod::EyeOutputData>(ov::eod::EyeOutputData::OBJECT_ID);
  ASSERT_TRUE(eyes);
  const auto record = eyes->subObject<EyeClosureOutputData>(EyeClosureOutputData::OBJECT_ID);
  ASSERT_TRUE(record);
  // One sample out of the 450 that complete the calibration.
  const double status = 1.0 / 450.0;
  const double confidence = 1.0 / (1.0 + std::exp(-0.8));
  EXPECT_FLOAT_EQ(record->calibStatus(), float(status));
  for (int e = 0; e < 2; ++e) {
    EXPECT_FLOAT_EQ(record->closureConfidence(e), float((status / 2 + 0.5) * confidence));
    // Closure is one minus openness, so the constant raw value 0.6 is recorded as 0.4.
    EXPECT_FLOAT_EQ(record->eyeClosure(e), float(1.0 - 0.6));
  }
  EXPECT_FALSE(record->blinking());
  EXPECT_FALSE(item->engineOutputData()->faceOutputData()->hasLandmark(601))
      << "not calibrated yet";
}

// Recomputes the lid points from the recorded closure and the reference points, which come as
// upper and lower for eye 0, then upper and lower for eye 1.
void expectLids(const ov::eod::FaceOutputDataV2& face, const std::vector<dVector3>& references,
                const std::shared_ptr<EyeClosureOutputData>& record)
{
  const std::int32_t ids[] = {601, 602, 701, 702};
  for (unsigned e = 0; e < 2; ++e) {
    // The openness is taken from the record and not from the models' 0.6, so the check holds
    // whatever calibration makes of the raw value.
    const double o = 1.0 - record->eyeClosure(int(e));
    const dVector3& u = references[2 * e];
    const dVector3& d = references[2 * e + 1];
    // In both formulas the weights add up to 1, so the lids stay on the line between the
    // references. Fully open (o = 1) gives upper = u and lower = d; fully closed (o = 0) gives 0.2
    // u + 0.8 d for both, so the lids meet nearer the lower reference.
    const dVector3 upper = u * (0.2 + 0.8 * o) + d * (0.8 - 0.8 * o);
    const dVector3 lower = u * (0.2 - 0.2 * o) + d * (0.8 + 0.2 * o);
    for (const auto& [id, point] :
         {std::pair{ids[2 * e], upper}, std::pair{ids[2 * e + 1], lower}}) {
      SCOPED_TRACE(id);
      const auto& lm = face.landmarks().at(id);
      EXPECT_NEAR(lm.x, point[0], 1e-6);
      EXPECT_NEAR(lm.y, point[1], 1e-6);
      EXPECT_NEAR(lm.z, point[2], 1e-6);
      // The texture coordinate is derived again from the stored position, so a lid that was moved
      // without updating its u and v fails here.
      const auto uv = RenderedHeadModelPack::normalisedTextureCoordinate(
          dVector3(double(lm.x), double(lm.y), double(lm.z)));
      EXPECT_NEAR(lm.u, uv[0], 1e-3);
      EXPECT_NEAR(lm.v, uv[1], 1e-3);
    }
  }
}

TEST_F(EyeClosureProcessorTest, CalibratedFramesMoveTheEyelids)
{
  Item item;
  // Each frame adds one sample, so the 450th is the first with status 1 and with moved eyelids.
  for (int frame = 0; frame < 450; ++frame)
    item = run({});
  auto record = closureRecord(item);
  ASSERT_EQ(record->calibStatus(), 1.0f);
  // At status 1 the calibration factor is 1 / 2 + 0.5 = 1, and the confidence is no longer
  // reduced.
  const double confidence = 1.0 / (1.0 + std::exp(-0.8));
  EXPECT_FLOAT_EQ(record->closureConfidence(0), float(confidence));

  // Without lid landmarks the references lie 6 mm above and below the corners' midpoints.
  const auto& c = posekit::test::eyeCornerPoints();
  const dVector3 up(0.0, 0.006, 0.0);
  const dVector3 m0 = (c[0] + c[1]) * 0.5;
  const dVector3 m1 = (c[2] + c[3]) * 0.5;
  expectLids(*item->engineOutputData()->faceOutputData(), {m0 + up, m0 - up, m1 + up, m1 - up},
             record);

  // The calibration is kept, so one more frame is enough to see the references change from the
  // corner midpoints to the lid landmarks.
  FaceScene with_lids;
  with_lids.lidLandmarks = true;
  item = run(with_lids);
  record = closureRecord(item);
  expectLids(*item->engineOutputData()->faceOutputData(), posekit::test::eyelidPoints(), record);
}

TEST_F(EyeClosureProcessorTest, BecomingActiveResetsTheCalibrator)
{
  run({});
  run({});
  ASSERT_EQ(samples(), 2);
  // Only switching on clears the samples. Switching off further down leaves the one collected in
  // between.
  processor.active().set(true);
  EXPECT_EQ(samples(), 0);
  run({});
  processor.active().set(false);
  EXPECT_EQ(samples(), 1);
  // The lock is no longer held once the changes of the active flag have been dealt with.
  EXPECT_EQ(processor.mutex().count(), 0);
}

TEST(EyeClosureProcessorModelsTest, WithoutModelsTheProcessorPassesEveryFrame)
{
  struct Case
  {
    const char* what;
    bool tree;
    const char* error;
  };
  // The damaged case cuts the regression model to its first 100 bytes, so the file is found but
  // reading it runs past the end.
  for (const Case c :
       {Case{"no models", false, "Condition failure: file.exists()"},
        Case{"a damaged model", true, "File load failed: QDataStreamStatus : ReadPastEnd"}}) {
    SCOPED_TRACE(c.what);
    const posekit::test::EyeModelFiles good = constantModels(0.6);
    // Stays null in the first case, so that no model files are set up. It lives until the end of
    // the iteration and so outlasts the processor's construction.
    std::unique_ptr<EyeModelTree> tree;
    if (c.tree)
      tree = std::make_unique<EyeModelTree>(
          posekit::test::EyeModelFiles{good.binary, good.regression.left(100), good.confidence});
    testing_support::LogCapture log;
    testing_support::FakeVideoPipe pipe;
    EyeClosureProcessor processor(pipe);
    EXPECT_FALSE(processor.enabledByModels());
    EXPECT_TRUE(log.contains(
        std::string("WARNING: Eye closure processor disabled - eye models could not be loaded: ") +
        c.error));
    // Switched on explicitly, so that the frame is passed by for want of models and not because
    // the processor is inactive.
    processor.active().set(true);
    const Item item = drawnFaceFrame({});
    // A known state is set beforehand so that a change made by process() would show.
    item->engineOutputData()->engineStateOutputData()->setState(0);
    EXPECT_EQ(processor.process(item), item);
    EXPECT_EQ(item->engineOutputData()->engineStateOutputData()->state(), 0) << "not even marked";
    EXPECT_FALSE(closureRecord(item));
    EXPECT_FALSE(item->engineOutputData()->faceOutputData()->hasLandmark(601));
  }
}

TEST(EyeClosureProcessorRateTest, ACameraWithoutARateGivesThirtyHertz)
{
  const EyeModelTree tree(constantModels(0.6));
  // Zero and negative rates are both replaced by 30 Hz, and the log names the camera.
  for (const double rate : {0.0, -1.0}) {
    testing_support::LogCapture log;
    const auto camera =
        std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, rate);
    testing_support::FakeVideoPipe pipe(CameraPack::SynchronizedCameraSet::CameraList{camera});
    const EyeClosureProcessor processor(pipe);
    EXPECT_EQ(processor.calibrator().frameRate(), 30.0);
    EXPECT_TRUE(log.contains("camera 0 gives no usable frame rate (frame rate"));
  }
  // An unusual but positive rate is used as it is, neither rounded nor replaced.
  const auto camera =
      std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 12.5);
  testing_support::FakeVideoPipe pipe(CameraPack::SynchronizedCameraSet::CameraList{camera});
  const EyeClosureProcessor processor(pipe);
  EXPECT_EQ(processor.calibrator().frameRate(), 12.5);
  EXPECT_EQ(processor.calibrator().minSampleCount(), 62);
}

} // namespace eye_closure_processor_test
