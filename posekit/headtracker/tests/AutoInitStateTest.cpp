// The auto-initialisation state in the processor, with the ground-truth face
// searcher and the real head model builder.

#include "posekit/headtracker/AutoInitState.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headtracker/AutoInit.h"
#include "posekit/headtracker/AutoInitThread.h"
#include "posekit/headtracker/HeadModelBuilderThread.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/tests/Gate.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"
#include "posekit/headtracker/tests/support/ScriptedStates.h"
#include "posekit/headtracker/tests/support/TrackerFrames.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace auto_init_state_test {

using HeadTrackerPack::HeadTrackerData;
using HeadTrackerPack::HeadTrackerV4;
using HeadTrackerPack::RequestWorkerThread;
using headtracker_testing::ScriptedState;
using headtracker_testing::ScriptedStateFactory;
using headtracker_testing::trackerFrame;
using FacePtr = std::shared_ptr<ov::facesearch::FaceSearcherResult>;
using TrackPtr = std::shared_ptr<HeadTrackerData>;

// Drives a HeadTrackerV4 frame by frame with a searcher that reports a known head pose. State 2 is
// the auto-initialisation state under test, and state 3 is the one the tracker moves to on
// completion. The pipe and the factory are declared before the tracker, which is built from them,
// so they are destroyed after it.
class AutoInitStateTest : public ::testing::Test
{
protected:
  AutoInitStateTest()
  {
    factory.simpleStates = true;
    factory.autoInitState = true;
    tracker = std::make_unique<HeadTrackerV4>(pipe, factory, headtracker_testing::kUninstalledSet);
    tracker->active().set(true);
    // The engine names the coefficient sets in the settings; the searcher's own set keeps
    // the installed searcher.
    const auto auto_init = tracker->settings()->autoInitSettings();
    auto_init->irCoefficients().set(QString::fromUtf8(headtracker_testing::kUninstalledSet));
    auto_init->visCoefficients().set(QString::fromUtf8(headtracker_testing::kUninstalledSet));
    // The default searcher reports a steady head at 0.75 along z; tests that need to hold a search
    // back install their own over it.
    install(headtracker_testing::steadyHeadSearcher(headtracker_testing::headAt(0.0, 0.0, 0.75), 0));
    tracker->autoInitCompleteSignal().connect(completeSlot, ov::pattern::signalslot::policy::DirectConnection());
    tracker->headModelChangedSignal.connect(changedSlot, ov::pattern::signalslot::policy::DirectConnection());
  }

  // Processes one new frame synchronously and returns it with whatever the tracker attached. Frame
  // numbers start at 1 and rise by one per call.
  std::shared_ptr<VideoPipePack::VideoData> run()
  {
    auto item = trackerFrame({.frameNumber = ++frames});
    tracker->process(item);
    return item;
  }
  // The state written into the frame's output. It can differ from currentStateId: a frame that
  // completes the initialisation is recorded as 2 while the tracker is already in 3.
  int recordedState(const VideoPipePack::VideoData& item) const
  {
    return item.engineOutputData()->engineStateOutputData()->headtrackerStateOutputData()->state();
  }
  void install(const std::shared_ptr<headtracker_testing::GroundTruthFaceSearcher>& face_searcher)
  {
    searcher = face_searcher;
    // The searcher is swapped under the thread's lock, so that it does not change beneath a
    // search. The fixture keeps its own pointer to read the clear and tracked frame counts later.
    const auto thread = tracker->autoInitThread();
    thread->lock();
    thread->autoInit().setFaceSearcher(searcher);
    thread->unlock();
  }
  // Enters the auto-initialisation state afresh. The blocking choice is set first, so it already
  // holds on entry, and going through mode 1 makes the switch to mode 2 a real change.
  void start(bool block)
  {
    tracker->settings()->blockOnWorkerThread().set(block);
    tracker->setMode(1);
    tracker->setMode(2);
  }

