// The engine base under a scripted engine whose hooks write down what they are asked,
// over the image-push camera (with its null camera controller) and the pipe's scripted
// camera.

#include "posekit/engines/detail/EngineBase.h"

#include "posekit/cameras/CameraDetectionResult.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/VideoFormat.h"
#include "posekit/engines/DisplayControls.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineError.h"
#include "posekit/engines/detail/EngineTaskThread.h"
#include "posekit/engines/tests/support/EngineTestCameras.h"
#include "posekit/foundation/Lock.h"
#include "posekit/facedetection/RangeBounds.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/LensParameters.h"
#include "posekit/videodisplay/VideoDisplay.h"
#include "posekit/videopipe/DisplayProcessor.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/recording/SequenceRecorderProcessor.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace engine_base_test {

using ov::engine::EngineError;
using ov::engine::detail::EngineBase;
using ov::image::coords::LensParameters;

using engines_test::fieldOfViewLens;
using engines_test::kFormat;
using engines_test::pushCamera;

// Tests the engine base through a scripted engine whose overridden hooks write their names to one
// list of calls. A test sets the run state directly, performs an operation of the base and
// compares that list, the resulting state and any EngineError with what it expects. Camera signals
// are handled through the engine's task thread, so tests that change the camera drain it before
// they read the results. The groups cover run states, tear-down errors, lens and tracking ranges,
// camera changes and the lifetime of displays.
class MovieCamera : public testing_support::ScriptedCamera
{
public:
  // The type name is all that differs from the scripted camera; the display test relies on it to
  // have the camera treated as a movie file.
  const std::string& typeName() const override { return CameraPack::FileCamera::kTypeName; }
};

// Stands in for a concrete engine. The using-declarations open the base's members to the tests,
// and the public fields below steer what the hooks answer.
class ScriptedEngine : public EngineBase
{
public:
  explicit ScriptedEngine(std::shared_ptr<CameraPack::Camera> camera) : EngineBase(std::move(camera)) {}
  ~ScriptedEngine() override
  {
    // The tasks stop before anything else goes, so no handler can run on a half-destroyed engine.
    // This has to happen here, because the overrides and the task thread are already gone when the
    // base's destructor runs.
    tasks.stop();
    disconnectCameraSignals();
  }

  using EngineBase::attachCamera;
  using EngineBase::changeCameraTo;
  using EngineBase::changeCameraToInfo;
  using EngineBase::changeState;
  using EngineBase::configureCameraImageRectification;
  using EngineBase::disconnectCameraSignals;
  using EngineBase::displayAlive;
  using EngineBase::displayControlsGuarded;
  using EngineBase::displays;
  using EngineBase::enterRawRecordingState;
  using EngineBase::hookCameraSignals;
  using EngineBase::idleDisplays;
  using EngineBase::mutex;
  using EngineBase::registerDisplayGuarded;
  using EngineBase::runDisplays;
  using EngineBase::runState;
  using EngineBase::setRunState;
  using EngineBase::startRawRecording;
  using EngineBase::unregisterDisplayGuarded;
  using EngineBase::updateDisplaysFrameRate;
  using EngineBase::updateTrackingRanges;

  std::shared_ptr<CameraPack::Camera> camera() { return cameraOwner(); }
  /// Waits until the camera handlers asked for so far have run.
  void waitForCameraHandlers() { tasks.drain(); }

