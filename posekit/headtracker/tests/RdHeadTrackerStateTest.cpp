// The tracking state with the real frame-to-frame tracker on a scripted rendered-model
// tracker: the states it reports through a run, the search hints of a failed frame, head
// model changes, the start pose precondition, debug images and overlays, brightness, and
// the processor running it (state records, the reset of a tracking state).

#include "posekit/cameras/VideoFrame.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/SearchHints.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/RdHeadTrackerStateV3.h"
#include "posekit/headtracker/RdHeadTrackerV3.h"
#include "posekit/headtracker/tests/FatalErrorTesting.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"
#include "posekit/headtracker/tests/support/ScriptedHeadModelTracker.h"
#include "posekit/headtracker/tests/support/ScriptedStates.h"
#include "posekit/headtracker/tests/support/SyntheticFeatures.h"
#include "posekit/headtracker/tests/support/TrackerFrames.h"
#include "posekit/image/Image.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/videopipe/DebugImages.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace rd_head_tracker_state_test {

using namespace HeadTrackerPack;
using headtracker_testing::Pose;
using headtracker_testing::ScriptedHeadModelTracker;
using headtracker_testing::TrackerFrameLayout;

using RecordPtr = std::shared_ptr<HeadTrackerData>;

/// The head moving at constant rates in front of the frames' camera, frame n at n / 60 s.
Pose pathPose(std::uint32_t n)
{
  // Depends on the frame number alone, so it serves both as the scripted tracker's answer and as
  // the expected value in the checks. Frame 12, for example, lies 0.2 s along the path.
  return headtracker_testing::movedPose(headtracker_testing::startPose(), {0.2, -0.3, 0.1, 0.04, -0.02, 0.05},
                                        n / 60.0);
}

/// The tracking state on a scripted rendered-model tracker.
class ScriptedTrackingState : public RdHeadTrackerStateV3
{
public:
  ScriptedTrackingState(HeadTrackerV4* owner, const ScriptedHeadModelTracker::Scene& scene)
      : RdHeadTrackerStateV3(owner)
  {
    // Runs in this constructor's body, after the member scripted has been initialised, so the
    // pointer stored by the callback stays. The callback captures by reference and is valid only
    // while the constructor runs.
    finishConstruction([&](const std::shared_ptr<RdHeadTrackerSettings>& settings) {
      scripted = std::make_shared<ScriptedHeadModelTracker>(settings, scene);
      return scripted;
    });
  }
  // The same object the state tracks with: tests change its brightness and images through it and
  // read back which models it was given.
  std::shared_ptr<ScriptedHeadModelTracker> scripted;
};

// Wraps a pose the way enterState expects its start data, and the way a search state hands its
// result over.
std::shared_ptr<Container::AnyContainer> startAt(const Pose& pose)
{
  auto data = std::make_shared<Container::AnyContainer>();
  data->insert(pose);
  return data;
}

// Builds a processor whose state 4 is the scripted tracking state. Most of the control lies in
// fails: the scene callback reads it at every frame, so a test can choose the failing frames after
// the processor exists.
class RdHeadTrackerStateTest : public ::testing::Test
{
protected:
  RdHeadTrackerStateTest()
  {
    // Set before the processor is given the factory. An empty result for other ids leaves those
    // states to the factory, and the last test finds a ScriptedState at id 3.
    factory.make = [this](HeadTrackerV4* owner, int id) -> std::shared_ptr<HeadTrackerState> {
      if (id != 4)
        return {};
      return std::make_shared<ScriptedTrackingState>(owner, [this](const CameraPack::VideoFrame& frame) {
        // No pose means the rendered-model tracker fails on that frame; otherwise it finds the
        // exact path pose.
        return fails.count(frame.frameNumber()) ? std::nullopt : std::optional(pathPose(frame.frameNumber()));
      });
    };
    processor = std::make_unique<HeadTrackerV4>(pipe, factory, headtracker_testing::kUninstalledSet);
    processor->active().set(true);
    // The frame-to-frame tracker's view test looks for the model's reference points.
    processor->setHeadModel(std::make_shared<RenderedHeadModelPack::HeadModelV1>());
  }

