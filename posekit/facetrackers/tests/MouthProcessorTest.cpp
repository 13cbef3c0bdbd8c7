/*
 * Runs the mouth processor on single pipe items and checks what it writes into them. The fixture
 * builds each item from a drawn frame, a head pose, face landmarks and the engine state records,
 * so image and data describe the same mouth. The processor has to see a face search result once to
 * initialise its tracker; after that, frames without one are tracked too. The other tests cover
 * states in which nothing is written, debug drawing, fatal checks on required records, recovery
 * after tracker errors and a processor without a model.
 */
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/facetrackers/MouthModelResource.h"
#include "posekit/facetrackers/MouthTracker.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"

#include "FatalTesting.h"
#include "support/DrawnLips.h"
#include "support/MouthContourTables.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/headmodel/MouthV2.h"
#include "posekit/headmodel/NormalisedHeadModelRenderer.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/rendering/LinearShapeModel.h"
#include "posekit/videopipe/DebugImages.h"
#include "posekit/videopipe/OverlayCross.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/OverlayPolygon.h"
#include "posekit/videopipe/OverlayRect.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mouth_processor_test {

using FaceTrackerPack::MouthProcessorV3;
using HeadModelPack::MouthV2;
using Item = std::shared_ptr<VideoPipePack::VideoData>;
using ResultPtr = std::shared_ptr<ov::facesearch::FaceSearcherResult>;

// The defaults describe a frame that can be tracked once the tracker is initialised. State 4 is
// the one in which landmarks are written; the tests use 2 and 3 for states in which they are not.
struct FrameSetup
{
  int trackerState = 4;
  bool timing = true;
  bool withResult = false;
  ov::projgeom::Euclidean3D<double> pose = posekit::test::lipHeadPose();
};

class MouthProcessorTest : public ::testing::Test
{
protected:
  // The image, the head pose, the landmarks and the optional search result all come from the same
  // pose and neutral mouth. Changing one of them alone would give the tracker contradicting input.
  // The timing record can be left out to reach the check for it.
  Item frame(const FrameSetup& setup) const
  {
    auto video_frame = std::make_shared<CameraPack::VideoFrame>();
    video_frame->setSourceImage(posekit::test::drawnLipsImage(setup.pose, &neutral));
    video_frame->setReadOnly();
    auto item = VideoPipePack::VideoData::create(1);
    item->setVideoFrames({video_frame});
    const auto eod = item->engineOutputData();
    if (setup.timing)
      eod->addNewSubObject<ov::eod::TimingOutputData>(ov::eod::TimingOutputData::OBJECT_ID);
    eod->addNewSubObject<ov::eod::EngineStateOutputData>(ov::eod::EngineStateOutputData::OBJECT_ID)
        ->addNewSubObject<ov::eod::HeadTrackerStateOutputData>(ov::eod::HeadTrackerStateOutputData::OBJECT_ID)
        ->setState(setup.trackerState);
    ov::facesearch::setHeadPoseOfOutputData(*eod->ensureHeadOutputData(), setup.pose);
    posekit::test::setLipLandmarks(*eod->ensureFaceOutputData(), neutral);
    if (setup.withResult)
      item->extraData().insert<ResultPtr>(posekit::test::lipSearchResult(setup.pose, neutral));
    return item;
  }

  // Landmark 200 is written by the processor and is not among those set by the fixture, so its
  // presence tells whether the mouth was tracked in this frame.
  static bool hasLipLandmark(const Item& item) { return item->engineOutputData()->faceOutputData()->hasLandmark(200); }

  std::shared_ptr<testing_support::ScriptedCamera> camera =
      std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 30.0);
  testing_support::FakeVideoPipe pipe{CameraPack::SynchronizedCameraSet::CameraList{camera}};
  posekit::test::MouthModelTree model_tree{posekit::test::mouthShapeModelFile(*posekit::test::syntheticMouthShapeModel())};
  posekit::test::ContourTableTree tables{posekit::test::catalogueTables()};
  MouthV2 neutral = posekit::test::syntheticMouth({0.2});
  // Declared last on purpose: the processor loads its mouth model while it is constructed, so the
  // model file must exist by then. Members are destroyed in reverse order, so the pipe also
  // outlives it.
  MouthProcessorV3 processor{pipe};
};