  // Hook calls in order. Camera handlers add to it too, so call waitForCameraHandlers() before
  // reading it after a camera change.
  std::vector<std::string> calls;
  bool recordingStarts = true;
  bool initialisationFails = false;
  bool tracking = false;
  // Empty unless a test sets it, which gives an engine without a display processor.
  std::shared_ptr<VideoPipePack::DisplayProcessor> processor;
  // Not owned: the test keeps the recorder alive longer than the engine.
  VideoPipePack::SequenceRecorderProcessor* recorder = nullptr;
  /// The base's own recording step in place of the scripted one.
  bool baseRecording = false;
  // The last nearest and farthest depth the base passed to each of the two range hooks.
  std::pair<double, double> limits{0.0, 0.0};
  std::pair<double, double> defaults{0.0, 0.0};
  ov::engine::detail::EngineTaskThread tasks;

protected:
  void initializeNoReset() override
  {
    calls.push_back("initialize");
    createCamera();
    // Fails after the camera is made but before the run state is set, so the base is left with a
    // half-finished set-up to clear away.
    if (initialisationFails)
      throw EngineError("no pipe", ov::engine::code::kNotPossible, Debug::CodeLocation(__LINE__, __FILE__, "test"));
    setRunState(ov::engine::run_state::kInitialized);
  }
  void destroyPipe() override
  {
    calls.push_back("destroy");
    setRunState(ov::engine::run_state::kNotInitialized);
  }
  void setTracking(bool on) override { calls.push_back(on ? "tracking on" : "tracking off"); }
  bool trackingSetting() override { return tracking; }
  // Keeps the value, unlike setTracking(), which just notes the call. That lets a test see whether
  // the setting survives a rebuild.
  void setTrackingSetting(bool on) override
  {
    tracking = on;
    calls.push_back(on ? "setting on" : "setting off");
  }
  void setProcessorsActive(bool on) override { calls.push_back(on ? "active" : "inactive"); }
  VideoPipePack::SequenceRecorderProcessor* sequenceRecorder() override { return recorder; }
  std::shared_ptr<VideoPipePack::DisplayProcessor> displayProcessor() override { return processor; }
  void applyTrackingRangeLimits(double min_z, double max_z) override
  {
    limits = {min_z, max_z};
    calls.push_back("limits");
  }
  void applyDefaultTrackingRange(double min_z, double max_z) override
  {
    defaults = {min_z, max_z};
    calls.push_back("defaults");
  }
  void handleCameraExposureModeChanged() override { calls.push_back("exposure"); }
  void handleEndOfSequence() override { calls.push_back("end"); }
  bool realtimeTracking() override { return true; }
  ov::engine::detail::EngineTaskThread& taskThread() override { return tasks; }
  // Notes the attempt first and then either runs the base's real step or returns the scripted
  // outcome, so the list shows "record" in both cases.
  bool startRawRecording() override
  {
    calls.push_back("record");
    return baseRecording ? EngineBase::startRawRecording() : recordingStarts;
  }
};

// Runs the body and returns the code of the EngineError it throws, with its text in message.
// Without an error it returns 0 and leaves message alone; an exception of another type passes
// through and fails the test.
std::int32_t codeOf(const std::function<void()>& body, std::string& message)
{
  try {
    body();
  } catch (const EngineError& e) {
    message = e.message();
    return e.code();
  }
  return 0;
}

// -- Run states.

TEST(EngineBaseRunStates, MovesBetweenInitialisedAndRawRecordingQuietTheProcessorsAroundTheRecorder)
{
  struct Case
  {
    int from;
    int target;
    bool recordingStarts;
    bool reached;
    int after;
    std::vector<std::string> calls;
  };
  // States are 0 for not initialised, 1 for initialised and 2 for raw recording. In the row from 1
  // to 2 with a recorder that does not start, the processors are made inactive, the recording is
  // tried, the processors are made active again and the state stays 1. Moves to the state already
  // held call no hook.
  const std::vector<Case> cases = {
      {0, 1, true, true, 1, {}},
      {1, 1, true, true, 1, {}},
      {2, 2, true, true, 2, {}},
      {1, 2, true, true, 2, {"inactive", "record"}},
      {1, 2, false, false, 1, {"inactive", "record", "active"}},
      {2, 1, true, true, 1, {"active"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.target));
    ScriptedEngine engine(pushCamera());
    // Puts the engine into the state without any transition, so the list of calls is still empty
    // when changeState() begins.
    engine.setRunState(c.from);
    engine.recordingStarts = c.recordingStarts;
    EXPECT_EQ(engine.changeState(c.target), c.reached);
    EXPECT_EQ(engine.runState(), c.after);
    EXPECT_EQ(engine.calls, c.calls);
  }
}