  // Looked up on each call and not cached, because resetState replaces the object. The reference
  // cast throws if state 4 is of another type.
  ScriptedTrackingState& state() { return dynamic_cast<ScriptedTrackingState&>(*processor->state(4)); }

  /// One frame through the state itself.
  HeadTrackerState::Result frame(std::uint32_t n, int& next_id)
  {
    // Preset to the state's own id, so 4 afterwards means it wants to stay and 3 that it hands
    // over to the search.
    next_id = 4;
    // Kept in a member so that tests can inspect the overlays and debug images attached to the
    // frame.
    last = headtracker_testing::trackerFrame({.frameNumber = n});
    return state().processVideoData(last, next_id);
  }
  /// Enters at frame first's pose, tracks first to last; the result of the last.
  HeadTrackerState::Result trackRun(std::uint32_t first, std::uint32_t last_frame, int& next_id)
  {
    // Entering restarts the count of tracked frames, so every run begins anew at the path pose of
    // its first frame.
    state().enterState(startAt(pathPose(first)));
    HeadTrackerState::Result result;
    for (std::uint32_t n = first; n <= last_frame; ++n)
      result = frame(n, next_id);
    return result;
  }

  // The pipe and the factory are declared ahead of the processor built on them, and so are
  // destroyed after it.
  testing_support::FakeVideoPipe pipe;
  headtracker_testing::ScriptedStateFactory factory;
  std::unique_ptr<HeadTrackerV4> processor;
  std::set<std::uint32_t> fails;
  std::shared_ptr<VideoPipePack::VideoData> last;
};

TEST_F(RdHeadTrackerStateTest, ARunReportsSearchForItsFirstFramesThenTrackAndHintsAtItsEnd)
{
  EXPECT_EQ(state().name(), "TRACK");
  EXPECT_EQ(state().id(), 4);
  // The expectations below have this default built in: with 10 frames, frames 1 to 10 are reported
  // as state 3 and not valid, and frame 11 is the first reported as 4 and valid. The state itself
  // stays active throughout, with next_id at 4.
  ASSERT_EQ(processor->settings()->rdHeadTrackerSettings()->minTrackingFrames().value(), 10);
  fails = {16};
  state().enterState(startAt(pathPose(1)));
  Pose fifteenth;
  for (std::uint32_t n = 1; n <= 15; ++n) {
    SCOPED_TRACE(n);
    int next_id;
    const auto result = frame(n, next_id);
    EXPECT_EQ(next_id, 4);
    ASSERT_TRUE(result && result->contains<RecordPtr>());
    EXPECT_FALSE(result->contains<SearchHints>());
    const RecordPtr& record = result->get<RecordPtr>();
    EXPECT_EQ(record->stateId, n <= 10 ? 3 : 4);
    EXPECT_EQ(record->valid, n > 10);
    // Overwritten in each round, so it ends as the pose reported for frame 15, the last before the
    // failure.
    fifteenth = record->w_RT_h;
  }
  EXPECT_EQ(state().framesTracked(), 15);
  EXPECT_LT(headtracker_testing::translationError(fifteenth, pathPose(15)), 1e-3);
  EXPECT_EQ(state().measuredBrightness(0), 90.0f) << "the rendered-model tracker's";

  // Differs from the 90 measured so far, so the last check can tell a kept value from one taken on
  // the failed frame.
  state().scripted->headBrightness = 70.0;
  int next_id;
  const auto result = frame(16, next_id);
  EXPECT_EQ(next_id, 3);
  ASSERT_TRUE(result && result->contains<SearchHints>());
  EXPECT_FALSE(result->contains<RecordPtr>()) << "the failed frame's record stays out";
  EXPECT_TRUE(result->get<SearchHints>().poseValid);
  // Exact equality: the hint is the last reported pose itself, not a new estimate or a prediction
  // for frame 16.
  EXPECT_EQ(result->get<SearchHints>().w_RT_h, fifteenth);
  EXPECT_EQ(state().framesTracked(), 15);
  EXPECT_EQ(state().measuredBrightness(0), 90.0f) << "a failed frame keeps the measure";
}

