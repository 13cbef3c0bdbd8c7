// The head tracking engine's run states over the image-push camera (with its null camera
// controller) and the pipe's scripted camera: initialisation, tracking on and off, raw
// recording, pause, reset, the platform check, the queued slots and the output.

#include "posekit/engines/tests/engine/EngineTesting.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/engines/EODListener.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineOverlayProcessor.h"
#include "posekit/engines/HeadPosePredictor.h"
#include "posekit/engines/NetworkLogger.h"
#include "posekit/engines/OverlayPerformanceProcessor.h"
#include "posekit/facetrackers/EyeClosureProcessor.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/headtracker/CyclicAutoInitProcessorV2.h"
#include "posekit/headtracker/HeadPoseLowPassFilterProcessor.h"
#include "posekit/headtracker/HeadPoseMedianFilterProcessor.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/videopipe/VideoPipe.h"
#include "posekit/videopipe/recording/SequenceRecorderProcessor.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

namespace engine_test {

// The limit counts sleeps of one millisecond, not time on a clock. The default of 5000 therefore
// waits at least five seconds, plus whatever the sleeps overrun and the condition itself takes.
bool eventually(const std::function<bool()>& condition, int timeout_ms)
{
  for (int waited = 0; waited < timeout_ms; ++waited) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One more look after the last sleep, and the only one when timeout_ms is zero or less.
  return condition();
}

} // namespace engine_test

namespace head_tracker_engine_lifecycle_test {

using namespace engine_test;
using ov::engine::HeadTrackerEngineV2;
namespace ss = ov::pattern::signalslot;
namespace code = ov::engine::code;

/// Counts a notify signal's sends and the threads they came on.
class Counter
{
public:
  // A directly connected slot runs on the sender's thread, so the lock keeps the count and the
  // list of threads in step for the test thread that reads them.
  void onSignal()
  {
    std::lock_guard<std::mutex> guard(_mutex);
    ++_count;
    _threads.push_back(std::this_thread::get_id());
  }
  int count() const
  {
    std::lock_guard<std::mutex> guard(_mutex);
    return _count;
  }
  // Before the first signal this is the default id, which equals no running thread's. A check that
  // the signal came on another thread would then pass for nothing, so wait for the count first.
  std::thread::id lastThread() const
  {
    std::lock_guard<std::mutex> guard(_mutex);
    return _threads.empty() ? std::thread::id() : _threads.back();
  }
  // The slot is bound to this object. A test whose counter goes out of scope before its engine
  // disconnects the slot first.
  ss::Slot<void()> slot{this, &Counter::onSignal};

private:
  mutable std::mutex _mutex;
  int _count = 0;
  std::vector<std::thread::id> _threads;
};

/// Counts the output records that reach a client slot.
class OutputCounter
{
public:
  void onOutput(const ov::engine::EngineInterface::EODAndImage& eod)
  {
    // A delivery without a record is not counted.
    if (eod.outputData)
      ++count;
  }
  // Atomic because the slot runs on the thread that sends the output while the test thread reads
  // the count.
  std::atomic<int> count{0};
  ov::engine::EngineInterface::OutputDataSlot slot{this, &OutputCounter::onOutput};
};

/// An engine over an image-push camera, its processor checked as a two-core one with SSE2.
struct EngineSetup
{
  // Declared first, so HOME points at the temporary folder and the documents are cleared before
  // the camera and the engine are made.
  TemporaryHome home;
  std::shared_ptr<CameraPack::ImagePushCamera> camera = pushCamera();
  std::shared_ptr<HeadTrackerEngineV2> engine = makeEngine(camera);

