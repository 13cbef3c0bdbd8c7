// The search state in the processor: its per-frame results, the head model it
// hands on, the tracked poses it learns and its worker's preconditions.

#include "posekit/headtracker/SearchStateV2.h"

#include "posekit/headmodel/DiscretizedPoseMatrix.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/SearcherV2.h"
#include "posekit/headmodel/tests/HeadTrackerTestSupport.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/SearchStateV2Thread.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"
#include "posekit/headtracker/tests/support/ScriptedStates.h"
#include "posekit/headtracker/tests/support/TrackerFrames.h"
#include "posekit/videopipe/DebugImages.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace search_state_test {

using HeadTrackerPack::HeadTrackerData;
using HeadTrackerPack::HeadTrackerV4;
using HeadTrackerPack::RequestWorkerThread;
using HeadTrackerPack::SearchStateV2;
using headtracker_testing::ScriptedState;
using headtracker_testing::ScriptedStateFactory;
using headtracker_testing::trackerFrame;
using TrackPtr = std::shared_ptr<HeadTrackerData>;

// Each call returns a new object, so the tests can tell two models apart by comparing pointers.
std::shared_ptr<RenderedHeadModelPack::HeadModelV1> modelWithView()
{
  auto model = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
  model->addView(headmodel_test::syntheticView(headtracker_testing::headAt(0.0, 0.0, 0.5)));
  return model;
}

// Builds a processor whose states come from the scripted factory and feeds it one frame per run().
// State 3 is the search state under test. The pipe and factory are declared before the tracker
// because its constructor takes them, and so the tracker is also destroyed first.
class SearchStateTest : public ::testing::Test
{
protected:
  SearchStateTest()
  {
    // Both switches are set before the factory is handed to the tracker's constructor.
    factory.simpleStates = true;
    factory.searchState = true;
    tracker = std::make_unique<HeadTrackerV4>(pipe, factory, headtracker_testing::kUninstalledSet);
    tracker->active().set(true);
    // The tests read the worker's state and searcher straight after run(), so process() has to
    // wait for the hypothesis instead of leaving it to a later frame.
    tracker->settings()->blockOnWorkerThread().set(true);
  }
  // The cast to a reference throws std::bad_cast if state 3 is of another type, so a wrong factory
  // set-up ends the test instead of yielding a null pointer.
  SearchStateV2& search() { return dynamic_cast<SearchStateV2&>(*tracker->state(3)); }
  std::shared_ptr<VideoPipePack::VideoData> run()
  {
    // Frames without a measured camera rate: every hypothesis fails at once.
    auto item = trackerFrame({.cols = 320, .rows = 240});
    tracker->process(item);
    return item;
  }

  testing_support::FakeVideoPipe pipe;
  ScriptedStateFactory factory;
  std::unique_ptr<HeadTrackerV4> tracker;
};

TEST_F(SearchStateTest, AFailedHypothesisReportsSearchAndRequestsAgain)
{
  tracker->setMode(3);
  // The second round starts from the failure left by the first: it must again give an invalid
  // record from state 3, without the processor leaving the search.
  for (int i = 0; i < 2; ++i) {
    const auto item = run();
    ASSERT_TRUE(item->extraData().contains<TrackPtr>());
    const auto& hd = *item->extraData().get<TrackPtr>();
    EXPECT_EQ(hd.stateId, 3);
    EXPECT_FALSE(hd.valid);
    EXPECT_EQ(tracker->currentStateId(), 3);
    EXPECT_EQ(search().searchThread().state(), RequestWorkerThread::FAIL);
    // debugMode is off.
    EXPECT_FALSE(item->extraData().contains<std::shared_ptr<videoLib::DebugImages>>());
  }
}