TEST(EngineBaseRunStates, AnyOtherMoveAndRawRecordingFromANewEngineAreInvalidStates)
{
  for (const auto& [from, target] : std::vector<std::pair<int, int>>{{0, 2}, {1, 0}, {2, 0}}) {
    ScriptedEngine engine(pushCamera());
    engine.setRunState(from);
    std::string message;
    EXPECT_EQ(codeOf([&] { engine.changeState(target); }, message), ov::engine::code::kInvalidState);
    EXPECT_EQ(message, "Invalid engine state");
    EXPECT_EQ(engine.runState(), from);
  }
  // This engine is not given a run state at all before it is asked to record.
  ScriptedEngine engine(pushCamera());
  std::string message;
  EXPECT_EQ(codeOf([&] { engine.enterRawRecordingState(); }, message), ov::engine::code::kInvalidState);
  EXPECT_EQ(message, "Invalid engine state");
}

TEST(EngineBaseRunStates, RawRecordingStopsTrackingFirstAndIsKeptOnceReached)
{
  ScriptedEngine engine(pushCamera());
  engine.setRunState(1);
  EXPECT_TRUE(engine.enterRawRecordingState());
  EXPECT_TRUE(engine.enterRawRecordingState());
  EXPECT_EQ(engine.runState(), 2);
  // The first request gives "tracking off", "inactive" and "record". The second one stops tracking
  // again but finds state 2 already reached, so the recorder is not started twice.
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"tracking off", "inactive", "record", "tracking off"}));
}

TEST(EngineBaseRunStates, ARecordingWhoseFolderCannotBeMadeFailsWithTheProcessorsActiveAgain)
{
  // The documents folder of a temporary home, whose "Tavimor" is a file.
  QTemporaryDir home_dir;
  ASSERT_TRUE(home_dir.isValid());
  const std::string home = home_dir.path().toStdString();
  setenv("HOME", home.c_str(), 1);
  // Qt looks up the documents folder in the user's configuration on Linux, so that is moved along
  // with the home; otherwise a machine's own settings could point elsewhere.
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ASSERT_TRUE(QDir(home_dir.path()).mkpath(QStringLiteral("Documents")));
  // A regular file with the folder's name keeps any folder below it from being made.
  std::ofstream(home + "/Documents/Tavimor") << "in the way";
  const std::string base_name = EngineBase::rawRecordingBaseName().toStdString();
  const std::string expected_start = home + "/Documents/Tavimor/Recordings/raw_";
  // Makes sure the recording is aimed below the blocked name; otherwise the failure further down
  // could have another cause.
  ASSERT_EQ(base_name.substr(0, expected_start.size()), expected_start);
  // Searches the whole path, so the temporary folder's name must be free of colons and spaces as
  // well.
  EXPECT_EQ(base_name.find_first_of(": "), std::string::npos);

  testing_support::FakeVideoPipe pipe;
  VideoPipePack::SequenceRecorderProcessor recorder(pipe, 0);
  ScriptedEngine engine(pushCamera());
  engine.recorder = &recorder;
  // Uses the base's real recording step, since the failure to make the folder arises there and not
  // in the script.
  engine.baseRecording = true;
  engine.setRunState(1);
  EXPECT_FALSE(engine.changeState(2));
  EXPECT_EQ(engine.runState(), 1);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"inactive", "record", "active"}));
  EXPECT_TRUE(recorder.isIdle());
}

