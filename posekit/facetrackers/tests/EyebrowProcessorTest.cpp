/*
 * Runs EyebrowProcessorV3 on drawn frames and checks what it writes into their output records. A
 * frame that carries a search result initialises the tracker; that frame and later ones are then
 * tracked, smoothed and given three landmarks per eyebrow, as long as the head tracker is
 * tracking. The tests also cover the debug images, the fatal checks on incomplete records, the
 * return to waiting after a tracker error and the processor without a model. The last test pins
 * the names, defaults and ranges of the settings.
 */
#include "posekit/facetrackers/EyebrowPCATracker.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/EyebrowTrackerSettings.h"

#include "FatalTesting.h"
#include "support/DrawnBrows.h"
#include "support/EyebrowModel.h"
#include "support/ResourceTree.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/headmodel/NormalisedHeadModelRenderer.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/DebugImages.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/OverlayText.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace eyebrow_processor_test {

using FaceTrackerPack::EyebrowProcessorV3;
using ov::vector::dVector3;
using posekit::test::BrowScene;
using Item = std::shared_ptr<VideoPipePack::VideoData>;
using ResultPtr = std::shared_ptr<ov::facesearch::FaceSearcherResult>;
using Images = std::shared_ptr<videoLib::DebugImages>;

// Ordered by eyebrow, then by point, so point j of eyebrow k is entry 3 * k + j: k = 1 and j = 2
// give entry 5, id 402.
const std::vector<int> kEyebrowIds{300, 301, 302, 400, 401, 402};

// True as soon as one of the six ids is present and false without a face record. A false result
// therefore proves that no eyebrow landmark was written, while a true one does not prove that all
// were.
bool hasEyebrowLandmark(const Item& item)
{
  const auto face = item->engineOutputData()->faceOutputData();
  return face && std::any_of(kEyebrowIds.begin(), kEyebrowIds.end(), [&](int id) { return face->hasLandmark(id); });
}

// Needs a face record that holds the id; at() throws for an absent one.
dVector3 landmark(const Item& item, int id)
{
  const ov::eod::FaceLandmark& l = item->engineOutputData()->faceOutputData()->landmarks().at(id);
  return dVector3(l.x, l.y, l.z);
}

std::size_t textCount(const videoLib::OverlayData& overlay)
{
  std::size_t count = 0;
  // The cast gives null for objects of other kinds, so each comparison adds 1 for a text and 0 for
  // the rest.
  for (std::size_t i = 0; i < overlay.size(); ++i)
    count += dynamic_cast<const videoLib::OverlayText*>(overlay.objectAt(i)) != nullptr;
  return count;
}

class EyebrowProcessorTest : public ::testing::Test
{
protected:
  // A function-local static, so the returned reference stays valid for as long as the fixture's
  // members use it.
  static const std::string& modelFile()
  {
    static const std::string file = ":/test_eyebrowprocessor/eyebrowmodel.bin";
    return file;
  }

  // The order of these members matters: the pipe needs the camera, and the processor needs the
  // pipe as well as the model file from the tree while it is being constructed. They are destroyed
  // in reverse, the processor first.
  std::shared_ptr<testing_support::ScriptedCamera> camera =
      std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 30.0);
  testing_support::FakeVideoPipe pipe{CameraPack::SynchronizedCameraSet::CameraList{camera}};
  posekit::test::ResourceTree tree{QStringLiteral("/test_eyebrowprocessor"),
                                   {{"eyebrowmodel.bin", posekit::test::syntheticEyebrowModelFile()}}};
  EyebrowProcessorV3 processor{pipe, modelFile()};
};