  // Static, so a test can make an engine on another camera, or a second one, without a whole
  // setup.
  static std::shared_ptr<HeadTrackerEngineV2> makeEngine(const std::shared_ptr<CameraPack::Camera>& camera,
                                                         bool show_display = false)
  {
    return newEngine(camera, show_display);
  }
};

TEST(HeadTrackerEngineLifecycle, InitOnAnImagePushCameraRunsTheCameraAndThePipeOnce)
{
  EngineSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  EXPECT_EQ(engine.type(), 1);
  // State 1 is that of a new engine, and reset() leads back to it.
  EXPECT_EQ(engine.state(), 1);
  EXPECT_FALSE(engine.isValid());
  EXPECT_FALSE(engine.videoPipe());

  engine.init();
  EXPECT_EQ(engine.state(), 2);
  EXPECT_TRUE(setup.camera->running());
  ASSERT_TRUE(engine.videoPipe());
  EXPECT_TRUE(engine.videoPipe()->running());
  EXPECT_EQ(engine.camera(), setup.camera);

  std::string message;
  // A second init() raises an error but leaves the engine running as it was, in state 2.
  EXPECT_EQ(codeOf([&] { engine.init(); }, message), code::kInvalidState);
  EXPECT_EQ(message, "Already initialized");
  EXPECT_EQ(engine.state(), 2);
}

TEST(HeadTrackerEngineLifecycle, StartAndStopSwitchTrackingWithOneSignalAndLogLineEach)
{
  EngineSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  engine.init();
  Counter started;
  Counter stopped;
  // Direct connections count within the call that sends, so the checks after start() and stop()
  // need no wait.
  engine.trackingStartedSignal().connect(started.slot, ss::policy::DirectConnection());
  engine.trackingStoppedSignal().connect(stopped.slot, ss::policy::DirectConnection());

  {
    // Each capture lives in a block of its own, so it holds the lines of one call only.
    const testing_support::LogCapture log;
    engine.start();
    EXPECT_EQ(messagesWith(log, "head-tracker"), std::vector<std::string>{"Starting head-tracker"});
  }
  EXPECT_EQ(started.count(), 1);
  EXPECT_EQ(engine.state(), 4);
  EXPECT_TRUE(engine.engineControls().tracking().value());
  {
    const testing_support::LogCapture log;
    // Tracking is already on, so a second start() must do nothing: no log line, and the count of
    // starts stays at one.
    engine.start();
    EXPECT_TRUE(messagesWith(log, "head-tracker").empty());
  }
  EXPECT_EQ(started.count(), 1);

  {
    const testing_support::LogCapture log;
    engine.stop();
    EXPECT_EQ(messagesWith(log, "head-tracker"), std::vector<std::string>{"Stopping head-tracker"});
  }
  EXPECT_EQ(stopped.count(), 1);
  EXPECT_EQ(engine.state(), 2);
  // stop() ends the tracking only; the camera keeps running and the engine is idle.
  EXPECT_TRUE(setup.camera->running());
  EXPECT_FALSE(engine.engineControls().tracking().value());
  engine.trackingStartedSignal().disconnect(started.slot);
  engine.trackingStoppedSignal().disconnect(stopped.slot);
}

TEST(HeadTrackerEngineLifecycle, GuardedOperationsOfANewEngineAreInvalidStates)
{
  EngineSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  // Each operation is refused with the same code and text and leaves state 1. Raw recording raises
  // here too, whereas on an initialised engine a recording that cannot start only returns false.
  for (const auto& [name, operation] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"start", [&] { engine.start(); }},
           {"stop", [&] { engine.stop(); }},
           {"raw recording", [&] { engine.enterRawRecordingState(); }},
           {"pause", [&] { engine.pause(true); }}}) {
    SCOPED_TRACE(name);
    std::string message;
    EXPECT_EQ(codeOf(operation, message), code::kInvalidState);
    EXPECT_EQ(message, "Invalid engine state");
    EXPECT_EQ(engine.state(), 1);
  }
}