TEST(EngineBaseTearDown, EveryErrorOfATearDownIsLoggedAsItsKindOfWarningAndGoesNoFurther)
{
  const Debug::CodeLocation here(__LINE__, __FILE__, "test");
  struct Case
  {
    std::function<void()> raise;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {[&] { throw Debug::ProgramError("Error", "camera would not stop", here); },
       "WARNING: NonFatalProgramError caught in destructor: camera would not stop"},
      {[&] { throw Debug::FatalProgramError("Fatal Error", "Precondition failure: _camera", here); },
       "WARNING: FatalProgramError caught in destructor: Precondition failure: _camera"},
      {[] { throw std::runtime_error("out of memory"); },
       "WARNING: std::exception caught in destructor: out of memory"},
  };
  for (const Case& c : cases) {
    const testing_support::LogCapture log;
    // An error that escaped this call would end the test as a failure, so reaching the next line
    // already shows it was held back.
    EngineBase::tearDownQuietly(c.raise);
    // Compares the full list: one warning per error, with the error's text but without its title,
    // such as "Fatal Error".
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.warning});
  }
}

// -- Camera, lens and ranges.

TEST(EngineBaseCamera, RectificationIsOnExactlyWhenTheLensHasDistortionOrSkew)
{
  struct Case
  {
    const char* name;
    // A pointer to the setter that spoils the lens; null leaves the lens as the camera gave it.
    void (LensParameters::*set)(double);
    bool rectified;
  };
  for (const Case& c : std::vector<Case>{{"skew", &LensParameters::setSkew, true},
                                         {"k3", &LensParameters::setK3, true},
                                         {"none", nullptr, false}}) {
    SCOPED_TRACE(c.name);
    auto camera = pushCamera();
    // Starts from the opposite of the expected value, so the check cannot pass unless the engine
    // really sets it.
    camera->setRectifySourceImages(!c.rectified);
    LensParameters lens = camera->lensParams();
    if (c.set)
      (lens.*c.set)(0.01);
    camera->setLensParams(lens);
    ScriptedEngine engine(camera);
    engine.configureCameraImageRectification();
    EXPECT_EQ(camera->rectifySourceImages(), c.rectified);
  }
}

TEST(EngineBaseCamera, RangesOfA640PixelCameraAreTheFaceWidthDepthsWithinTheBoundsForEitherFocalSign)
{
  for (const double sign : {1.0, -1.0}) {
    LensParameters lens = fieldOfViewLens();
    // Mirrors the sign of both focal lengths; the ranges must come out the same as for the
    // positive reference lens below.
    lens.setFx(sign * lens.fx());
    lens.setFy(sign * lens.fy());
    lens.setK1(0.2); // left out, as the skew
    lens.setSkew(0.1);
    const auto ranges = EngineBase::trackingRanges(lens, 640, 480);
    ASSERT_TRUE(ranges.defaults && ranges.limits);
    const LensParameters reference = fieldOfViewLens();
    // For an image 640 pixels wide the default range runs from a face 320 pixels wide, half the
    // image, to one 40 pixels wide, a sixteenth. The wider face is the nearer one, so it gives the
    // lower bound.
    EXPECT_NEAR(ranges.defaults->first, ov::facesearch::lFaceWidthToZ(320, reference), 1e-9);
    EXPECT_NEAR(ranges.defaults->second, ov::facesearch::lFaceWidthToZ(40, reference), 1e-9);
    EXPECT_GT(ranges.defaults->first, 0.0);
    EXPECT_LT(ranges.defaults->first, ranges.defaults->second);
    EXPECT_GE(ranges.defaults->first, ranges.limits->first);
    EXPECT_LE(ranges.defaults->second, ranges.limits->second);
  }
}

