// The head tracker processor with scripted states: construction, frames and
// their records, transitions, resets, head models and the brightness measure.

#include "posekit/headtracker/HeadTrackerV4.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/HeadTrackerModes.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/tests/HeadTrackerTestSupport.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/headtracker/AutoInitThread.h"
#include "posekit/headtracker/HeadModelBuilderThread.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"
#include "posekit/headtracker/tests/support/ScriptedStates.h"
#include "posekit/headtracker/tests/support/TrackerFrames.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace head_tracker_v4_test {

using HeadTrackerPack::HeadTrackerData;
using HeadTrackerPack::HeadTrackerV4;
using HeadTrackerPack::HeadTrackerV4Settings;
using RenderedHeadModelPack::HeadModelV1;
using headtracker_testing::ScriptedState;
using headtracker_testing::ScriptedStateFactory;
using headtracker_testing::TrackerFrameLayout;
using headtracker_testing::trackerFrame;
using ov::projgeom::dEuclidean3D;
using Result = HeadTrackerPack::HeadTrackerState::Result;

// Runs the call and returns the text of the tracker's own exception, or an empty string when
// nothing was thrown. The prefix "modes: " marks errors that come from the mode table, so a test
// can tell which of the two refused. Other exception types pass through.
template <class F> std::string internalMessage(F&& call)
{
  try {
    call();
  } catch (const HeadTrackerV4::Exception& e) {
    return e.message().toStdString();
  } catch (const HeadTrackerPack::HeadTrackerModes::Exception& e) {
    return "modes: " + e.message().toStdString();
  }
  return {};
}

// Makes the tracking record that a scripted state hands out. The state id is free to differ from
// the state that returns it, which lets a test see which of the two is published.
std::shared_ptr<HeadTrackerData> trackData(int state_id, bool valid, double confidence = 0.5,
                                           const dEuclidean3D& pose = headtracker_testing::headAt(0.01, 0.02, 0.6))
{
  auto hd = HeadTrackerData::create();
  hd->stateId = state_id;
  hd->valid = valid;
  hd->confidence = confidence;
  hd->w_RT_h = pose;
  return hd;
}

// Wraps the record in the container that states return. Entries are found by their type, so the
// record must go in as the shared pointer that the readers ask for.
Result resultWith(const std::shared_ptr<HeadTrackerData>& hd)
{
  auto result = std::make_shared<Container::AnyContainer>();
  result->insert(hd);
  return result;
}

// Each call makes a separate model with an identifier of its own. The tests of the serial and of
// the confidence per model rely on this.
std::shared_ptr<HeadModelV1> modelWithView()
{
  auto model = std::make_shared<HeadModelV1>();
  model->addView(headmodel_test::syntheticView(headtracker_testing::headAt(0.0, 0.0, 0.5)));
  return model;
}

// Drives a real tracker whose five states are scripted. A test fills a state's scripts, one entry
// per frame, runs frames and then looks at the calls that the state has recorded.
class HeadTrackerV4Test : public ::testing::Test
{
protected:
  void SetUp() override { make(); }

  void make()
  {
    // The old tracker is destroyed before the factory it was built from is overwritten. Tests also
    // call make again to start from a fresh tracker.
    tracker.reset();
    factory = ScriptedStateFactory{};
    tracker = std::make_unique<HeadTrackerV4>(pipe, factory, headtracker_testing::kUninstalledSet);
    tracker->active().set(true);
  }
  // Looks the state up in the tracker at each call, because resetState puts another object in its
  // place. The cast throws std::bad_cast if the state is not a scripted one.
  ScriptedState& state(int id) { return dynamic_cast<ScriptedState&>(*tracker->state(id)); }

  // Returns the output record of the same item, so a caller that keeps the item can look at its
  // extra data as well.
  std::shared_ptr<ov::eod::EngineOutputData> run(const std::shared_ptr<VideoPipePack::VideoData>& item)
  {
    tracker->process(item);
    return item->engineOutputData();
  }
  std::shared_ptr<ov::eod::EngineOutputData> run(const TrackerFrameLayout& layout = {})
  {
    return run(trackerFrame(layout));
  }
  /// Moves to SEARCH (from IDLE) and makes it current.
  void toSearch() { tracker->setMode(3); }
  /// SEARCH names TRACK on one frame.
  void toTrack()
  {
    // TRACK cannot be requested through setMode from another mode, so the way there is a script in
    // SEARCH that names state 4. The assertion leaves just this helper when it fails, and the
    // calling test goes on.
    toSearch();
    state(3).scripts = {{.nextId = 4}};
    run();
    ASSERT_EQ(tracker->currentStateId(), 4);
  }