TEST_F(EyebrowProcessorTest, WaitsForTheSearchResultThenWritesTheSixEyebrowLandmarks)
{
  ASSERT_TRUE(processor.enabledByModel());
  EXPECT_TRUE(processor.requiresAllFrames());
  // Without a search result the frame is handed back unchanged, and the processor keeps asking for
  // all frames so that it does not miss the one with a result.
  const Item plain = posekit::test::drawnBrowFrame(BrowScene{});
  EXPECT_EQ(processor.processVideoData(plain), plain);
  EXPECT_FALSE(hasEyebrowLandmark(plain));
  EXPECT_TRUE(processor.requiresAllFrames());

  const Item first = posekit::test::drawnBrowFrame(BrowScene{}, 4, true);
  // An earlier record of an eyebrow id is replaced.
  first->engineOutputData()->faceOutputData()->setLandmark({301, 9.0f, 9.0f, 9.0f, 0.0f, 0.0f});
  processor.processVideoData(first);
  EXPECT_FALSE(processor.requiresAllFrames());
  ASSERT_TRUE(processor.isInitialised());
  const auto face = first->engineOutputData()->faceOutputData();
  const auto truth = posekit::test::browCurvePoints(BrowScene{}.eyeCorners, BrowScene{}.shape);
  for (std::size_t k = 0; k < 2; ++k)
    for (std::size_t j = 0; j < 3; ++j) {
      const int id = kEyebrowIds[3 * k + j];
      ASSERT_TRUE(face->hasLandmark(id)) << id;
      const ov::eod::FaceLandmark& l = face->landmarks().at(id);
      EXPECT_LT((landmark(first, id) - truth[k][j]).length(), 0.0015) << id;
      // The texture coordinates are computed from the position as stored in the landmark, the same
      // input a reader of the record has, and compared in single precision.
      const auto uv = RenderedHeadModelPack::normalisedTextureCoordinate(dVector3(l.x, l.y, l.z));
      EXPECT_FLOAT_EQ(l.u, static_cast<float>(uv[0])) << id;
      EXPECT_FLOAT_EQ(l.v, static_cast<float>(uv[1])) << id;
    }
}

TEST_F(EyebrowProcessorTest, SmoothingGrowsWhileTrackingAndDriftsToTheInitialPointsWhenNot)
{
  processor.processVideoData(posekit::test::drawnBrowFrame(BrowScene{}, 4, true));
  // The first frame both initialises and tracks, so the factor has already been raised once.
  EXPECT_DOUBLE_EQ(processor.smoothingFactor(0), 0.07);
  BrowScene raised;
  raised.shape = {0.2, 0.0, 0.0, 0.0, 0.0};
  const Item frame = posekit::test::drawnBrowFrame(raised);
  // Frames 2 to 47 must leave the factor below 1 and frame 48 must bring it to exactly 1. An even
  // rise of 0.02 per frame fits this: 0.07 + 46 * 0.02 = 0.99 after frame 47, and the next step
  // would give 1.01 but is capped.
  for (int k = 2; k <= 47; ++k)
    processor.processVideoData(frame);
  EXPECT_LT(processor.smoothingFactor(0), 1.0);
  processor.processVideoData(frame);
  EXPECT_EQ(processor.smoothingFactor(0), 1.0);
  EXPECT_EQ(processor.smoothingFactor(1), 1.0);
  // With a factor of 1 the smoothed points are the tracked points without any lag, so they can be
  // held to the tracker's own tolerance.
  const auto truth = posekit::test::browCurvePoints(raised.eyeCorners, raised.shape);
  for (std::size_t j = 0; j < 3; ++j)
    EXPECT_LT((processor.smoothedPoints(1)[j] - truth[1][j]).length(), 0.0015) << j;

  // Tracking off: the landmarks are still written, 5 % of the way back to the initial points.
  processor.trackerSettings()->eyebrowTrackingConfig.set(0);
  // Copied before the next frame, because processing it overwrites the smoothed points that the
  // expected value is built from.
  const std::vector<dVector3> before = processor.smoothedPoints(0);
  const Item off = posekit::test::drawnBrowFrame(raised);
  processor.processVideoData(off);
  // The factor is the weight of the new target. With tracking off the target is the initial shape,
  // so an offset of 0.08 from it shrinks to 0.076 in one frame, and the grown factor of 1 is lost.
  EXPECT_EQ(processor.smoothingFactor(0), 0.05);
  const auto& initial = processor.tracker()->hInitialEyebrowPoints(0);
  for (std::size_t j = 0; j < 3; ++j) {
    const dVector3 expected = initial[j] * 0.05 + before[j] * 0.95;
    EXPECT_LT((landmark(off, 300 + static_cast<int>(j)) - expected).length(), 1e-6) << j;
  }
}

TEST_F(EyebrowProcessorTest, NothingIsWrittenWhileTheHeadTrackerDoesNotTrack)
{
  processor.processVideoData(posekit::test::drawnBrowFrame(BrowScene{}, 4, true));
  // In both states the head is not tracked. The processor is already initialised, so the absent
  // landmarks come from the state alone, and the smoothing factor must stay where the first frame
  // left it.
  for (int state : {2, 3}) {
    const Item item = posekit::test::drawnBrowFrame(BrowScene{}, state);
    processor.processVideoData(item);
    EXPECT_FALSE(hasEyebrowLandmark(item)) << state;
  }
  EXPECT_DOUBLE_EQ(processor.smoothingFactor(0), 0.07);
}