TEST(EngineBaseCamera, AtLowResolutionTheLimitsHoldTheDefaultRangeAndAHeadAt0_8m)
{
  // 160 x 120, focal length the image width: a 0.105 m face fills the width at 0.105 m and is
  // 24 pixels wide at 0.70 m; the default range ends where a 0.0865 m face is 10 pixels wide,
  // at 1.384 m.
  const LensParameters lens(160.0, 160.0, 80.0, 60.0, 0.0, 0.0, 160, 120);
  const auto ranges = EngineBase::trackingRanges(lens, 160, 120);
  ASSERT_TRUE(ranges.defaults && ranges.limits);
  EXPECT_NEAR(ranges.defaults->second, 1.384, 1e-12);
  // Depth is face width times focal length over pixels: 0.105 * 160 / 24 gives 0.7 m, nearer than
  // the default end of 0.0865 * 160 / 10 = 1.384 m. The limit is therefore moved out to the
  // default end, and the two values are identical.
  EXPECT_EQ(ranges.limits->second, ranges.defaults->second);
  EXPECT_NEAR(ranges.limits->first, 0.105, 1e-12);
  EXPECT_GT(ranges.limits->second, 0.8);

  // With the far end set by the smallest detectable face, the limit stays at the 0.7 m of the
  // 24-pixel face, and the near limit does not change.
  const auto nearest_24_pixels =
      EngineBase::trackingRanges(lens, 160, 120, ov::facesearch::SearchFarEnd::smallest_detectable_face);
  ASSERT_TRUE(nearest_24_pixels.limits);
  EXPECT_NEAR(nearest_24_pixels.limits->second, 0.7, 1e-12);
  EXPECT_EQ(nearest_24_pixels.limits->first, ranges.limits->first);
}

TEST(EngineBaseCamera, TheCameraSignalsReachTheirHandlersUntilDisconnected)
{
  auto camera = pushCamera();
  ScriptedEngine engine(camera);
  videoLib::VideoDisplay window{true, 64, 48};
  engine.setRunState(1);
  // Gives the handler of a format change a display whose frame rate it can update.
  engine.registerDisplayGuarded(&window);
  engine.hookCameraSignals();

  LensParameters lens = camera->lensParams();
  lens.setSkew(0.01);
  camera->setLensParams(lens);
  engine.waitForCameraHandlers();
  EXPECT_TRUE(camera->rectifySourceImages());
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"limits"}));

  engine.calls.clear();
  // Same image size at another rate: the depth limits depend on lens and size, so no new ones are
  // applied.
  camera->setVideoFormat(CameraPack::VideoFormat(ov::image::GRAY_8U, 15.0, 640, 480));
  engine.waitForCameraHandlers();
  // The display's recorder takes the rate (it answers no query of it); the limits stay.
  EXPECT_TRUE(engine.calls.empty());

  const auto before = engine.limits;
  camera->setVideoFormat(CameraPack::VideoFormat(ov::image::GRAY_8U, 15.0, 320, 240));
  engine.waitForCameraHandlers();
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"limits"}));
  EXPECT_GT(engine.limits.first, before.first); // a face fills a smaller image farther away

  engine.calls.clear();
  engine.disconnectCameraSignals();
  camera->setVideoFormat(kFormat);
  camera->setLensParams(fieldOfViewLens());
  // Drains even though nothing should come, so that a handler still connected would have left its
  // mark in the list.
  engine.waitForCameraHandlers();
  EXPECT_TRUE(engine.calls.empty());
}