/// Pushes frames until the pipe knows its frame rate (the recorder needs it).
void runUntilTheRateIsKnown(HeadTrackerEngineV2& engine, CameraPack::ImagePushCamera& camera)
{
  // At most 300 frames, some 5 ms apart, so it gives up after roughly a second and a half or more.
  // It ends early at the first rate above zero.
  for (int n = 0; n < 300 && !(engine.videoPipe()->endPointRate() > 0.0f); ++n) {
    pushFrame(camera, n);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A failed assertion here ends only this helper; the calling test records the failure and
  // carries on.
  ASSERT_GT(engine.videoPipe()->endPointRate(), 0.0f);
}

/// Whether each processor that raw recording quietens is active, in the engine's order.
std::vector<bool> quietenedActivity(HeadTrackerEngineV2& engine)
{
  // The callers rely on the positions: 4 is the eye closure processor and 7 the cyclic
  // auto-initialisation. A change to this list means changing those numbers and the length of 11
  // in the tests. The processors exist only after init().
  return {engine.headTracker()->active().value(),        engine.engineOverlayProcessor()->active().value(),
          engine.mouthProcessor()->active().value(),     engine.eyebrowProcessor()->active().value(),
          engine.eyeClosureProcessor()->active().value(), engine.lowPassFilter()->active().value(),
          engine.medianFilter()->active().value(),       engine.cyclicAutoInitProcessor()->active().value(),
          engine.headPosePredictor()->active().value(),  engine.eodListener()->active().value(),
          engine.networkLogger()->active().value()};
}

TEST(HeadTrackerEngineLifecycle, RawRecordingStopsTrackingQuietensTheProcessorsAndStopReturnsToIdle)
{
  EngineSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  // With this setting on, the eye closure processor is expected to be active again after the
  // recording; left off, entry 4 would be false.
  engine.engineControls().trackEyeClosure().set(true);
  engine.init();
  // The pipe's threads set their processors up once they run.
  ASSERT_TRUE(eventually([&] { return engine.headTracker()->active().value(); }));
  runUntilTheRateIsKnown(engine, *setup.camera);
  engine.start();
  Counter stopped;
  engine.trackingStoppedSignal().connect(stopped.slot, ss::policy::DirectConnection());

  ASSERT_TRUE(engine.enterRawRecordingState());
  // Tracking was on, so entering raw recording sends one stop signal, as stop() would.
  EXPECT_EQ(stopped.count(), 1);
  EXPECT_EQ(engine.state(), 3);
  EXPECT_EQ(quietenedActivity(engine), std::vector<bool>(11, false));
  EXPECT_TRUE(engine.sequenceRecorderProcessor()->isRecording());
  const QString file = engine.lastRecordingFileName();
  const QString folder = TemporaryHome::documents() + QStringLiteral("/Tavimor/Recordings/");
  EXPECT_TRUE(file.startsWith(folder + QStringLiteral("raw_"))) << file.toStdString();
  EXPECT_TRUE(file.endsWith(QStringLiteral(".wmv"))) << file.toStdString();
  // Asking again while recording succeeds without changing the state.
  EXPECT_TRUE(engine.enterRawRecordingState()) << "raw recording is kept";
  EXPECT_EQ(engine.state(), 3);

  for (int n = 0; n < 5; ++n)
    pushFrame(*setup.camera, n);
  engine.stop();
  // From raw recording, stop() leads to idle and not back to the tracking that was on before it.
  EXPECT_EQ(engine.state(), 2);
  EXPECT_TRUE(engine.sequenceRecorderProcessor()->isIdle());
  std::vector<bool> active(11, true);
  // The cyclic auto-initialisation comes back only if its own setting is on, so the expected value
  // is read from that setting and not assumed.
  active[7] = engine.engineControls().autoRestartTracking().value();
  EXPECT_EQ(quietenedActivity(engine), active);
  EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
  engine.trackingStoppedSignal().disconnect(stopped.slot);
}

TEST(HeadTrackerEngineLifecycle, ARecordingThatCannotStartLeavesIdleWithTheProcessorsActive)
{
  // The two rounds fail in different places, the recorder and the file system, and must leave the
  // engine in the same condition.
  for (const bool busy : {true, false}) {
    SCOPED_TRACE(busy ? "recorder busy" : "folder cannot be made");
    EngineSetup setup;
    HeadTrackerEngineV2& engine = *setup.engine;
    engine.init();
    ASSERT_TRUE(eventually([&] { return engine.headTracker()->active().value(); }));
    runUntilTheRateIsKnown(engine, *setup.camera);
    QStringList files;
    if (busy) {
      QDir(TemporaryHome::documents()).mkpath(QStringLiteral("Tavimor/Recordings"));
      // The test starts a recording on the recorder directly, behind the engine's back, so the
      // recorder is taken when the engine asks for it. The test asserts a result other than 0 to
      // be sure that it began.
      ASSERT_NE(engine.sequenceRecorderProcessor()->startRecording(
                    TemporaryHome::documents() + QStringLiteral("/Tavimor/Recordings/other"), files, -1, false,
                    false, false),
                0);
    } else {
      // A plain file now stands where the Tavimor folder should go, so no Recordings folder can be
      // made beneath it. The constructor of the next TemporaryHome removes it.
      std::ofstream((TemporaryHome::documents() + QStringLiteral("/Tavimor")).toStdString()) << "in the way";
    }
    EXPECT_FALSE(engine.enterRawRecordingState());
    EXPECT_EQ(engine.state(), 2);
    std::vector<bool> active(11, true);
    active[4] = false; // "Track Eye Closure" is off
    // After the failed attempt the processors must be as active as they were, or the engine would
    // look idle while producing nothing.
    EXPECT_EQ(quietenedActivity(engine), active);
    // This recording was begun by the test and not by the engine, so the test ends it.
    if (busy)
      engine.sequenceRecorderProcessor()->stopRecording(10000);
  }
}

TEST(HeadTrackerEngineLifecycle, PauseStopsAndRestartsTheCameraAndKeepsTheState)
{
  EngineSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  engine.init();
  engine.start();
  // Pausing is not a state of its own: the camera stops while the engine stays in state 4, and
  // unpausing starts the camera again.
  engine.pause(true);
  EXPECT_FALSE(setup.camera->running());
  EXPECT_EQ(engine.state(), 4);
  engine.pause(false);
  EXPECT_TRUE(setup.camera->running());
  EXPECT_EQ(engine.state(), 4);
}

TEST(HeadTrackerEngineLifecycle, ResetKeepsTheClientsCameraAndWarnsOfTheClientSlotsItDisconnected)
{
  EngineSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  engine.init();
  OutputCounter client;
  OutputCounter second_client;
  engine.outputDataSignal().connect(client.slot, ss::policy::DirectConnection());
  // The second client makes the number in the warning 2, which shows that slots are counted and
  // not merely noticed.
  engine.outputDataSignal().connect(second_client.slot, ss::policy::DirectConnection());
  ASSERT_TRUE(pushFrame(*setup.camera, 0));
  // Output has reached the client before the reset, so its later silence cannot come from a
  // connection that never worked.
  ASSERT_TRUE(eventually([&] { return client.count > 0; }));

  {
    const testing_support::LogCapture log;
    engine.reset();
    EXPECT_EQ(messagesWith(log, "Engine reset disconnected 2 client slot(s)").size(), 1u);
  }
  EXPECT_EQ(engine.state(), 1);
  // The client supplied this camera, so the engine still holds it after the reset and can be
  // initialised on it again.
  EXPECT_EQ(engine.camera(), setup.camera);
  EXPECT_FALSE(engine.videoPipe());

  engine.init();
  const int before = client.count;
  for (int n = 1; n < 4; ++n)
    ASSERT_TRUE(pushFrame(*setup.camera, n));
  ov::engine::EngineInterface::EODAndImage out;
  // This shows that output does flow after the second init(), so an unchanged count means a
  // disconnected slot and not a lack of frames.
  ASSERT_TRUE(engine.waitNextOutputData(out, 5000));
  EXPECT_EQ(client.count, before) << "a slot connected before the reset gets nothing until connected again";

  const testing_support::LogCapture log;
  engine.reset();
  // No client has connected since the first reset, so the second one has nothing to warn of.
  EXPECT_TRUE(messagesWith(log, "Engine reset disconnected").empty()) << "no slot, no warning";
}

TEST(HeadTrackerEngineLifecycle, ShowDisplayAskedForOnAWorkerThreadIsRefusedWithAWarning)
{
  TemporaryHome home;
  std::shared_ptr<HeadTrackerEngineV2> engine;
  const testing_support::LogCapture log;
  // Only the construction happens on the worker thread; what counts is the thread the engine is
  // made on.
  std::thread worker([&] { engine = EngineSetup::makeEngine(pushCamera(), true); });
  worker.join();
  EXPECT_EQ(messagesWith(log, "Cannot show VideoDisplay"),
            std::vector<std::string>{
                "WARNING: Cannot show VideoDisplay because engine is not constructed from main-thread"});
  EXPECT_FALSE(engine->showsDisplay());
  // init() runs on the test's own thread, yet the display stays refused: the decision was made at
  // construction. The engine itself still initialises, just without the display's processors.
  engine->init();
  EXPECT_FALSE(engine->displayProcessorOwner());
  EXPECT_FALSE(engine->overlayPerformanceProcessor());
}

TEST(HeadTrackerEngineLifecycle, TheProcessorCheckRefusesAProcessorWithoutSse2AndWarnsOfASingleCore)
{
  EngineSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  // Four processors rule out the core count, so the missing SSE2 is the only reason to refuse.
  engine.setProcessorDescription(std::make_shared<ScriptedProcessor>(false, 4));
  std::string message;
  EXPECT_EQ(codeOf([&] { engine.init(); }, message), code::kCpuInadequate);
  EXPECT_EQ(message, "CPU Inadequate: requires SSE2 instructions");
  // The check comes before anything is built, so a refusal leaves no pipe and the engine still in
  // state 1.
  EXPECT_FALSE(engine.videoPipe());
  EXPECT_EQ(engine.state(), 1);

  // The same engine is used again: a refused init() can be repeated once the processor is
  // adequate. A single processor earns a warning and no error.
  engine.setProcessorDescription(std::make_shared<ScriptedProcessor>(true, 1));
  const testing_support::LogCapture log;
  engine.init();
  EXPECT_EQ(messagesWith(log, "CPU Probably"),
            std::vector<std::string>{"WARNING: CPU Probably Inadequate: recommended minimum of 2-cores"});
  EXPECT_EQ(engine.state(), 2);
}

TEST(HeadTrackerEngineLifecycle, TheCyclicTriggerRestartsAutoInitialisationOnlyWhileTrackingIsOn)
{
  EngineSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  engine.init();
  Counter started;
  engine.trackingStartedSignal().connect(started.slot, ss::policy::DirectConnection());

  // Tracking off: the trigger changes nothing.
  engine.cyclicAutoInitProcessor()->autoInitTriggeredSignal().send();
  // That nothing happens cannot be waited for as a condition, so the test sleeps. The signal
  // passes the FIFO thread first, and waiting for the engine's work means something only after
  // that.
  std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the FIFO thread's turn
  engine.waitForSignalledWork();
  EXPECT_EQ(started.count(), 0);
  EXPECT_EQ(engine.state(), 2);

  // Tracking on, the head tracker fallen back to brightness control: restarted.
  engine.start();
  // The first start is counted at once; the restart below has to bring the count to exactly two.
  ASSERT_EQ(started.count(), 1);
  engine.headTracker()->setMode(1);
  engine.cyclicAutoInitProcessor()->autoInitTriggeredSignal().send();
  ASSERT_TRUE(eventually([&] { return started.count() == 2; }));
  EXPECT_NE(started.lastThread(), std::this_thread::get_id()) << "queued, then run on the engine's task thread";
  EXPECT_EQ(engine.state(), 4);
  engine.trackingStartedSignal().disconnect(started.slot);
}

TEST(HeadTrackerEngineLifecycle, TheHeadTrackersAutoInitCompletionComesOutAsTheEnginesOnTheFifoThread)
{
  EngineSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  engine.init();
  Counter complete;
  engine.autoInitCompleteSignal().connect(complete.slot, ss::policy::DirectConnection());
  // The test sends the signal in the head tracker's place, so no real initialisation has to
  // succeed.
  engine.headTracker()->autoInitCompleteSignal().send();
  // The wait comes before the thread check, as an empty counter has no thread to compare.
  ASSERT_TRUE(eventually([&] { return complete.count() == 1; }));
  EXPECT_NE(complete.lastThread(), std::this_thread::get_id());
  engine.autoInitCompleteSignal().disconnect(complete.slot);
}

TEST(HeadTrackerEngineLifecycle, TheLatestOutputIsThePredictorsWhilePredictingAndTheListenersOtherwise)
{
  EngineSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  EXPECT_FALSE(engine.latestOutputData());
  engine.init();
  EXPECT_FALSE(engine.headPosePredictor()->dataPrediction().value());
  for (int n = 0; n < 3; ++n)
    ASSERT_TRUE(pushFrame(*setup.camera, n));
  // All three through: no frame comes in between the two reads.
  ASSERT_TRUE(eventually([&] {
    // There may be no record yet, so it is tested before its number is read. The frames are
    // numbered 0 to 2, and number 2 is therefore the last.
    const auto record = engine.eodListener()->latest();
    return record && record->frameNumber() == 2;
  }));
  const std::shared_ptr<ov::eod::EngineOutputData> latest = engine.eodListener()->latest();
  // Pointers are compared: without prediction the engine hands out the listener's very record, not
  // an equal one.
  EXPECT_EQ(engine.latestOutputData(), latest);

  // The predictor makes a record for the moment of each query.
  engine.headPosePredictor()->dataPrediction().set(true);
  EXPECT_NE(engine.latestOutputData(), latest);
}

TEST(HeadTrackerEngineLifecycle, TrackingKnowledgeIsTheHeadTrackersHeadModelBothWays)
{
  EngineSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  const auto model = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
  EXPECT_FALSE(engine.trackingKnowledge());
  engine.setTrackingKnowledge(model); // no head tracker: nothing
  EXPECT_FALSE(engine.trackingKnowledge());
  engine.init();
  engine.setTrackingKnowledge(model);
  // The same model object has to come back by both ways, from the head tracker and from the
  // engine.
  EXPECT_EQ(engine.headTracker()->headModel(), model);
  EXPECT_EQ(engine.trackingKnowledge(), model);

  // One engine's knowledge handed to another.
  auto other = EngineSetup::makeEngine(pushCamera());
  other->init();
  // Both engines now refer to one and the same model object.
  other->setTrackingKnowledge(engine.trackingKnowledge());
  EXPECT_EQ(other->trackingKnowledge(), model);
}

TEST(HeadTrackerEngineLifecycle, DestroyingAnEngineWhoseCameraWillNotStopWarnsAndThrowsNothing)
{
  TemporaryHome home;
  auto camera = std::make_shared<TypedCamera>();
  auto engine = EngineSetup::makeEngine(camera);
  engine->init();
  // Set only after init(), so the engine runs normally and the failure falls in its destruction.
  camera->setStopWorks(false);
  const testing_support::LogCapture log;
  // Letting go of the engine here runs its destructor inside the check. The camera's failure to
  // stop must end there as one log line, since an exception leaving a destructor would normally
  // end the program.
  EXPECT_NO_THROW(engine = nullptr);
  EXPECT_EQ(messagesWith(log, "caught in destructor").size(), 1u);
  // The test still holds the camera, so it is allowed to stop again before it is destroyed.
  camera->setStopWorks(true);
}

} // namespace head_tracker_engine_lifecycle_test