// Until the tracker is initialised the processor asks for all frames, so that it does not miss the
// search result; afterwards the request is dropped. Initialising and tracking happen in the same
// call, which is why the result frame already carries lip landmarks.
TEST_F(MouthProcessorTest, WaitsForTheSearchResultThenWritesTheSixteenLipLandmarks)
{
  ASSERT_TRUE(processor.enabledByModel());
  EXPECT_TRUE(processor.requiresAllFrames());
  const Item plain = frame({});
  EXPECT_EQ(processor.processVideoData(plain), plain);
  EXPECT_FALSE(hasLipLandmark(plain));
  EXPECT_TRUE(processor.requiresAllFrames());

  // The result frame brings the templates and, right after them, the shape: it is tracked.
  const Item first = frame({.withResult = true});
  processor.processVideoData(first);
  EXPECT_FALSE(processor.requiresAllFrames());
  ASSERT_TRUE(processor.tracker()->isInitialised());
  const auto face = first->engineOutputData()->faceOutputData();
  for (const auto& [id, index] : MouthProcessorV3::mouthLandmarkTable()) {
    ASSERT_TRUE(face->hasLandmark(id)) << id;
    const ov::eod::FaceLandmark& l = face->landmarks().at(id);
    const ov::vector::dVector2 uv =
        RenderedHeadModelPack::normalisedTextureCoordinate(ov::vector::dVector3(l.x, l.y, l.z));
    EXPECT_FLOAT_EQ(l.u, static_cast<float>(uv[0])) << id;
    EXPECT_FLOAT_EQ(l.v, static_cast<float>(uv[1])) << id;
  }
  // These pairs of landmark numbers name the same contour point and must match exactly.
  for (const auto& [a, b] : {std::pair{200, 4}, std::pair{204, 5}}) {
    const ov::eod::FaceLandmark& la = face->landmarks().at(a);
    const ov::eod::FaceLandmark& lb = face->landmarks().at(b);
    EXPECT_EQ(la.x, lb.x);
    EXPECT_EQ(la.y, lb.y);
    EXPECT_EQ(la.z, lb.z);
  }
  const Item next = frame({});
  processor.processVideoData(next);
  EXPECT_TRUE(hasLipLandmark(next));
}

// Each case uses a new processor, so that no templates are left over from the case before.
// Initialising does not depend on the setting or the state: the search result comes with few
// frames, and dropping it would leave the tracker waiting for another once tracking is allowed.
TEST_F(MouthProcessorTest, OffOrNotTrackingWritesNothingButStillInitialises)
{
  struct Case
  {
    const char* what;
    int config;
    int state;
  };
  for (const Case& c : {Case{"config 0", 0, 4}, Case{"searching", 1, 3}, Case{"auto-init", 1, 2}}) {
    MouthProcessorV3 p{pipe};
    p.trackerSettings()->mouthTrackingConfig.set(c.config);
    const Item item = frame({.trackerState = c.state, .withResult = true});
    p.processVideoData(item);
    EXPECT_FALSE(hasLipLandmark(item)) << c.what;
    EXPECT_TRUE(p.tracker()->isInitialised()) << c.what;
  }
}

template <class Shape> std::size_t countOf(const videoLib::OverlayData& overlay)
{
  std::size_t count = 0;
  // The cast gives null for other shapes, and the comparison then adds 0.
  for (std::size_t i = 0; i < overlay.size(); ++i)
    count += dynamic_cast<const Shape*>(overlay.objectAt(i)) != nullptr;
  return count;
}

// Images 3 and 4 are filled by this processor, the first with the 75 by 60 mouth image. The counts
// of eight crosses, polygons and rectangles correspond to one of each per template point.
TEST_F(MouthProcessorTest, DebugModeFillsTheMouthImagesAndTheSearchRegions)
{
  using Images = std::shared_ptr<videoLib::DebugImages>;
  processor.trackerSettings()->debugMode.set(true);
  const Item first = frame({.withResult = true});
  processor.processVideoData(first);
  ASSERT_TRUE(hasLipLandmark(first));
  ASSERT_TRUE(first->extraData().contains<Images>());
  const auto& images = *first->extraData().get<Images>();
  ASSERT_TRUE(images.hasImage(3));
  EXPECT_EQ(images.image(3)->cols(), 75);
  EXPECT_EQ(images.image(3)->rows(), 60);
  ASSERT_TRUE(images.hasImage(4));
  EXPECT_EQ(images.image(4)->cols(), 320);
  EXPECT_EQ(images.image(4)->rows(), 240);
  ASSERT_TRUE(images.hasOverlay(4));
  EXPECT_EQ(countOf<videoLib::OverlayCross>(*images.overlay(4)), 8u);
  EXPECT_EQ(countOf<videoLib::OverlayPolygon>(*images.overlay(4)), 8u);
  EXPECT_EQ(countOf<videoLib::OverlayRect>(first->sharedItem(0, 2)), 8u);

  // A frame that already carries debug images (of the head tracker, say) keeps them.
  const Item next = frame({});
  // The picture in slot 0 can be any image; it only has to survive. Comparing the pointers shows
  // that the processor adds to the existing container and does not replace it.
  auto carried = std::make_shared<videoLib::DebugImages>();
  carried->images[0] = images.image(3);
  next->extraData().insert<Images>(carried);
  processor.processVideoData(next);
  EXPECT_EQ(next->extraData().get<Images>(), carried);
  EXPECT_TRUE(carried->hasImage(0));
  EXPECT_TRUE(carried->hasImage(3));
  EXPECT_TRUE(carried->hasImage(4));

  // Without debug mode nothing is drawn.
  processor.trackerSettings()->debugMode.set(false);
  const Item quiet = frame({});
  processor.processVideoData(quiet);
  EXPECT_TRUE(hasLipLandmark(quiet));
  EXPECT_FALSE(quiet->extraData().contains<Images>());
  EXPECT_EQ(quiet->sharedItem(0, 2).size(), 0u);
}