// A lens change sent on a camera thread while an engine operation holds the engine lock and
// disconnects the camera's signals. The send holds the signal's lock over its slots and the
// disconnection waits for that lock, so the engine's handler must not wait for the engine
// lock inside the send. A probe slot on the same signal holds the send until the engine
// operation is about to disconnect (the handler may come before or after the probe).
TEST(EngineBaseCamera, ALensChangeSentWhileAnEngineOperationDisconnectsTheSignalsEndsAndIsStillApplied)
{
  struct SendProbe
  {
    void onSent()
    {
      // A promise can be fulfilled once; a second send would otherwise throw from set_value().
      if (!reached) {
        reached = true;
        entered.set_value();
      }
      // Bounded, so the probe cannot itself hold the send for ever if the operation fails to
      // release it.
      release.wait_for(std::chrono::seconds(2));
    }
    bool reached = false;
    std::promise<void> entered;
    std::shared_future<void> release;
    ov::pattern::signalslot::Slot<void()> slot{this, &SendProbe::onSent};
  };
  // Owned by the threads too: a run that deadlocks leaves them behind.
  auto camera = pushCamera();
  auto engine = std::make_shared<ScriptedEngine>(camera);
  auto probe = std::make_shared<SendProbe>();
  engine->setRunState(1);
  engine->hookCameraSignals();
  // A direct connection runs the probe on the sending thread, inside the send, which is what keeps
  // the send open.
  camera->lensParamsChangedSignal().connect(probe->slot, ov::pattern::signalslot::policy::DirectConnection());
  std::promise<void> released;
  probe->release = released.get_future().share();
  std::future<void> entered = probe->entered.get_future();
  LensParameters lens = camera->lensParams();
  lens.setSkew(0.01);

  std::promise<void> finished;
  std::future<void> ended = finished.get_future();
  // The promises cannot be copied, so they are moved in, and the lambda is mutable so that it may
  // fulfil them. The reference to entered stays valid because the test either joins this thread or
  // ends the process.
  std::thread operation([=, &entered, released = std::move(released), finished = std::move(finished)]() mutable {
    std::thread sender;
    {
      ov::thread::Lock lock(engine->mutex());
      // Started while this thread holds the engine lock, so a handler that needs the lock cannot
      // finish during the send.
      sender = std::thread([=] { camera->setLensParams(lens); });
      entered.wait_for(std::chrono::seconds(2)); // not reached when the handler waits first
      // Lets the probe go just before the disconnection, which then has to wait for the rest of
      // the send.
      released.set_value();
      engine->disconnectCameraSignals();
    }
    // Joined after the lock is released, so that whatever still needs the engine lock can get it.
    sender.join();
    finished.set_value();
  });
  // The two waits above take at most 2 seconds each, so 10 seconds leave ample room before a
  // deadlock is assumed.
  if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "The camera's send and the engine operation wait for each other";
    // _Exit() does not flush the standard streams, so the failure message would be lost without
    // this.
    std::fflush(stdout);
    std::_Exit(1); // the two threads cannot be ended
  }
  operation.join();
  // The handler's work may still be queued when the send ends; draining makes sure the change has
  // been applied before it is checked.
  engine->waitForCameraHandlers();
  EXPECT_TRUE(camera->rectifySourceImages());
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"limits"}));
}

TEST(EngineBaseCamera, DefaultsAreAppliedOnlyWhenAsked)
{
  ScriptedEngine engine(pushCamera());
  engine.updateTrackingRanges(true);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"limits", "defaults"}));
  EXPECT_NEAR(engine.defaults.first, ov::facesearch::lFaceWidthToZ(320, fieldOfViewLens()), 1e-9);
}

// -- Camera changes.

TEST(EngineBaseCameraChange, AnEmptyOrRunningCameraIsRefusedAndTheEngineUnchanged)
{
  auto held = pushCamera();
  ScriptedEngine engine(held);
  engine.setRunState(1);
  auto running = pushCamera();
  // A camera that is already running is the second refused case; being refused, it stays the
  // test's own to stop.
  running->start();
  std::string message;
  EXPECT_EQ(codeOf([&] { engine.changeCameraTo(nullptr, false); }, message), ov::engine::code::kInvalidArgument);
  EXPECT_EQ(message, "src_camera cannot be NULL");
  EXPECT_EQ(codeOf([&] { engine.changeCameraTo(running, false); }, message), ov::engine::code::kInvalidArgument);
  EXPECT_EQ(message, "src_camera must not be running.");
  EXPECT_EQ(engine.camera(), held);
  EXPECT_EQ(engine.runState(), 1);
  // No "destroy" in the list: the argument is checked before the old pipe is touched.
  EXPECT_TRUE(engine.calls.empty());
  running->stop();
}

TEST(EngineBaseCameraChange, AChangeRebuildsOnTheNewCameraKeepingTrackingAndStartsItWhenAsked)
{
  ScriptedEngine engine(pushCamera());
  engine.setRunState(1);
  engine.tracking = true;
  auto next = pushCamera();
  engine.changeCameraTo(next, true);
  EXPECT_EQ(engine.camera(), next);
  EXPECT_EQ(engine.runState(), 1);
  // The scripted setTracking() starts nothing, so it is the base that set the new camera running.
  EXPECT_TRUE(next->running());
  // The rebuilt pipe gets its tracking setting back before tracking is switched on.
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"destroy", "initialize", "setting on", "tracking on"}));
  next->stop();
}