// A hinted pose counts as valid only if its own run got past the ten frames reported as search.
// The pose itself outlives the run: the fourth run fails at once and still hints frame 212's pose,
// marked as not valid.
TEST_F(RdHeadTrackerStateTest, TheHintedPoseIsValidOnlyAfterAFrameReportedAsTracked)
{
  struct Run
  {
    std::uint32_t tracked;
    bool poseValid;
    // The check uses only whether this is set; the pose compared against comes from reported.
    std::optional<std::uint32_t> hinted; // the frame whose pose is hinted; none: the identity
  };
  // Runs start at frame 100 k; each fails on the frame after its tracked ones.
  const Run runs[] = {
      {0, false, std::nullopt},
      {10, false, std::nullopt},
      {12, true, 212},
      {0, false, 212},
  };
  std::uint32_t base = 0;
  // Lives outside the loop because the fourth run is compared with the pose that the third one
  // reported.
  std::optional<Pose> reported;
  for (const Run& run : runs) {
    SCOPED_TRACE(base);
    // For the third run this is 200 + 12 + 1 = 213: frames 201 to 212 are tracked, of which 211
    // and 212 are reported as valid.
    fails = {base + run.tracked + 1};
    state().enterState(startAt(pathPose(base + 1)));
    HeadTrackerState::Result result;
    int next_id = 4;
    // Includes the failing frame, so result ends up holding the search hints.
    for (std::uint32_t n = base + 1; n <= base + run.tracked + 1; ++n) {
      result = frame(n, next_id);
      // Picks up the last tracked frame, and only if it was reported as valid. Frame 110 of the
      // second run is its tenth and is not, so nothing is stored there.
      if (n == base + run.tracked && result->contains<RecordPtr>() && result->get<RecordPtr>()->valid)
        reported = result->get<RecordPtr>()->w_RT_h;
    }
    EXPECT_EQ(next_id, 3);
    ASSERT_TRUE(result->contains<SearchHints>());
    const SearchHints& hints = result->get<SearchHints>();
    EXPECT_EQ(hints.poseValid, run.poseValid);
    EXPECT_EQ(hints.w_RT_h, run.hinted ? reported.value() : Pose());
    base += 100;
  }
}

TEST_F(RdHeadTrackerStateTest, AHeadModelSetWhileTrackingReachesTheTrackerOnceBeforeTheNextFrame)
{
  int next_id;
  trackRun(1, 2, next_id);
  // A baseline, since the tracker may already have been given models before this point; only the
  // increase is checked.
  const std::size_t given = state().scripted->modelsSet.size();
  auto model = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
  processor->setHeadModel(model);
  // Setting the same model twice must still lead to a single hand-over, made when frame 3 is
  // processed and not repeated for frame 4.
  processor->setHeadModel(model);
  EXPECT_EQ(state().scripted->modelsSet.size(), given) << "not before the next frame";
  frame(3, next_id);
  ASSERT_EQ(state().scripted->modelsSet.size(), given + 1);
  EXPECT_EQ(state().scripted->modelsSet.back(), model);
  EXPECT_EQ(state().scripted->modelsTracked.back(), model) << "in place when the frame is tracked";
  EXPECT_EQ(state().tracker().headModel(), model);
  frame(4, next_id);
  EXPECT_EQ(state().scripted->modelsSet.size(), given + 1);
}