  // The tracker is declared last and therefore destroyed first, while the pipe and the factory it
  // was built with still exist.
  testing_support::FakeVideoPipe pipe;
  ScriptedStateFactory factory;
  std::unique_ptr<HeadTrackerV4> tracker;
};

TEST_F(HeadTrackerV4Test, ConstructionMakesTheStatesOnceAndLeavesIdleCurrentAndNotEntered)
{
  EXPECT_EQ(factory.createStatesCalls, 1);
  EXPECT_EQ(tracker->currentStateId(), 0);
  for (int id = 0; id < 5; ++id) {
    SCOPED_TRACE(id);
    // "settings" is the whole record for all five states. IDLE is current but has no "enter", so
    // construction does not go through a transition.
    EXPECT_EQ(state(id).calls, std::vector<std::string>{"settings"});
    EXPECT_EQ(state(id).settingsSeen, tracker->settings());
  }
  EXPECT_EQ(tracker->frameCounter(), 0);
  // -1 stands for no head model yet. The first model set raises it to 0.
  EXPECT_EQ(tracker->headModelSerial(), -1);
  const int priority = tracker->settings()->workerThreadPriority().value();
  EXPECT_EQ(tracker->autoInitThread()->workerPriority(), priority);
  EXPECT_EQ(tracker->headModelBuilderThread()->workerPriority(), priority);
  EXPECT_TRUE(tracker->autoInitThread()->isRunning());
  EXPECT_TRUE(tracker->headModelBuilderThread()->isRunning());
}

TEST_F(HeadTrackerV4Test, AnEmptyStateFromTheFactoryFails)
{
  // The fixture's tracker goes first, so the factory serves only the one built below.
  tracker.reset();
  // Makes the factory leave state 3 empty. The constructor has to notice this itself, before a
  // frame could reach the missing state.
  factory.emptyId = 3;
  const auto fatal = headtracking_test::fatalOf(
      [&] { HeadTrackerV4 broken(pipe, factory, headtracker_testing::kUninstalledSet); });
  EXPECT_EQ(fatal.message, "Precondition failure: _states[i]");
}

TEST_F(HeadTrackerV4Test, SetSettingsReachesTheAutoInitWorkerAndEveryStateInIdOrder)
{
  auto settings = std::make_shared<HeadTrackerV4Settings>();
  // Clears the entry left by construction, so the single "settings" found below can come only from
  // setSettings.
  for (int id = 0; id < 5; ++id)
    state(id).calls.clear();
  tracker->setSettings(settings);
  EXPECT_EQ(tracker->settings(), settings);
  for (int id = 0; id < 5; ++id) {
    EXPECT_EQ(state(id).settingsSeen, settings);
    EXPECT_EQ(state(id).calls, std::vector<std::string>{"settings"});
  }
}