TEST(EngineBaseCameraChange, AFailedRebuildLeavesNoPipeAndPassesTheErrorOn)
{
  ScriptedEngine engine(pushCamera());
  engine.setRunState(1);
  engine.initialisationFails = true;
  std::string message;
  EXPECT_EQ(codeOf([&] { engine.changeCameraTo(pushCamera(), false); }, message), ov::engine::code::kNotPossible);
  EXPECT_EQ(message, "no pipe");
  EXPECT_EQ(engine.runState(), 0);
  // The second "destroy" clears away what the failed initialisation left, which is why the state
  // ends at 0.
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"destroy", "initialize", "destroy"}));
}

/// The factory with two detected cameras of a scripted type (or none), made as image-push
/// cameras; forgotten again at the end.
class DetectedCameras : public ::testing::Test
{
protected:
  // Registers count cameras with indices from 0 and a function that makes them, or throws a
  // ProgramError when raises is set. The flag is captured by value because the factory keeps the
  // function after this call returns.
  void detect(int count, bool raises = false)
  {
    std::vector<CameraPack::CameraInstanceInfo> infos;
    for (int n = 0; n < count; ++n)
      infos.emplace_back("DetectedCamera", n, "DetectedCamera", std::vector<CameraPack::VideoFormat>{kFormat},
                         "", "", 55.0f);
    factory().addDetectionResult(CameraPack::CameraDetectionResult(
        "DetectedCamera", infos,
        [raises](const CameraPack::CameraInstanceInfo& info, const LensParameters& lens,
                 const ov::geom::EuclideanTransform3Adaptor<double>& pose) -> std::unique_ptr<CameraPack::Camera> {
          if (raises)
            throw Debug::ProgramError("Error", "No device", Debug::CodeLocation(__LINE__, __FILE__, "create"));
          return std::make_unique<CameraPack::ImagePushCamera>(info, lens, pose);
        },
        false));
  }
  static CameraPack::CameraFactory& factory() { return CameraPack::CameraFactoryHolder::instance(); }
  // The factory is one shared instance, so results are cleared before a test as well as after it,
  // whatever ran earlier.
  void SetUp() override { factory().clear(); }
  void TearDown() override { factory().clear(); }
};

TEST_F(DetectedCameras, AnUnusableDescriptionMakesTheLastDetectedCamera)
{
  detect(2);
  ScriptedEngine engine(nullptr);
  engine.changeCameraToInfo(CameraPack::CameraInstanceInfo(), false);
  ASSERT_TRUE(engine.camera());
  // Of the two detected cameras, with indices 0 and 1, the last one is taken.
  EXPECT_EQ(engine.camera()->instanceInfo().instanceIndex(), 1);
  EXPECT_EQ(engine.runState(), 1);
}

TEST_F(DetectedCameras, NoDetectedCameraOrAFactoryErrorIsCameraNotFound)
{
  for (const bool raises : {false, true}) {
    SCOPED_TRACE(raises ? "factory error" : "none detected");
    // SetUp() runs once for the test and not for each round, so the loop clears the factory
    // itself.
    factory().clear();
    if (raises)
      detect(1, true);
    ScriptedEngine engine(nullptr);
    std::string message;
    EXPECT_EQ(codeOf([&] { engine.changeCameraToInfo(CameraPack::CameraInstanceInfo(), false); }, message),
              ov::engine::code::kCameraNotFound);
    // The text is fixed for an empty detection alone; for a factory error the test checks just the
    // code.
    if (!raises) {
      EXPECT_EQ(message, "No available cameras were detected on the system.");
    }
    EXPECT_FALSE(engine.camera());
    EXPECT_EQ(engine.runState(), 0);
  }
}

// -- Displays.