TEST_F(EyebrowProcessorTest, DebugDrawingOnlyOnTrackedFrames)
{
  processor.trackerSettings()->debugMode.set(true);
  const Item first = posekit::test::drawnBrowFrame(BrowScene{}, 4, true);
  processor.processVideoData(first);
  ASSERT_TRUE(first->extraData().contains<Images>());
  const auto& images = *first->extraData().get<Images>();
  // Each eyebrow has its own image id, and the image shown is the warped one, 64 pixels wide.
  for (int id : {5, 6}) {
    ASSERT_TRUE(images.hasImage(id)) << id;
    EXPECT_EQ(images.image(id)->cols(), 64);
    ASSERT_TRUE(images.hasOverlay(id)) << id;
  }
  // 9 motions, 9 windows, the curve and 9 crosses on both; the five parameters on image 6 only.
  EXPECT_EQ(images.overlay(5)->size(), 28u);
  EXPECT_EQ(textCount(*images.overlay(5)), 0u);
  EXPECT_EQ(images.overlay(6)->size(), 33u);
  ASSERT_EQ(textCount(*images.overlay(6)), 5u);
  char value[32];
  std::snprintf(value, sizeof value, "%e", processor.tracker()->fittedParameters()[0]);
  // The texts are added after the 28 shared objects, so the first parameter is at index 28. The
  // expected string uses the same %e format, which makes the comparison exact.
  EXPECT_EQ(dynamic_cast<const videoLib::OverlayText*>(images.overlay(6)->objectAt(28))->text(),
            std::string("pca0: ") + value);

  // Switching tracking off still gives landmarks from the smoothing, but there is no new motion to
  // draw, so the image container is not even created.
  processor.trackerSettings()->eyebrowTrackingConfig.set(0);
  const Item untracked = posekit::test::drawnBrowFrame(BrowScene{});
  processor.processVideoData(untracked);
  EXPECT_TRUE(hasEyebrowLandmark(untracked));
  EXPECT_FALSE(untracked->extraData().contains<Images>());
}

TEST_F(EyebrowProcessorTest, RecordChecksAreFatal)
{
  // Each of the two frames holds just one of the two required records, so the message shows which
  // check failed. Both are checked although the processor has not been initialised yet.
  const Item bare = VideoPipePack::VideoData::create(1);
  bare->engineOutputData()->addNewSubObject<ov::eod::EngineStateOutputData>(ov::eod::EngineStateOutputData::OBJECT_ID);
  EXPECT_EQ(posekit::test::fatalOf([&] { processor.processVideoData(bare); }).message,
            "Condition failure: eod->timingOutputData()");
  const Item timed = VideoPipePack::VideoData::create(1);
  timed->engineOutputData()->addNewSubObject<ov::eod::TimingOutputData>(ov::eod::TimingOutputData::OBJECT_ID);
  EXPECT_EQ(posekit::test::fatalOf([&] { processor.processVideoData(timed); }).message,
            "Condition failure: eod->engineStateOutputData()");

  // The processor is initialised first, so that the frame without a head record gets as far as the
  // step that needs the head.
  processor.processVideoData(posekit::test::drawnBrowFrame(BrowScene{}, 4, true));
  const Item headless = posekit::test::drawnBrowFrame(BrowScene{});
  headless->engineOutputData()->faceSetOutputData()->removeSubObject(ov::eod::HeadOutputDataV2::OBJECT_ID);
  EXPECT_EQ(posekit::test::fatalOf([&] { processor.processVideoData(headless); }).message,
            "Condition failure: eod->headOutputData()");
  EXPECT_EQ(posekit::test::fatalOf([&] {
              // Two points are one short of the three ids that start at 300.
              processor.attachPublicData(headless, {dVector3(0, 0, 0), dVector3(0, 0, 0)}, 300);
            }).message,
            "Precondition failure: h_eyebrow_points.size()==3");
}