TEST_F(RdHeadTrackerStateTest, EnteringNeedsAStartPoseAndChangesNothingWithoutOne)
{
  int next_id;
  trackRun(1, 3, next_id);
  ASSERT_EQ(state().framesTracked(), 3);
  // Covers both halves of the precondition: no container at all, and a container without a pose.
  for (const auto& data : {HeadTrackerState::Result(), std::make_shared<Container::AnyContainer>()}) {
    headtracker_testing::expectFatal([&] { state().enterState(data); },
                                     "Precondition failure: data && data->contains<dEuclidean3D>()");
    // Still 3, so the precondition is tested before the running state is touched.
    EXPECT_EQ(state().framesTracked(), 3);
  }
  // A run entered without a model of its own takes the processor's.
  auto model = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
  processor->setHeadModel(model);
  // Cleared after the processor has its model, so the one found after entering can only have come
  // from the processor.
  state().tracker().setHeadModel(nullptr);
  state().enterState(startAt(pathPose(1)));
  EXPECT_EQ(state().tracker().headModel(), model);
  EXPECT_EQ(state().framesTracked(), 0);
  // The start pose is in place, bit for bit, before any frame has been processed.
  EXPECT_EQ(state().currentPose(), pathPose(1));
}

TEST_F(RdHeadTrackerStateTest, DebugModePublishesTheTrackersImagesInNameOrderWithTheirFeatures)
{
  using Images = std::shared_ptr<videoLib::DebugImages>;
  auto first = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(4, 4));
  auto second = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(4, 4));
  // Listed against the alphabet, so that finding the depth buffer at index 0 shows the order by
  // name. The images are compared as pointers, so the same objects must be published.
  state().scripted->images = {{"Rendered Image", second}, {"Depth Buffer", first}};
  int next_id;
  trackRun(1, 1, next_id);
  EXPECT_FALSE(last->extraData().contains<Images>()) << "debug mode off";
  // Counted after frame 1 but also used for the overlays of frame 2, so both frames have to yield
  // the same number of features.
  const std::size_t features = state().scripted->numTrackingFeatures();
  EXPECT_EQ(last->sharedItem(0, 4).size(), features) << "the found features on the frame's overlay";

  processor->settings()->rdHeadTrackerSettings()->debugMode().set(true, true, false);
  frame(2, next_id);
  ASSERT_TRUE(last->extraData().contains<Images>());
  const videoLib::DebugImages& images = *last->extraData().get<Images>();
  ASSERT_EQ(images.images.size(), 2u);
  EXPECT_EQ(images.image(0), first);
  EXPECT_EQ(images.image(1), second);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(images.overlay(i)->size(), features + 2) << "a cross per feature and the two windows";
}

// Goes through process and not the state directly: the scripted search passes a start pose to
// state 4, the output records follow the run, and a reset must take the current pose over into the
// new state.
TEST_F(RdHeadTrackerStateTest, TheProcessorReportsTheRunAndAResetContinuesFromTheTrackersPose)
{
  processor->setMode(3);
  auto& search = dynamic_cast<headtracker_testing::ScriptedState&>(*processor->state(3));
  search.scripts = {{.nextId = 4, .result = startAt(pathPose(1))}};
  // Frame 0 is used up by the search state, so the tracking state's own count starts with frame 1
  // and the change of report again falls between frames 10 and 11.
  processor->process(headtracker_testing::trackerFrame({.frameNumber = 0}));
  ASSERT_EQ(processor->currentStateId(), 4);

  for (std::uint32_t n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    const auto item = headtracker_testing::trackerFrame({.frameNumber = n});
    processor->process(item);
    const auto eod = item->engineOutputData();
    EXPECT_EQ(eod->engineStateOutputData()->headtrackerStateOutputData()->state(), n <= 10 ? 3 : 4);
    EXPECT_EQ(eod->headOutputData()->trackState(), n > 10);
  }
  // Copied by value, because the state it comes from is replaced by the reset below.
  const Pose pose = state().currentPose();
  EXPECT_LT(headtracker_testing::translationError(pose, pathPose(12)), 1e-3);

  // Used only to compare addresses after the reset, never to reach the old state.
  const auto* old_state = &state();
  processor->resetState(4, factory);
  ASSERT_NE(&state(), old_state);
  EXPECT_EQ(state().currentPose(), pose) << "the new state starts where the old one was";
  EXPECT_EQ(processor->currentStateId(), 4);
}

} // namespace rd_head_tracker_state_test