// Each item gets just far enough to hit one check. The first lacks only the timing record. The
// second has it and so reaches the check for the engine state. The third call skips frame
// processing and fails because a new item has no face output data.
TEST_F(MouthProcessorTest, RecordChecksAreFatal)
{
  const Item item = frame({.timing = false});
  EXPECT_EQ(posekit::test::fatalOf([&] { processor.processVideoData(item); }).message,
            "Condition failure: eod->timingOutputData()");
  const Item bare = VideoPipePack::VideoData::create(1);
  bare->engineOutputData()->addNewSubObject<ov::eod::TimingOutputData>(ov::eod::TimingOutputData::OBJECT_ID);
  EXPECT_EQ(posekit::test::fatalOf([&] { processor.processVideoData(bare); }).message,
            "Condition failure: eod->engineStateOutputData()");
  EXPECT_EQ(posekit::test::fatalOf([&] { processor.setPublicData(neutral, VideoPipePack::VideoData::create(1)); })
                .message,
            "Condition failure: fod");
}

// A failed frame must neither stop the pipe nor leave a stale previous frame behind. The good
// frame at the start makes hasPreviousFrame true, so the later false is a real change. Three
// failures in a row give one warning, which keeps a lasting problem from flooding the log.
TEST_F(MouthProcessorTest, TrackerErrorsAreLoggedOnceAndThePipeGoesOn)
{
  processor.processVideoData(frame({.withResult = true}));
  ASSERT_TRUE(processor.tracker()->hasPreviousFrame());
  // A head 0.1 mm from the camera: its mouth region cannot be cut from the frame.
  const auto near = ov::projgeom::Euclidean3D<double>(posekit::test::lipHeadPose().rotation(),
                                                      ov::vector::dVector3(0.0, 0.0, 1e-4));
  testing_support::LogCapture log;
  for (int k = 0; k < 3; ++k) {
    const Item item = frame({.pose = near});
    EXPECT_EQ(processor.processVideoData(item), item);
    EXPECT_FALSE(processor.tracker()->hasPreviousFrame());
  }
  const auto messages = log.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("WARNING: Mouth processor: ") == 0; }),
            1);

  // This frame carries no search result, so it shows that the tracker kept its templates through
  // the errors and lost only the previous frame.
  const Item after = frame({});
  processor.processVideoData(after);
  EXPECT_TRUE(hasLipLandmark(after));
}

// Stands outside the fixture because that one provides a model file. Construction must succeed
// with a warning, and the settings must still exist for callers. The item has no output records,
// which is fatal for an enabled processor; getting it back unchanged shows that a disabled one
// returns before those checks.
TEST(MouthProcessorWithoutModel, IsDisabledAndPassesEveryFrame)
{
  auto camera = std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 30.0);
  testing_support::FakeVideoPipe pipe{CameraPack::SynchronizedCameraSet::CameraList{camera}};
  testing_support::LogCapture log;
  MouthProcessorV3 processor{pipe, ":/no_such_folder/mouthmodel.bin"};
  EXPECT_FALSE(processor.enabledByModel());
  EXPECT_FALSE(processor.requiresAllFrames());
  EXPECT_TRUE(log.contains("WARNING: Mouth processor disabled - mouth model could not be loaded: Unable to open file: "));
  ASSERT_NE(processor.trackerSettings(), nullptr);
  const Item item = VideoPipePack::VideoData::create(1);
  EXPECT_EQ(processor.process(item), item);
  EXPECT_EQ(processor.processVideoData(item), item);
}

} // namespace mouth_processor_test