TEST_F(HeadTrackerV4Test, BrokenFramePreconditionsFailBeforeAnyStateRuns)
{
  struct Case
  {
    TrackerFrameLayout layout;
    const char* message;
  };
  const Case cases[] = {
      {{.timing = false}, "Precondition failure: eod->timingOutputData()"},
      {{.engineState = false}, "Precondition failure: eod->engineStateOutputData()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // With the calls cleared, an empty list afterwards proves that the state was not reached.
    state(0).calls.clear();
    // The pipe's own check refuses a frame without an engine state record before the
    // tracker sees it; processImage runs the per-frame step directly.
    const auto frame = trackerFrame(c.layout);
    const auto fatal = headtracking_test::fatalOf([&] {
      tracker->processImage(frame->videoFrame(0).sourceImage().sourceImage(), {}, frame->engineOutputData());
    });
    EXPECT_EQ(fatal.message, c.message);
    EXPECT_TRUE(state(0).calls.empty());
    // The checks come before the output records are made, so a refused frame is left without a
    // head record.
    EXPECT_FALSE(frame->engineOutputData()->headOutputData());
  }
}

TEST_F(HeadTrackerV4Test, TheFirstFrameInIdleMakesTheRecordsWithTheirDefaults)
{
  // No script is set and IDLE returns no result, so everything found in the records is what the
  // tracker fills in beforehand.
  const auto eod = run();
  const auto htsod = eod->engineStateOutputData()->headtrackerStateOutputData();
  ASSERT_TRUE(htsod);
  EXPECT_EQ(htsod->state(), 0);
  const auto hod = eod->headOutputData();
  ASSERT_TRUE(hod);
  EXPECT_FALSE(hod->trackState());
  EXPECT_EQ(hod->pos(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(hod->headConfidence(), 0.0);
  const auto fod = eod->faceOutputData();
  ASSERT_TRUE(fod);
  EXPECT_TRUE(fod->landmarks().empty());
  // The face id carries the serial of the head model, which is -1 while there is none.
  EXPECT_EQ(fod->faceId(), -1);
}

TEST_F(HeadTrackerV4Test, EveryFrameAppliesTheWorkerSettings)
{
  const auto settings = tracker->settings();
  // The settings are changed behind the tracker's back, with no call to it. They take effect
  // because the next frame reads them again.
  settings->blockOnWorkerThread().set(true);
  settings->workerThreadPriority().set(5);
  settings->autoSaveHeadModel().set(true);
  run();
  EXPECT_TRUE(settings->rdHeadTrackerSettings()->blockOnWorkerThread().value());
  EXPECT_EQ(tracker->autoInitThread()->workerPriority(), 5);
  EXPECT_EQ(tracker->headModelBuilderThread()->workerPriority(), 5);
  EXPECT_TRUE(tracker->headModelBuilderThread()->saveHeadModelEnabled());
  // Switching back off shows that the values are passed on in both directions and do not stick
  // once they have been on.
  settings->blockOnWorkerThread().set(false);
  settings->autoSaveHeadModel().set(false);
  run();
  EXPECT_FALSE(settings->rdHeadTrackerSettings()->blockOnWorkerThread().value());
  EXPECT_FALSE(tracker->headModelBuilderThread()->saveHeadModelEnabled());
}

TEST_F(HeadTrackerV4Test, ResultsReachTheFrameAsTheSameHandlesAndAValidRecordIsPublished)
{
  const auto model = modelWithView();
  tracker->setHeadModel(model);
  toSearch();
  // The quaternion holds half the angle, so this is a turn of 0.2 radians about the y axis. With a
  // turn in the pose, the eye positions below depend on the rotation and not just on the
  // translation.
  const dEuclidean3D pose(ov::projgeom::RotationQuaternion<double>(std::cos(0.1), 0.0, std::sin(0.1), 0.0,
                                                                   ov::projgeom::normalizeComponents),
                          ov::vector::dVector3(0.05, -0.02, 0.7));
  // The record says state 4 although SEARCH, state 3, returns it. The published state is then
  // expected to be 4, which shows that it is taken from the record.
  const auto hd = trackData(4, true, 0.75, pose);
  auto result = resultWith(hd);
  const auto face = std::make_shared<ov::facesearch::FaceSearcherResult>();
  result->insert(face);
  state(3).scripts = {{.result = result}};

  std::vector<dEuclidean3D> sent;
  // Collects the poses sent by the signal. It holds a pointer to the vector, so the vector has to
  // outlive the connection.
  struct Receiver
  {
    std::vector<dEuclidean3D>* poses;
    void onPose(dEuclidean3D p) { poses->push_back(p); }
  } receiver{&sent};
  ov::pattern::signalslot::Slot<void(dEuclidean3D)> slot(&receiver, &Receiver::onPose);
  // With a direct connection the receiver runs inside the send call, so the pose is already in the
  // vector when run returns.
  tracker->poseSignal.connect(slot, ov::pattern::signalslot::policy::DirectConnection());

  const auto item = trackerFrame();
  const auto eod = run(item);
  using FacePtr = std::shared_ptr<ov::facesearch::FaceSearcherResult>;
  using TrackPtr = std::shared_ptr<HeadTrackerData>;
  // Pointer equality is meant here: later users of the frame get the very objects the state
  // returned, not copies.
  EXPECT_EQ(item->extraData().get<FacePtr>(), face);
  EXPECT_EQ(item->extraData().get<TrackPtr>(), hd);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].translation(), pose.translation());

  EXPECT_EQ(eod->engineStateOutputData()->headtrackerStateOutputData()->state(), 4);
  const auto hod = eod->headOutputData();
  EXPECT_TRUE(hod->trackState());
  EXPECT_EQ(hod->headConfidence(), 0.75);
  EXPECT_NEAR(hod->pos()[0], 0.05, 1e-12);
  EXPECT_NEAR(hod->pos()[2], 0.7, 1e-12);
  const auto& p = model->referencePoints();
  // Pairs each eye with the two reference points of the model whose midpoint is its centre: 0 and
  // 1 for the right eye, 2 and 3 for the left.
  const struct
  {
    int eye;
    std::size_t a, b;
  } eyes[] = {{ov::eod::RIGHT_EYE, 0, 1}, {ov::eod::LEFT_EYE, 2, 3}};
  for (const auto& e : eyes) {
    const ov::vector::dVector3 expected = pose.transformPoint((p[e.a] + p[e.b]) * 0.5);
    const std::vector<double> got = hod->eyeballPos(e.eye);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[k], expected[k], 1e-12) << e.eye;
  }
  std::uint32_t count = 0;
  // The published confidence is also collected for the current model, so one valid frame gives a
  // mean of 0.75 from one sample.
  EXPECT_FLOAT_EQ(tracker->headModelConfidence(count), 0.75f);
  EXPECT_EQ(count, 1u);
}