// Sets the same model twice, lets one frame hand it to the searcher, then plants a different model
// there. If the next frame sent the first model again, it would overwrite the planted one.
TEST_F(SearchStateTest, AHeadModelGoesWithTheNextRequestOnce)
{
  tracker->setMode(3);
  const auto model = modelWithView();
  tracker->setHeadModel(model);
  tracker->setHeadModel(model);
  auto& worker = search().searchThread();
  run();
  // The searcher belongs to the worker thread, so the test touches it only while holding the
  // worker's lock. The lock is released before the next run(), which needs the worker to make
  // progress.
  worker.lock();
  EXPECT_EQ(worker.searcher().headModel(), model);
  const auto other = modelWithView();
  // Bypasses the tracker on purpose: the processor still holds the first model and knows nothing
  // of this one.
  worker.searcher().setHeadModel(other);
  worker.unlock();
  run();
  worker.lock();
  EXPECT_EQ(worker.searcher().headModel(), other);
  worker.unlock();
}

/// A search state that has run once and is no longer current, and the matrix's count of
/// the voxel of a pose (-1 while never visited).
class LearningTest : public SearchStateTest
{
protected:
  // The base constructor has already built the tracker, and the member initialisers below have
  // run, so worker, pose and key are usable here. The check on key() ensures that the pose lies
  // inside the matrix; otherwise the counts would mean nothing.
  LearningTest()
  {
    tracker->setMode(3);
    run();
    tracker->setMode(1);
    worker.lock();
    EXPECT_TRUE(worker.searcher().poseMatrix().key(pose, key));
    worker.unlock();
  }
  std::int32_t visits()
  {
    worker.lock();
    const std::int32_t count = worker.searcher().poseMatrix().voxelCount(key);
    worker.unlock();
    return count;
  }

  // Refers into the state owned by the base class's tracker, which outlives this member.
  HeadTrackerPack::SearchStateV2Thread& worker = search().searchThread();
  ov::projgeom::dEuclidean3D pose = headtracker_testing::headAt(0.0, 0.0, 0.8);
  std::int32_t key = -1;
};

TEST_F(LearningTest, TrackedPosesAreLearnedAlsoWhileAnotherStateRuns)
{
  const std::int32_t before = visits();
  tracker->poseSignal.send(pose);
  tracker->poseSignal.send(pose);
  // Waits at most 400 times 5 ms, about 2 s, for the worker to empty its queue. The check after
  // the loop tells a drained queue from a time-out.
  for (int i = 0; i < 400 && worker.queuedPoses() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(worker.queuedPoses(), 0u);
  // A voxel never visited reports -1, which counts as zero visits: -1 becomes 2 after two poses,
  // while 3 would become 5.
  EXPECT_EQ(visits(), std::max(before, 0) + 2);
}

TEST_F(LearningTest, EnteringDiscardsThePosesStillQueued)
{
  const std::int32_t before = visits();
  // Holding the worker's lock keeps it from taking the queue. The state is entered
  // directly: the processor's lock is taken before the worker's, never after it.
  SearchStateV2& state = search();
  worker.lock();
  tracker->poseSignal.send(pose);
  EXPECT_EQ(worker.queuedPoses(), 1u);
  state.enterState({});
  EXPECT_EQ(worker.queuedPoses(), 0u);
  worker.unlock();
  // The next hypothesis goes without it.
  run();
  // Compared without the clamp to zero used above: a voxel that was never visited must still
  // report -1, so even a single learned pose would show.
  EXPECT_EQ(visits(), before);
}

// A newly built worker has had no request and so has no output. Both getters must stop with the
// same precondition message, while the names can be read at once.
TEST(SearchStateV2Thread, TheOutputIsReadOnlyAfterARequest)
{
  HeadTrackerPack::SearchStateV2Thread worker;
  const auto pose = headtracking_test::fatalOf([&] { (void)worker.w_RT_h(); });
  EXPECT_EQ(pose.message, "Precondition failure: _output");
  const auto image = headtracking_test::fatalOf([&] { (void)worker.renderedImage(); });
  EXPECT_EQ(image.message, "Precondition failure: _output");
  EXPECT_EQ(worker.name(), "SearchStateV2Thread");
  EXPECT_EQ(worker.stateParameter().name(), "SearchStateV2ThreadState");
}

} // namespace search_state_test