TEST(EngineBaseDisplays, ADisplayIsRegisteredOnceAndUnknownOnesAreIgnored)
{
  testing_support::FakeVideoPipe pipe;
  videoLib::VideoDisplay window{true, 64, 48};
  videoLib::VideoDisplay unknown{true, 64, 48};
  {
    // The inner block ends the engine before the windows and the pipe it was working with.
    ScriptedEngine engine(pushCamera());
    engine.processor = std::make_shared<VideoPipePack::DisplayProcessor>(pipe);
    engine.setRunState(1);
    engine.registerDisplayGuarded(&window);
    const auto first = engine.displayControlsGuarded(&window);
    engine.registerDisplayGuarded(&window);
    ASSERT_TRUE(first);
    // Registering again keeps the same controls object, so whatever the caller already holds stays
    // in use.
    EXPECT_EQ(engine.displayControlsGuarded(&window), first);
    EXPECT_TRUE(first->mirror().value());
    engine.unregisterDisplayGuarded(&unknown);
    EXPECT_EQ(engine.displays().size(), 1u);
    engine.unregisterDisplayGuarded(&window);
    EXPECT_TRUE(engine.displays().empty());
  }
}

TEST(EngineBaseDisplays, WithoutADisplayProcessorTheDisplayIsEnteredWithEmptyControls)
{
  videoLib::VideoDisplay window{true, 64, 48};
  ScriptedEngine engine(pushCamera());
  engine.setRunState(1);
  // Asking for the controls enters the display by itself: nothing registered it before, yet the
  // next line finds it.
  EXPECT_EQ(engine.displayControlsGuarded(&window), nullptr);
  EXPECT_EQ(engine.displays().count(&window), 1u);
  // Unregistered, it is forgotten as well: the engine must not touch a display its owner
  // may now destroy.
  engine.unregisterDisplayGuarded(&window);
  EXPECT_TRUE(engine.displays().empty());
  std::string message;
  // Back in state 0 the engine takes no display and reports an invalid state.
  engine.setRunState(0);
  EXPECT_EQ(codeOf([&] { engine.registerDisplayGuarded(&window); }, message), ov::engine::code::kInvalidState);
}

TEST(EngineBaseDisplays, ADisplayDestroyedWithoutUnregisteringIsLeftAlone)
{
  testing_support::FakeVideoPipe pipe;
  ScriptedEngine engine(pushCamera());
  engine.processor = std::make_shared<VideoPipePack::DisplayProcessor>(pipe);
  engine.setRunState(1);
  auto window = std::make_unique<videoLib::VideoDisplay>(true, 64, 48);
  // Once the owner has destroyed the window, this pointer serves as a key for the engine's records
  // and must not be dereferenced.
  videoLib::VideoDisplay* gone = window.get();
  engine.registerDisplayGuarded(gone);
  EXPECT_TRUE(engine.displayAlive(gone));
  // Its owner closes it, as a user closes a window.
  window.reset();
  EXPECT_FALSE(engine.displayAlive(gone));
  testing_support::LogCapture log;
  // These calls go over the registered displays while the destroyed one is still entered, so they
  // have to pass over it.
  engine.idleDisplays();
  engine.runDisplays();
  engine.updateDisplaysFrameRate();
  engine.unregisterDisplayGuarded(gone);
  EXPECT_TRUE(engine.displays().empty());
  EXPECT_FALSE(log.contains("Could not find VideoDisplay to remove")) << "it left the processor as it went";
}

TEST(EngineBaseDisplays, AMovieFileCameraIsShownUnmirrored)
{
  testing_support::FakeVideoPipe pipe;
  videoLib::VideoDisplay window{true, 64, 48};
  ScriptedEngine engine(std::make_shared<MovieCamera>());
  engine.processor = std::make_shared<VideoPipePack::DisplayProcessor>(pipe);
  engine.setRunState(1);
  // The controls are fetched without registering first. A camera with the file camera's type name
  // starts unmirrored, whereas the image-push camera above starts mirrored.
  EXPECT_FALSE(engine.displayControlsGuarded(&window)->mirror().value());
  engine.unregisterDisplayGuarded(&window);
}

} // namespace engine_base_test