TEST_F(HeadTrackerV4Test, AnInvalidRecordWritesOnlyTheTrackStateAndItsStateId)
{
  tracker->setHeadModel(modelWithView());
  toSearch();
  // The confidence of 0.9 is set on purpose. It must show up neither in the head record nor in the
  // mean kept for the model.
  state(3).scripts = {{.result = resultWith(trackData(3, false, 0.9))}};
  const auto eod = run();
  EXPECT_EQ(eod->engineStateOutputData()->headtrackerStateOutputData()->state(), 3);
  const auto hod = eod->headOutputData();
  EXPECT_FALSE(hod->trackState());
  EXPECT_EQ(hod->pos(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(hod->headConfidence(), 0.0);
  EXPECT_EQ(hod->eyeballPos(ov::eod::RIGHT_EYE), (std::vector<double>{0, 0, 0}));
  // Starts at 7 so that the 0 expected below must have been written by the call.
  std::uint32_t count = 7;
  EXPECT_EQ(tracker->headModelConfidence(count), 0.0f);
  EXPECT_EQ(count, 0u);
}

TEST_F(HeadTrackerV4Test, ConfidenceIsCollectedPerHeadModel)
{
  const auto tracked = modelWithView();
  tracker->setHeadModel(tracked);
  toSearch();
  // One script for each of the ten frames run below.
  for (int i = 0; i < 10; ++i)
    state(3).scripts.push_back({.result = resultWith(trackData(4, true, 0.5))});
  for (int i = 0; i < 10; ++i)
    run();
  std::uint32_t count = 0;
  EXPECT_FLOAT_EQ(tracker->headModelConfidence(count), 0.5f);
  EXPECT_EQ(count, 10u);
  // A model with another identifier starts with no samples, so both the mean and the count are 0.
  tracker->setHeadModel(modelWithView());
  EXPECT_EQ(tracker->headModelConfidence(count), 0.0f);
  EXPECT_EQ(count, 0u);
  // Going back to the first model finds its ten samples again: changing models puts a collection
  // aside and does not erase it.
  tracker->setHeadModel(tracked);
  EXPECT_FLOAT_EQ(tracker->headModelConfidence(count), 0.5f);
  EXPECT_EQ(count, 10u);
}

TEST_F(HeadTrackerV4Test, AConfidenceOutsideZeroToOneIsClampedWithOneWarningPerRun)
{
  tracker->setHeadModel(modelWithView());
  toSearch();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The values come out as 1.5 to 1, NaN to 0, 0.25 unchanged and -0.5 to 0. NaN needs care of its
  // own, because every ordering comparison with it is false and a plain clamp would let it
  // through.
  const double confidences[] = {1.5, nan, 0.25, -0.5};
  const double written[] = {1.0, 0.0, 0.25, 0.0};
  for (double c : confidences)
    state(3).scripts.push_back({.result = resultWith(trackData(4, true, c))});
  testing_support::LogCapture log;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto eod = run();
    EXPECT_TRUE(eod->headOutputData()->trackState());
    EXPECT_EQ(eod->headOutputData()->headConfidence(), written[i]);
  }
  int warnings = 0;
  // Each matching line adds 1. The first two frames form one run with a single warning, 0.25 ends
  // that run, and -0.5 starts the second, which makes two.
  for (const auto& line : log.lines())
    warnings += line.find("outside 0 to 1") != std::string::npos;
  EXPECT_EQ(warnings, 2);
}

TEST_F(HeadTrackerV4Test, FaceOutputIsGeneratedPerFrameOrOnceAfterAutoInit)
{
  struct Case
  {
    // The inputs of a case: the two switches for when to generate, whether auto-init has
    // completed, whether the record is valid, and the switch for textures.
    bool perFrame, onAutoInit, completed, valid, textures;
    bool generated, withTexture;
  };
  // Output is generated for a valid record if the per-frame switch is on, or if the auto-init
  // switch is on and auto-init has completed. Generated output has a texture if textures are on or
  // auto-init has completed. The third case shows the latter: its texture comes from the completed
  // mark, with both the texture and the auto-init switch off.
  const Case cases[] = {
      {true, true, false, true, false, true, false},   {true, true, false, false, false, false, false},
      {true, false, true, true, false, true, true},    {false, true, true, false, false, false, false},
      {false, true, true, true, false, true, true},    {false, false, true, true, false, false, false},
      {false, true, false, true, false, false, false}, {true, true, false, true, true, true, true},
      {true, false, false, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.perFrame << c.onAutoInit << c.completed << c.valid << c.textures);
    // A fresh tracker for each case, so that a completed mark left over from one case cannot
    // decide the next.
    make();
    const auto settings = tracker->settings();
    settings->emitFactOutputDataPerFrame().set(c.perFrame);
    settings->emitFactOutputDataOnAutoInit().set(c.onAutoInit);
    settings->emitFactOutputDataTextures().set(c.textures);
    tracker->setHeadModel(modelWithView());
    toSearch();
    if (c.completed)
      tracker->setAutoInitCompleted();
    // A frame without tracking data keeps the completed mark.
    run();
    EXPECT_EQ(tracker->autoInitCompleted(), c.completed);
    state(3).scripts = {{.result = resultWith(trackData(4, c.valid, 0.5, headtracker_testing::headAt(0, 0, 0.5)))}};
    const auto fod = run()->faceOutputData();
    EXPECT_EQ(!fod->landmarks().empty(), c.generated);
    EXPECT_EQ(fod->faceTextureOutputData() != nullptr, c.withTexture);
    // Generating the output uses the mark up, even when the per-frame switch was the reason. An
    // invalid record or a switched-off output leaves it set for a later frame.
    EXPECT_EQ(tracker->autoInitCompleted(), c.completed && !c.generated);
  }
}

TEST_F(HeadTrackerV4Test, ModeRequestsFollowTheModeTable)
{
  // Asking for the mode that is already current is accepted and does nothing: the one recorded
  // call is still the "settings" from construction.
  EXPECT_NO_THROW(tracker->setMode(0));
  EXPECT_TRUE(state(0).calls.size() == 1);
  tracker->setMode(2);
  EXPECT_EQ(state(2).calls.back(), "enter");
  ASSERT_EQ(state(2).entered.size(), 1u);
  // A requested mode change has no result of a previous state to pass on, so the new state is
  // entered with an empty one.
  EXPECT_FALSE(state(2).entered[0]);
  EXPECT_EQ(state(0).calls.back(), "exit");
  EXPECT_EQ(internalMessage([&] { tracker->setMode(3); }),
            "An internal error has occured: Illegal mode transition: From mode: 2 to mode: 3");
  EXPECT_EQ(internalMessage([&] { tracker->setMode(4); }),
            "An internal error has occured: Illegal mode transition: From mode: 2 to mode: 4");
  // There are five modes, 0 to 4. An id beyond them is refused by the mode table itself, before
  // the question of a legal transition comes up.
  EXPECT_EQ(internalMessage([&] { tracker->setMode(5); }), "modes: An internal error has occured: Invalid ID");
  EXPECT_EQ(tracker->currentStateId(), 2);
  // The refused requests must not have left the state: an "exit" recorded here would mean that it
  // was called before the check.
  EXPECT_EQ(state(2).calls.back(), "enter");
  // The state itself may move on to SEARCH, and it hands its result on.
  const auto result = resultWith(trackData(2, false));
  state(2).scripts = {{.nextId = 3, .result = result}};
  run();
  EXPECT_EQ(tracker->currentStateId(), 3);
  ASSERT_EQ(state(3).entered.size(), 1u);
  EXPECT_EQ(state(3).entered[0], result);
  // From every state but TRACK, TRACK cannot be requested.
  for (int from : {0, 1, 3}) {
    SCOPED_TRACE(from);
    tracker->setMode(from);
    EXPECT_NE(internalMessage([&] { tracker->setMode(4); }), "");
  }
  toTrack();
  // TRACK may be requested once it is current, and the state is not left for it.
  EXPECT_NO_THROW(tracker->setMode(4));
  EXPECT_EQ(state(4).calls.back(), "enter");
}

TEST_F(HeadTrackerV4Test, AStateNamingARefusedIdChangesNothing)
{
  // IDLE names TRACK, a transition that the table does not allow for it.
  state(0).scripts = {{.nextId = 4}};
  EXPECT_EQ(internalMessage([&] { run(); }),
            "An internal error has occured: Illegal internal state transition: From state: 0 to state: 4");
  EXPECT_EQ(tracker->currentStateId(), 0);
  // The state did run its frame, but no "exit" follows, so the check comes before either state is
  // told of the change.
  EXPECT_EQ(state(0).calls.back(), "frame");
  EXPECT_EQ(state(4).calls, std::vector<std::string>{"settings"});
  // An id outside the table fails in the mode table, as it does for setMode, and IDLE again stays
  // current.
  state(0).scripts = {{.nextId = 7}};
  EXPECT_EQ(internalMessage([&] { run(); }), "modes: An internal error has occured: Invalid ID");
  EXPECT_EQ(tracker->currentStateId(), 0);
}

TEST_F(HeadTrackerV4Test, ResetReplacesOtherStatesAndContinuesTrackingFromItsPose)
{
  // Holding the old handle keeps the old state alive, so its address cannot be used again and the
  // comparison below is meaningful.
  const auto old_search = tracker->state(3);
  tracker->resetState(3, factory);
  const auto fresh = tracker->state(3);
  EXPECT_NE(fresh, old_search);
  // A state that is not current is simply replaced. The new one is neither entered nor given the
  // settings by the reset.
  EXPECT_TRUE(dynamic_cast<ScriptedState&>(*fresh).calls.empty());

  // A current state other than TRACK cannot be reset. The call throws, and the state stays
  // entered.
  tracker->setMode(2);
  EXPECT_EQ(internalMessage([&] { tracker->resetState(2, factory); }),
            "An internal error has occured: Invalid state reset: \"Not yet implemented!\"");
  EXPECT_EQ(state(2).calls.back(), "enter");

  // The step through mode 1 is needed because SEARCH cannot be requested from mode 2, and toTrack
  // starts by requesting it.
  tracker->setMode(1);
  toTrack();
  const dEuclidean3D pose = headtracker_testing::headAt(0.1, 0.0, 0.8);
  // This is the pose that the running TRACK state reports, and the one the reset has to carry
  // over.
  state(4).pose = pose;
  auto& old_track = state(4);
  tracker->resetState(4, factory);
  EXPECT_EQ(old_track.calls.back(), "exit");
  EXPECT_EQ(tracker->currentStateId(), 4);
  ScriptedState& track = state(4);
  EXPECT_NE(&track, &old_track);
  // Unlike a state that is not current, the new TRACK state is entered at once, so that tracking
  // can go on with the next frame.
  ASSERT_EQ(track.calls, std::vector<std::string>{"enter"});
  ASSERT_TRUE(track.entered[0]);
  // The container given to enter holds the pose under its own type, so the new state starts where
  // the old one was and needs no new search.
  EXPECT_EQ(track.entered[0]->get<dEuclidean3D>().translation(), pose.translation());
}

TEST_F(HeadTrackerV4Test, HeadModelsRaiseTheSerialOnlyForAnotherIdentifier)
{
  int changes = 0;
  // Counts the signals of the tracker. The direct connection makes each one count before the call
  // that caused it returns.
  struct Counter
  {
    int* n;
    void on() { ++*n; }
  } counter{&changes};
  ov::pattern::signalslot::Slot<void()> slot(&counter, &Counter::on);
  tracker->headModelChangedSignal.connect(slot, ov::pattern::signalslot::policy::DirectConnection());

  const auto fatal = headtracking_test::fatalOf([&] { tracker->setHeadModel({}); });
  EXPECT_EQ(fatal.message, "Precondition failure: head_model");
  // The missing model is refused before the signal goes out.
  EXPECT_EQ(changes, 0);

  const auto model = modelWithView();
  tracker->setHeadModel(model);
  EXPECT_EQ(tracker->headModelSerial(), 0);
  tracker->setHeadModel(model);
  EXPECT_EQ(tracker->headModelSerial(), 0);
  // Setting the same model again still sends the signal, although the serial stays at 0.
  EXPECT_EQ(changes, 2);
  // A change inside the current model is passed on through the tracker's own signal.
  model->changedSignal().send();
  EXPECT_EQ(changes, 3);
  const auto other = modelWithView();
  tracker->setHeadModel(other);
  EXPECT_EQ(tracker->headModelSerial(), 1);
  EXPECT_EQ(changes, 4);
  // The model replaced no longer speaks for the tracker.
  model->changedSignal().send();
  EXPECT_EQ(changes, 4);
  // The serial rose from 0 to 1 with the second model, and the frame's face id follows it.
  EXPECT_EQ(run()->faceOutputData()->faceId(), 1);
}

TEST_F(HeadTrackerV4Test, TheBrightnessMeasureReportsTheCurrentState)
{
  EXPECT_EQ(tracker->maxBrightness(0), 255.0f);
  EXPECT_EQ(tracker->minBrightness(0), 0.0f);
  pipe.setEndPointRate(42.0f);
  EXPECT_EQ(tracker->measureRate(), 42.0f);
  // IDLE is made to measure although it would not do so by itself, which separates having a value
  // from having a valid one.
  state(0).scripts = {{.measureBrightness = true}};
  run({.grey = 60});
  // The measured value is handed out, but it is not marked valid while IDLE is the current state.
  EXPECT_FALSE(tracker->brightness(0).valid);
  EXPECT_EQ(tracker->brightness(0).brightness, 60.0f);

  tracker->setMode(1);
  state(1).scripts = {{.measureBrightness = true}};
  run({.grey = 90});
  EXPECT_TRUE(tracker->brightness(0).valid);
  EXPECT_FLOAT_EQ(tracker->brightness(0).brightness, 90.0f);
  // The secondary value is the target brightness of the state. Camera 1 was not in the frame, so
  // its entry is still 0.
  EXPECT_FLOAT_EQ(tracker->secondaryValue(0), 127.5f);
  EXPECT_EQ(tracker->secondaryValue(1), 0.0f);
  // There are entries for two cameras, so index 2 is out of range and throws.
  EXPECT_THROW(tracker->brightness(2), std::out_of_range);
  // Switching the tracker off is enough to make the measure invalid, with no frame or mode change
  // in between.
  tracker->active().set(false);
  EXPECT_FALSE(tracker->brightness(0).valid);
}

TEST_F(HeadTrackerV4Test, TheLastImageIsHeldOnlyWhenAsked)
{
  // A weak pointer watches the image without keeping it alive, so expired tells whether anyone
  // else still holds it.
  std::weak_ptr<const ov::image::ImageBase> seen;
  {
    const auto item = trackerFrame();
    seen = item->videoFrame(0).sourceImage().sourceImage();
    run(item);
    // As the pipe's end does; the state's frame handle stays until the next frame.
    item->releaseVideoFrames();
  }
  EXPECT_TRUE(seen.expired());
  // With the setting off the tracker has nothing to hand out, so the pointer is empty.
  EXPECT_FALSE(tracker->currentTrackingImage());

  tracker->settings()->storeCurrentTrackingData().set(true);
  {
    const auto item = trackerFrame();
    // Watches the image of the second frame from here on. This time the tracker has to be the one
    // that keeps it alive after the item is gone.
    seen = item->videoFrame(0).sourceImage().sourceImage();
    run(item);
    item->releaseVideoFrames();
  }
  EXPECT_FALSE(seen.expired());
  EXPECT_EQ(tracker->currentTrackingImage(), seen.lock());
}

TEST_F(HeadTrackerV4Test, ProcessImageCountsItsFramesAt60Hz)
{
  std::vector<std::pair<int, float>> seen;
  // Runs while the state handles its frame, which is where the number and rate given to the states
  // can be read.
  state(0).onFrame = [&](ScriptedState& s) {
    seen.emplace_back(s.frame()->frameNumber, s.frame()->cameraFrameRate);
  };
  const auto image = headtracker_testing::trackerImage({});
  for (int i = 0; i < 3; ++i) {
    // Only the output records of this frame are used. The image is passed in separately and is the
    // same one each time.
    const auto eod = trackerFrame()->engineOutputData();
    // The time stamps are a whole second apart, yet the states see 60 Hz: the rate on this path is
    // fixed and not worked out from the times.
    tracker->processImage(image, ov::timer::PreciseTimeValue(2.0 + i), eod);
    EXPECT_EQ(eod->engineStateOutputData()->headtrackerStateOutputData()->state(), 0);
  }
  EXPECT_EQ(tracker->frameCounter(), 3);
  // The numbers begin at 0, so the counter of 3 above is the number that the next frame would get.
  EXPECT_EQ(seen, (std::vector<std::pair<int, float>>{{0, 60.0f}, {1, 60.0f}, {2, 60.0f}}));
}

TEST_F(HeadTrackerV4Test, ControlCallsFromAnotherThreadWhileFramesRun)
{
  tracker->setMode(1);
  // Measuring in each frame of mode 1 writes the brightness values that the other thread reads
  // through brightness and secondaryValue.
  state(1).onFrame = [](ScriptedState& s) { s.applyDefaultBrightnessControl(*s.frame()); };
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread control([&] {
    const auto model = modelWithView();
    // Goes back and forth between modes 3 and 1, both of which may be requested from the other,
    // and reads the tracker's values in between.
    while (!done.load()) {
      tracker->setMode(3);
      tracker->setMode(1);
      tracker->setHeadModel(model);
      (void)tracker->brightness(0);
      (void)tracker->secondaryValue(0);
      std::uint32_t count = 0;
      (void)tracker->headModelConfidence(count);
      ++rounds;
    }
  });
  int ran = 0;
  // Runs at least 60 frames, and more until the other thread has made 20 rounds. Without the
  // second condition the frames could be over before that thread had really started.
  for (; ran < 60 || rounds.load() < 20; ++ran)
    run({.cols = 160, .rows = 120});
  done = true;
  // The lists of calls are read without a lock below, so the other thread must have ended first.
  control.join();
  // Mode 1 was current before the thread started, so each frame must have gone to state 1 or state
  // 3. The sum equals ran only if no frame was lost or handled twice during a mode change.
  int frames = 0;
  for (int id : {1, 3})
    frames += static_cast<int>(std::count(state(id).calls.begin(), state(id).calls.end(), "frame"));
  EXPECT_EQ(frames, ran);
  // The same model was set in each round, so the serial stays at the 0 it got the first time.
  EXPECT_EQ(tracker->headModelSerial(), 0);
}

} // namespace head_tracker_v4_test