  // Both handlers append to one list, so a test can check the order of the two signals as well as
  // their number.
  void onComplete() { events.push_back("complete"); }
  void onChanged() { events.push_back("changed"); }

  testing_support::FakeVideoPipe pipe;
  ScriptedStateFactory factory;
  std::unique_ptr<HeadTrackerV4> tracker;
  std::shared_ptr<headtracker_testing::GroundTruthFaceSearcher> searcher;
  std::uint32_t frames = 0;
  std::vector<std::string> events;
  ov::pattern::signalslot::Slot<void()> completeSlot{this, &AutoInitStateTest::onComplete};
  ov::pattern::signalslot::Slot<void()> changedSlot{this, &AutoInitStateTest::onChanged};
};

// With blocking on, a single process call waits for the search and then for the model build, so
// one frame goes through the whole initialisation.
TEST_F(AutoInitStateTest, BlockingOnTheWorkersCompletesInOneFrame)
{
  start(true);
  const auto item = run();
  EXPECT_EQ(recordedState(*item), 2);
  ASSERT_TRUE(item->extraData().contains<TrackPtr>());
  EXPECT_EQ(item->extraData().get<TrackPtr>()->stateId, 2);
  // The frame has tracking data from state 2, but no valid pose yet; tracking proper starts in a
  // later state.
  EXPECT_FALSE(item->extraData().get<TrackPtr>()->valid);
  ASSERT_TRUE(item->extraData().contains<FacePtr>());
  EXPECT_EQ(tracker->currentStateId(), 3);

  ASSERT_TRUE(tracker->headModel());
  EXPECT_EQ(tracker->headModel()->numViews(), 1u);
  EXPECT_GT(item->sharedItem(0, 2).size(), 0u);
  // READY rather than SUCCESS shows that the state has taken both results and reset the workers
  // for another run.
  EXPECT_EQ(tracker->autoInitThread()->state(), RequestWorkerThread::READY);
  EXPECT_EQ(tracker->headModelBuilderThread()->state(), RequestWorkerThread::READY);
  // Setting the model, then the completion and its change.
  EXPECT_EQ(events, (std::vector<std::string>{"changed", "complete", "changed"}));
  // The completed flag stays up until a frame with valid tracking data has delivered the face
  // output; the check at the end of this test sees it lowered.
  EXPECT_TRUE(tracker->autoInitCompleted());

  // The next frame with tracking data carries the face output with its texture.
  auto& search = dynamic_cast<ScriptedState&>(*tracker->state(3));
  auto result = std::make_shared<Container::AnyContainer>();
  auto hd = HeadTrackerData::create();
  hd->valid = true;
  hd->stateId = 4;
  hd->confidence = 0.5;
  hd->w_RT_h = headtracker_testing::headAt(0.0, 0.0, 0.75);
  result->insert(hd);
  // The tracker is in state 3 now, so the next frame is answered by this scripted state. Its valid
  // result stands for a head that has been found again.
  search.scripts = {{.result = result}};
  const auto fod = run()->engineOutputData()->faceOutputData();
  EXPECT_FALSE(fod->landmarks().empty());
  EXPECT_TRUE(fod->faceTextureOutputData());
  EXPECT_FALSE(tracker->autoInitCompleted());
}