TEST_F(EyebrowProcessorTest, TrackerErrorsAreLoggedOnceAndTheProcessorWaitsAgain)
{
  processor.processVideoData(posekit::test::drawnBrowFrame(BrowScene{}, 4, true));
  ASSERT_TRUE(processor.isInitialised());
  // Created after the good frame, so it captures only what the three failing frames log.
  testing_support::LogCapture log;
  for (int k = 0; k < 3; ++k) {
    // A result whose frame holds no image: the tracker cannot take its reference images.
    const Item item = posekit::test::drawnBrowFrame(BrowScene{});
    auto broken = posekit::test::browSearchResult(BrowScene{});
    broken->videoFrame = std::make_shared<ov::camera::VideoFrame>();
    // Stored under the shared pointer type, which is the key for looking it up. A new result makes
    // the processor initialise again, so the failure also ends the tracking that was running
    // before.
    item->extraData().insert<ResultPtr>(broken);
    EXPECT_EQ(processor.processVideoData(item), item);
    EXPECT_FALSE(processor.isInitialised());
    EXPECT_TRUE(processor.requiresAllFrames());
    EXPECT_FALSE(hasEyebrowLandmark(item));
  }
  const auto messages = log.messages();
  // Counts only messages that begin with the text. Three failures must give one warning, otherwise
  // a lasting error would fill the log at frame rate.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("WARNING: Eyebrow processor: ") == 0; }),
            1);
  // A good result after the failures starts the processor again without building a new one.
  const Item again = posekit::test::drawnBrowFrame(BrowScene{}, 4, true);
  processor.processVideoData(again);
  EXPECT_TRUE(hasEyebrowLandmark(again));
}

TEST(EyebrowProcessorWithoutModel, IsDisabledAndPassesEveryFrame)
{
  auto camera = std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 30.0);
  testing_support::FakeVideoPipe pipe{CameraPack::SynchronizedCameraSet::CameraList{camera}};
  // Has to exist before the processor, because the warning is logged in the constructor. The
  // tracker itself throws for a file it cannot open; the processor turns that into a disabled
  // state.
  testing_support::LogCapture log;
  EyebrowProcessorV3 processor{pipe, ":/no_such_folder/eyebrowmodel.bin"};
  EXPECT_EQ(processor.name(), "Eyebrow Processor");
  EXPECT_FALSE(processor.enabledByModel());
  EXPECT_FALSE(processor.requiresAllFrames());
  EXPECT_TRUE(
      log.contains("WARNING: Eyebrow processor disabled - eyebrow model could not be loaded: Unable to open file: "));
  // The settings exist even when disabled, so code that shows or changes them needs no special
  // case.
  ASSERT_NE(processor.trackerSettings(), nullptr);
  // The frame has a search result and a tracked head, so only the disabled state can explain why
  // no landmark is written.
  const Item item = posekit::test::drawnBrowFrame(BrowScene{}, 4, true);
  EXPECT_EQ(processor.process(item), item);
  EXPECT_EQ(processor.processVideoData(item), item);
  EXPECT_FALSE(hasEyebrowLandmark(item));
}

TEST(EyebrowTrackerSettings, NamesDefaultsAndRanges)
{
  FaceTrackerPack::EyebrowTrackerSettings s;
  EXPECT_EQ(s.eyebrowTrackingConfig.name(), "Eyebrow tracking config");
  EXPECT_EQ(s.eyebrowTrackingConfig.value(), 1);
  // The value is the number of parameters to fit, not an index: 5 belongs to entry 4.
  EXPECT_EQ(s.eyebrowShapeConfig.value(), 5);
  ASSERT_EQ(s.eyebrowShapeConfig.entries().size(), 5u);
  EXPECT_EQ(s.eyebrowShapeConfig.entries()[0].name, "1 Degree Of Freedom");
  EXPECT_EQ(s.eyebrowShapeConfig.entries()[4].name, "5 Degrees Of Freedom");
  EXPECT_EQ(s.numTrackingPoints.value(), 9);
  // Equal to the smallest count the tracker accepts, so a value within the range cannot trigger
  // its precondition on the number of points.
  EXPECT_EQ(s.numTrackingPoints.minimum(), 3);
  EXPECT_EQ(s.numTrackingPoints.maximum(), 15);
  EXPECT_EQ(s.maxViewAngle.name(), "Max view angle to eyebrow plane (deg)");
  // In degrees, as the name says, whereas the tracker takes its angle in radians.
  EXPECT_EQ(s.maxViewAngle.value(), 50.0f);
  EXPECT_EQ(s.motionAlgorithm.value(), 0);
  EXPECT_EQ(s.motionAlgorithm.entries()[1].name, "NCC");
  EXPECT_TRUE(s.forceMeanShapeInitialization.value());
  EXPECT_FALSE(s.debugMode.value());
}

} // namespace eyebrow_processor_test