// Without blocking, a frame returns while the workers run, and later frames pick up their results.
// The number of frames needed depends on timing, so the test checks what holds for any number from
// two upwards.
TEST_F(AutoInitStateTest, WithoutBlockingTheWorkersAreFollowedFrameByFrame)
{
  // The first search waits until the first frame has returned, so that frame cannot see its
  // result however fast the worker is.
  headtracker_testing::Gate first_frame_done;
  std::atomic<bool> first{true};
  const auto w_RT_h = headtracker_testing::headAt(0.0, 0.0, 0.75);
  install(std::make_shared<headtracker_testing::GroundTruthFaceSearcher>(
      [&first_frame_done, &first, w_RT_h](const ov::camera::VideoFrame&) {
        // exchange returns true to the first caller alone, so one search waits at the gate and
        // later ones pass freely.
        if (first.exchange(false))
          first_frame_done.pass();
        return std::optional(w_RT_h);
      },
      headtracker_testing::faceLandmarks(), 0));
  start(false);
  std::vector<std::shared_ptr<VideoPipePack::VideoData>> items;
  items.push_back(run());
  // Opened after the first run has returned. If that frame waited for the search, the test would
  // hang here instead of passing by luck.
  first_frame_done.open();
  // At most 30 s of frames: a loaded machine may take long over the search and the build.
  for (int i = 0; i < 6000 && tracker->currentStateId() == 2; ++i) {
    items.push_back(run());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(tracker->currentStateId(), 3);
  ASSERT_GE(items.size(), 2u);
  int with_face = 0;
  for (const auto& item : items) {
    // The completing frame is included: it too is recorded under the state that processed it.
    EXPECT_EQ(recordedState(*item), 2);
    with_face += item->extraData().contains<FacePtr>();
  }
  // The search result is handed over once, so exactly one frame carries the face, however many
  // were processed during the build.
  EXPECT_EQ(with_face, 1);
  // The completing frame carries the face's drawing (a fast builder may complete on the very
  // frame that brought the face).
  EXPECT_GT(items.back()->sharedItem(0, 2).size(), 0u);
  EXPECT_FALSE(items.front()->extraData().contains<FacePtr>());
  EXPECT_EQ(std::count(events.begin(), events.end(), "complete"), 1);
}

TEST_F(AutoInitStateTest, ALeftoverFailedBuildWarnsAndStartsOver)
{
  const auto builder = tracker->headModelBuilderThread();
  // A head model without views cannot be built, which leaves the builder in FAIL before the state
  // is entered.
  builder->requestBuildHeadModel(std::make_shared<RenderedHeadModelPack::HeadModelV1>());
  builder->waitWhileInProgress();
  ASSERT_EQ(builder->state(), RequestWorkerThread::FAIL);

  start(true);
  // Read after start, because entering the state clears the searcher as well; the later comparison
  // must see the clear caused by the failed build.
  const int clears = searcher->clears();
  testing_support::LogCapture log;
  // This frame is spent on the recovery: even with blocking on, it brings no face and leaves the
  // tracker in state 2. The next frame completes normally.
  const auto first = run();
  EXPECT_EQ(tracker->currentStateId(), 2);
  EXPECT_FALSE(first->extraData().contains<FacePtr>());
  bool warned = false;
  for (const auto& line : log.lines())
    warned |= line.find("WARNING: HeadModelBuilderThread has failed") != std::string::npos;
  EXPECT_TRUE(warned);
  EXPECT_EQ(builder->state(), RequestWorkerThread::READY);
  EXPECT_GT(searcher->clears(), clears);
  EXPECT_TRUE(events.empty());

  run();
  EXPECT_EQ(tracker->currentStateId(), 3);
  EXPECT_EQ(std::count(events.begin(), events.end(), "complete"), 1);
}

TEST_F(AutoInitStateTest, ALeftoverSuccessfulBuildCompletesAtOnceWithTheEarlierModel)
{
  // A model built while the state was not current: the builder is not reset on entry.
  const auto earlier = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
  earlier->addView(headmodel_test::syntheticView(headtracker_testing::headAt(0.0, 0.0, 0.6)));
  tracker->setHeadModel(earlier);
  const auto builder = tracker->headModelBuilderThread();
  builder->requestBuildHeadModel(earlier);
  builder->waitWhileInProgress();
  ASSERT_EQ(builder->state(), RequestWorkerThread::SUCCESS);
  // Drops the change signalled by setHeadModel above, so the list holds just what the state itself
  // causes.
  events.clear();

  start(true);
  const auto item = run();
  EXPECT_EQ(tracker->currentStateId(), 3);
  EXPECT_EQ(tracker->headModel(), earlier);
  // Still one view: the frame's face was not added to the earlier model.
  EXPECT_EQ(earlier->numViews(), 1u);
  // No model was made of this frame's face.
  EXPECT_FALSE(item->extraData().contains<FacePtr>());
  EXPECT_GT(item->sharedItem(0, 2).size(), 0u);
  EXPECT_EQ(builder->state(), RequestWorkerThread::READY);
  // Compared with a normal run, the leading "changed" is missing, since the model was already set
  // and is not replaced.
  EXPECT_EQ(events, (std::vector<std::string>{"complete", "changed"}));
}

// Re-enters the state while its worker is busy. Entry must wait for the search to end and throw
// its result away, or a face from before the entry could start the new initialisation.
TEST_F(AutoInitStateTest, EnteringWhileASearchRunsWaitsForItAndDiscardsIt)
{
  // The first search waits at `gate`, the second at `next_gate`, so neither can finish before
  // the test looks, however the threads are scheduled.
  headtracker_testing::Gate gate;
  headtracker_testing::Gate next_gate;
  std::atomic<int> searches{0};
  const auto w_RT_h = headtracker_testing::headAt(0.0, 0.0, 0.75);
  install(std::make_shared<headtracker_testing::GroundTruthFaceSearcher>(
      [&gate, &next_gate, &searches, w_RT_h](const ov::camera::VideoFrame&) {
        // Counts from 1 and is atomic, because the searcher runs on the worker thread while the
        // test body runs on its own.
        const int search = ++searches;
        if (search == 1)
          gate.pass();
        else if (search == 2)
          next_gate.pass();
        return std::optional(w_RT_h);
      },
      headtracker_testing::faceLandmarks(), 0));
  start(false);
  run();
  // Waits until the worker is inside the search, so the state read below is IN_PROGRESS for
  // certain and not merely likely.
  ASSERT_TRUE(gate.awaitArrivals(1));
  const auto thread = tracker->autoInitThread();
  EXPECT_EQ(thread->state(), RequestWorkerThread::IN_PROGRESS);
  const int clears = searcher->clears();

  std::atomic<bool> entered{false};
  // Entering blocks until the gate opens, and this test opens it, so the mode change needs a
  // thread of its own.
  std::thread reenter([&] {
    tracker->setMode(1);
    tracker->setMode(2);
    entered.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A slow machine cannot make this fail wrongly: a thread that has not started yet leaves the
  // flag false too. An EXPECT is used because an early return would destroy a joinable
  // std::thread, which ends the process.
  EXPECT_FALSE(entered.load()) << "entering waits for the running search";
  gate.open();
  reenter.join();
  // The face the search found is discarded with the searcher's history.
  EXPECT_EQ(thread->state(), RequestWorkerThread::READY);
  // Entry clears the searcher exactly once. The tracked frame count of 1 shows that the search did
  // run to its end and was not cancelled.
  EXPECT_EQ(searcher->clears(), clears + 1);
  EXPECT_EQ(searcher->trackedFrames(), 1);
  EXPECT_FALSE(tracker->headModel());

  // The next frame searches anew.
  const auto item = run();
  // The second search is held at its gate, so a face on this frame could come only from the
  // discarded first search.
  EXPECT_FALSE(item->extraData().contains<FacePtr>());
  ASSERT_TRUE(next_gate.awaitArrivals(1));
  next_gate.open();
  // Also lets the search leave the gate before the gates, which its callback holds by reference,
  // go out of scope.
  thread->waitWhileInProgress();
  EXPECT_EQ(searcher->trackedFrames(), 2);
  // The result stays at SUCCESS because no further frame is processed to collect it, and so no
  // signal has been sent either.
  EXPECT_EQ(thread->state(), RequestWorkerThread::SUCCESS);
  EXPECT_TRUE(events.empty());
}

} // namespace auto_init_state_test
