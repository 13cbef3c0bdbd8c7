// The face search engine over the image-push camera: its run states and tracking switch,
// raw recording, its pipe with and without display, the exposure and range handlers, its
// settings tree, its tear-down with a display, and drawn faces pushed through it.

#include "posekit/engines/FaceSearcherEngineV1.h"

#include "posekit/cameras/GainControllerBase.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/engines/EODListener.h"
#include "posekit/engines/FaceSearcherProcessor.h"
#include "posekit/engines/FaceSearcherProxySettings.h"
#include "posekit/engines/FaceSearcherV2ProxySettings.h"
#include "posekit/engines/NetworkLogger.h"
#include "posekit/engines/detail/EngineBase.h"
#include "posekit/engines/tests/facesearch/FaceSearchTestSupport.h"
#include "posekit/engines/tests/support/EngineTestCameras.h"
#include "posekit/facedetection/tests/support/DetectorTestBundles.h"
#include "posekit/facedetection/tests/support/SchematicFaces.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/facedetection/tests/support/DrawnFrames.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/videodisplay/VideoDisplay.h"
#include "posekit/videopipe/VideoPipe.h"
#include "posekit/videopipe/VideoPipeConfiguration.h"
#include "posekit/videopipe/VideoPipeEndPoint.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace face_searcher_engine_test {

using ov::engine::FaceSearcherEngineV1;
using ov::engine::engine_state::kIdle;
using ov::engine::engine_state::kInitializing;
using ov::engine::engine_state::kRawRecording;
using ov::engine::engine_state::kUninitialized;

/// Counts the tracking signals of an engine.
struct SignalCounts
{
  // The connections are direct, so the handlers run inside the engine's send and no event loop has
  // to turn before the counts can be read. Signals sent before construction are not counted, which
  // lets a test leave out a warm-up phase.
  explicit SignalCounts(FaceSearcherEngineV1& engine)
  {
    engine.trackingStartedSignal().connect(started_slot, ov::pattern::signalslot::policy::DirectConnection());
    engine.trackingStoppedSignal().connect(stopped_slot, ov::pattern::signalslot::policy::DirectConnection());
  }
  void onStarted() { ++started; }
  void onStopped() { ++stopped; }
  int started = 0;
  int stopped = 0;
  // The slots hold this object's address, so it must stay where it was built. Declared after the
  // counters, they exist before the constructor body connects them and are destroyed before the
  // counters they write to.
  ov::pattern::signalslot::Slot<void()> started_slot{this, &SignalCounts::onStarted};
  ov::pattern::signalslot::Slot<void()> stopped_slot{this, &SignalCounts::onStopped};
};

/// Raw recordings go to a temporary home's documents folder.
struct TemporaryHome
{
  // The folder must exist before the constructor body reads its path, and QTemporaryDir removes it
  // with its contents when this object goes. Keep the object alive for as long as an engine may
  // record.
  QTemporaryDir dir;
  TemporaryHome()
  {
    const std::string home = dir.path().toStdString();
    // The last argument makes setenv replace a value that is already set. This has to happen
    // before an engine works out where its documents folder is.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    // A new temporary folder is empty, so the Documents folder inside it has to be made here.
    QDir(dir.path()).mkpath(QStringLiteral("Documents"));
  }
};

// Matches a part of a message, so callers can give a fragment without level or prefix. With no
// captured message the result is false.
bool logged(const testing_support::LogCapture& log, const std::string& text)
{
  for (const std::string& message : log.messages())
    if (message.find(text) != std::string::npos)
      return true;
  return false;
}

/// Pushes grey frames at about 30 Hz, numbered on from the last.
void pushFrames(CameraPack::ImagePushCamera& camera, int count)
{
  // The counter is shared by all calls and all cameras of this process, so numbers and the times
  // derived from them keep rising when a test pushes in several rounds. Frame 1 gets the time 1 +
  // 1/30, about 1.033 s, and frame 30 gets 2.0 s.
  static int next_number = 1;
  const auto format = camera.currentVideoFormat();
  const auto image = ov::facedetection::test::drawnImage(format.width(), format.height(),
                                                         [](int, int) -> std::uint8_t { return 90; });
  for (int i = 0; i < count; ++i) {
    const int n = next_number++;
    camera.push(image, -1, camera.lensParams(), ov::geom::EuclideanTransform3Adaptor<double>(),
                ov::matrix::ops::identityMatrix<ov::matrix::dMatrix3x3>(), n,
                ov::timer::PreciseTimeValue(1.0 + n / 30.0));
    // Real time has to pass between pushes as well: 33 ms is close to the 1/30 s step of the time
    // stamps, so a rate measured by the clock and one taken from the stamps agree roughly.
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
}

// Lists the processors in the order of the pipe's configuration. Those at the pipe's end point are
// held separately and do not appear here.
std::vector<std::string> processorNames(FaceSearcherEngineV1& engine)
{
  std::vector<std::string> names;
  for (VideoPipePack::VideoProcessor* processor : engine.videoPipe()->configuration().processors())
    names.push_back(processor->processorName());
  return names;
}

TEST(FaceSearcherEngine, StartAndStopOnlySwitchTheSearch)
{
  FaceSearcherEngineV1 engine(engines_test::pushCamera(), false);
  EXPECT_EQ(engine.type(), 2);
  EXPECT_EQ(engine.state(), kUninitialized);
  engine.init();
  EXPECT_EQ(engine.state(), kIdle);
  EXPECT_TRUE(engine.camera()->running());

  SignalCounts signals(engine);
  testing_support::LogCapture log;
  // No frame is pushed in this test, so the search can find nothing: the state gets as far as
  // initializing and goes back to idle. That is why neither signal is sent and no message about
  // the face-searcher is logged.
  engine.start();
  EXPECT_EQ(engine.state(), kInitializing);
  EXPECT_TRUE(engine.controls().tracking().value());
  engine.stop();
  EXPECT_EQ(engine.state(), kIdle);
  EXPECT_FALSE(logged(log, "face-searcher"));
  EXPECT_EQ(signals.started + signals.stopped, 0);

  // This is the engine's own reset, which takes it back to uninitialized and leaves the object
  // usable, unlike a reset of a smart pointer that holds an engine.
  engine.reset();
  EXPECT_EQ(engine.state(), kUninitialized);
}

TEST(FaceSearcherEngine, RawRecordingStopsTheSearchAndLeavingItSearchesAgainWithUdpActive)
{
  TemporaryHome home;
  for (const bool show_display : {false, true}) {
    SCOPED_TRACE(show_display ? "with display" : "without display");
    const auto camera = engines_test::pushCamera();
    FaceSearcherEngineV1 engine(camera, show_display);
    engine.init();
    engine.start();
    // The recorder takes the pipe's frame rate, known once frames have passed.
    for (int round = 0; round < 50 && engine.videoPipe()->endPointRate() <= 0.0f; ++round)
      pushFrames(*camera, 3);
    // Counting starts only after the warm-up above, which is bounded at 50 rounds of 3 frames,
    // about 5 seconds at 33 ms each. The single stop expected below therefore comes from entering
    // raw recording.
    SignalCounts signals(engine);
    testing_support::LogCapture log;
    ASSERT_TRUE(engine.enterRawRecordingState());
    EXPECT_EQ(engine.state(), kRawRecording);
    EXPECT_TRUE(logged(log, "Stopping face-searcher"));
    EXPECT_EQ(signals.stopped, 1);
    EXPECT_FALSE(engine.faceSearcherProcessor()->active().value());
    EXPECT_FALSE(engine.networkLogger()->active().value());

    // In raw recording, stop ends the recording instead of the search. The engine goes back to
    // searching, so the state is initializing and not idle as after a plain stop, and the network
    // logger is active again although the tracking control reads false.
    engine.stop();
    EXPECT_EQ(engine.state(), kInitializing);
    EXPECT_FALSE(engine.controls().tracking().value());
    EXPECT_TRUE(engine.networkLogger()->active().value());
    EXPECT_FALSE(engine.lastRecordingFileName().isEmpty());
  }
}

TEST(FaceSearcherEngine, ThePipeHoldsItsProcessorsOnTheirThreadsWithAndWithoutDisplay)
{
  struct Case
  {
    bool show_display;
    std::vector<std::string> processors;
  };
  // The display adds two processors at the end and leaves the first three and their order alone.
  // The lists are compared whole, so a processor that is added, dropped or moved has to be entered
  // here too.
  const std::vector<Case> cases = {
      {false, {"SequenceRecorderProcessor", "FaceSearcherProcessor", "EngineOverlayProcessor"}},
      {true,
       {"SequenceRecorderProcessor", "FaceSearcherProcessor", "EngineOverlayProcessor",
        "OverlayInfoProcessor", "DisplayProcessor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.show_display ? "with display" : "without display");
    FaceSearcherEngineV1 engine(engines_test::pushCamera(), c.show_display);
    engine.init();
    EXPECT_EQ(processorNames(engine), c.processors);
    // The size is asserted before the elements are used. The order counts as well: a dynamic_cast
    // to the wrong class gives null, so the listener has to come before the network logger.
    const auto& end_points = engine.videoPipe()->endPoint().processors();
    ASSERT_EQ(end_points.size(), 2u);
    EXPECT_NE(dynamic_cast<ov::engine::EODListener*>(end_points[0]), nullptr);
    EXPECT_NE(dynamic_cast<ov::engine::NetworkLogger*>(end_points[1]), nullptr);
    EXPECT_FALSE(engine.networkLogger()->active().value());
    // The search's brightness steers the camera's gain controller.
    EXPECT_TRUE(engine.gainController()->hasGainControlMeasure(engine.faceSearcherProcessor().get()));
  }

  // An engine built off the main thread shows no display.
  std::unique_ptr<FaceSearcherEngineV1> engine;
  // The capture starts before the engine is built and lasts past init, so the message is caught
  // whichever of the two logs it.
  testing_support::LogCapture log;
  // The join comes before the pointer is read, so the two threads never touch it at the same time.
  // A display is asked for, yet the three processors counted below are the number of the case
  // without one.
  std::thread([&] { engine = std::make_unique<FaceSearcherEngineV1>(engines_test::pushCamera(), true); }).join();
  engine->init();
  EXPECT_EQ(processorNames(*engine).size(), 3u);
  EXPECT_TRUE(logged(log, "Cannot show VideoDisplay because engine is not constructed from main-thread"));
}

// A push camera whose exposure mode the test chooses. Changing the mode sends nothing by itself;
// the test has to send the changed signal afterwards, as a camera would.
class ExposureCamera : public CameraPack::ImagePushCamera
{
public:
  using ImagePushCamera::ImagePushCamera;
  int exposureMode() const override { return mode; }
  // Atomic because the test writes it while the engine may read it from another thread.
  std::atomic<int> mode{0};
};

TEST(FaceSearcherEngine, AnExposureModeOfFiveMeansInfraredLight)
{
  const auto format = engines_test::kFormat;
  // Built by hand because the shared helper returns a plain push camera, without the settable
  // mode. The format is both listed in the camera's info and then chosen, before the engine sees
  // the camera.
  auto camera = std::make_shared<ExposureCamera>(
      CameraPack::CameraInstanceInfo("ImagePushCamera", 0, "ImagePushCamera", {format}, "", "", 55.0f),
      engines_test::fieldOfViewLens(), ov::geom::EuclideanTransform3Adaptor<double>());
  camera->setVideoFormat(format);
  FaceSearcherEngineV1 engine(camera, false);
  engine.init();
  // The modes alternate so that the expected value flips from each step to the next: 5 gives true,
  // 4 false, 5 true, 0 false. A handler that ignored a signal would leave the previous value and
  // fail.
  for (const auto& [mode, infrared] : std::vector<std::pair<int, bool>>{{5, true}, {4, false}, {5, true}, {0, false}}) {
    camera->mode = mode;
    // Cleared before each signal, so that the flag checked at the end of the step can only come
    // from this mode change and not from init or an earlier step.
    engine.faceSearcherSettings()->setSettingsChanged(false);
    camera->exposureModeChangedSignal().send();
    // The handler's work may still be pending when send returns, so the settings are read only
    // after waiting for it.
    engine.waitForSignalledWork();
    EXPECT_EQ(engine.faceSearcherSettings()->infraredLight().value(), infrared) << mode;
    EXPECT_TRUE(engine.faceSearcherSettings()->settingsChanged());
  }
}

TEST(FaceSearcherEngine, TheDistanceRangeComesFromTheCamerasLens)
{
  FaceSearcherEngineV1 engine(engines_test::pushCamera(), false);
  engine.init();
  // The expected ranges are computed from the same lens and a 640 x 480 picture, so the helper
  // camera has to keep that format. Both parts are optional and are asserted before they are
  // dereferenced.
  const auto expected = ov::engine::detail::EngineBase::trackingRanges(engines_test::fieldOfViewLens(), 640, 480);
  ASSERT_TRUE(expected.defaults && expected.limits);
  Property::ParamFloatRange& z = engine.faceSearcherSettings()->z().range;
  // The ranges are computed in double and stored as float, hence the cast. The defaults become the
  // current bounds, while the limits become the outer ends: the lower bound's minimum and the
  // upper bound's maximum.
  EXPECT_FLOAT_EQ(z.lower().value(), static_cast<float>(expected.defaults->first));
  EXPECT_FLOAT_EQ(z.upper().value(), static_cast<float>(expected.defaults->second));
  EXPECT_FLOAT_EQ(z.lower().minimum(), static_cast<float>(expected.limits->first));
  EXPECT_FLOAT_EQ(z.upper().maximum(), static_cast<float>(expected.limits->second));
  // Addresses are compared, not values: the controls hand out the very parameters of the settings
  // group, so a change through one is seen through the other.
  EXPECT_EQ(&engine.faceSearcherControls().trackingRangeMin(), &z.lower());
  EXPECT_EQ(&engine.faceSearcherControls().trackingRangeMax(), &z.upper());

  // A lens the transform chain refuses leaves the range as it was.
  ov::image::coords::LensParameters broken = engines_test::fieldOfViewLens();
  broken.setFx(0.0);
  broken.setFy(0.0);
  testing_support::LogCapture log;
  FaceSearcherEngineV1 refused(engines_test::pushCamera(broken), false);
  // A refused lens is logged but does not stop init: the engine still reaches idle, and the lower
  // bound keeps the 0.4 it had before.
  refused.init();
  EXPECT_EQ(refused.state(), kIdle);
  EXPECT_TRUE(logged(log, "Invalid lens parameters, cannot determine range limits: "));
  EXPECT_TRUE(logged(log, "Invalid lens parameters, cannot determine default tracking range: "));
  EXPECT_FLOAT_EQ(refused.faceSearcherSettings()->z().range.lower().value(), 0.4f);
}

TEST(FaceSearcherEngine, DestroyingItClearsItsRegisteredDisplays)
{
  // Declared before the engine because the engine is given its raw address; the window has to
  // outlive the engine so that it can be looked at after the tear-down.
  videoLib::VideoDisplay window{true, 64, 48};
  auto engine = std::make_unique<FaceSearcherEngineV1>(engines_test::pushCamera(), true);
  engine->init();
  engine->registerDisplay(&window);
  ASSERT_TRUE(engine->displayControls(&window));
  const videoLib::VideoDisplay::ImagePtr shown =
      ov::facedetection::test::drawnImage(64, 48, [](int, int) -> std::uint8_t { return 7; });
  // The picture is set directly, without a frame going through the pipe. The assertion after it
  // makes sure there is something to clear, since otherwise the last check would hold for an empty
  // window too.
  window.setImage(shown, videoLib::VideoDisplay::OverlayVector(), false);
  ASSERT_TRUE(window.image());
  // Here the smart pointer is reset, so the engine is destroyed while the window lives on.
  engine.reset();
  EXPECT_FALSE(window.image());
}

// -- The settings tree.

std::vector<std::string> names(Property::ParameterParent& tree)
{
  // Names are collected by index, so comparing the list also fixes each parameter's position,
  // which the checks by number rely on.
  std::vector<std::string> result;
  for (int i = 0; i < tree.parameterCount(); ++i)
    result.push_back(tree.parameterName(i));
  return result;
}

TEST(FaceSearcherEngineControls, ListTheirOwnSettingsAndOnceInitialisedTheNineteenProxies)
{
  FaceSearcherEngineV1 engine(engines_test::pushCamera(), false);
  // The reference is taken before init and used again after reset, so the controls object has to
  // stay the same one throughout while its list grows and shrinks.
  auto& controls = engine.faceSearcherControls();
  EXPECT_EQ(names(controls), (std::vector<std::string>{"Tracking", "Realtime Tracking"}));
  engine.init();
  EXPECT_EQ(names(controls),
            (std::vector<std::string>{"Tracking", "Realtime Tracking", "Automatic Brightness Control", "Search Level",
                                      "Min face-Z rotation angle (deg)", "Max face-Z rotation angle (deg)",
                                      "Min face-X rotation angle (deg)", "Max face-X rotation angle (deg)",
                                      "Min face-Y rotation angle (deg)", "Max face-Y rotation angle (deg)",
                                      "Min range (m)", "Max range (m)", "Detect glasses", "Max faces to find",
                                      "New face search period (s)", "Use motion detection",
                                      "Disable GPU acceleration", "Coefficient set", "Log via UDP", "Host:",
                                      "Port:"}));
  // Counting from 0, the two own settings take 0 and 1, so Search Level is number 3 and
  // Coefficient set number 17. Inserting a name earlier in the list shifts these numbers.
  EXPECT_EQ(controls.parameter(3), &engine.faceSearcherSettings()->searchLevel());
  EXPECT_EQ(controls.parameter(17), &engine.faceSearcherV2Settings()->coefficientSet());
  EXPECT_EQ(&controls.logToUDP(), &engine.networkLogger()->logToUDP());
  // Reset takes the 19 proxies away again, 21 back to 2, and leaves the engine's own two settings.
  engine.reset();
  EXPECT_EQ(controls.parameterCount(), 2);
}

TEST(FaceSearcherEngineControls, TheComponentsSettingsNeedAnInitialisedEngine)
{
  FaceSearcherEngineV1 engine(engines_test::pushCamera(), false);
  auto& controls = engine.faceSearcherControls();
  // Each access is wrapped in a function so that it runs inside the try block below and not while
  // the table is built. The name must be the method's exact name, since it is looked up in the
  // stack trace.
  const std::vector<std::pair<std::string, std::function<void()>>> accessors = {
      {"logToUDP", [&] { controls.logToUDP(); }},
      {"loggingUDPAddress", [&] { controls.loggingUDPAddress(); }},
      {"loggingUDPPort", [&] { controls.loggingUDPPort(); }},
      {"trackingRangeMin", [&] { controls.trackingRangeMin(); }},
      {"trackingRangeMax", [&] { controls.trackingRangeMax(); }},
  };
  for (const auto& [name, access] : accessors) {
    SCOPED_TRACE(name);
    // A plain try block is used because the exception's message and trace are examined. The
    // failure after the call is reached only when the accessor returns normally.
    try {
      access();
      ADD_FAILURE() << "no failure";
    } catch (const Debug::FatalProgramError& e) {
      EXPECT_EQ(e.message(), "Precondition failure: _engine_components_connected");
      ASSERT_FALSE(e.trace().empty());
      // All five accessors fail with the same message, so only the qualified method name in the
      // trace shows that the failure arose in the accessor that was called.
      EXPECT_NE(e.traceText().find("ov::engine::FaceSearcherEngineV1Controls::" + name), std::string::npos)
          << e.traceText();
    }
  }
}

TEST(FaceSearcherEngineControls, TrackingSwitchesOnlyTheSearchAndRealtimeTrackingIsTaken)
{
  FaceSearcherEngineV1 engine(engines_test::pushCamera(), false);
  // Chosen before init, the client's pace holds from the start.
  engine.controls().realtimeTracking().set(false);
  engine.init();
  SignalCounts signals(engine);
  // The tracking control drives the same switch as start: the processor becomes active and the
  // state moves to initializing. No frame has been pushed, so nothing has been found and the
  // started signal stays at 0.
  engine.controls().tracking().set(true);
  EXPECT_TRUE(engine.faceSearcherProcessor()->active().value());
  EXPECT_EQ(engine.state(), kInitializing);
  EXPECT_EQ(signals.started, 0);
  engine.controls().tracking().set(false);
  EXPECT_EQ(engine.state(), kIdle);
  engine.controls().realtimeTracking().set(true);
  EXPECT_TRUE(engine.controls().realtimeTracking().value());
}

// -- End to end.

TEST(FaceSearcherEngineEndToEnd, EveryPushedFrameOfAFaceCarriesItsFaceSet)
{
  using namespace ov::facedetection::test;
  constexpr int kCols = 320;
  constexpr int kRows = 240;
  DetectorTestBundleFolder folder;
  // A pin-hole camera of the drawn frames' focal length.
  ov::image::coords::LensParameters lens = engines_test::fieldOfViewLens();
  lens.setFx(500.0);
  lens.setFy(500.0);
  // With pixel centres at whole numbers the middle of 320 columns is 159.5 and of 240 rows 119.5,
  // so a face drawn on the optical axis lies in the centre of the picture.
  lens.setOx((kCols - 1) / 2.0);
  lens.setOy((kRows - 1) / 2.0);
  const CameraPack::VideoFormat format(ov::image::GRAY_8U, 30.0, kCols, kRows);
  auto camera = std::make_shared<CameraPack::ImagePushCamera>(
      CameraPack::CameraInstanceInfo("ImagePushCamera", 0, "ImagePushCamera", {format}, "", "", 55.0f), lens,
      ov::geom::EuclideanTransform3Adaptor<double>());
  camera->setVideoFormat(format);
  camera->setBufferCapacity(4);

  FaceSearcherEngineV1 engine(camera, false);
  engine.controls().realtimeTracking().set(false); // every frame is searched
  engine.init();
  auto& search = *engine.faceSearcherSettings();
  search.searchLevel().set(0);
  // The drawn face is upright, so the roll range shrinks to the single angle 0. The hints and the
  // distance constraint are switched off so that the range derived from the lens cannot exclude
  // the depth chosen below.
  search.rollDeg().range.lower().set(0.0f);
  search.rollDeg().range.upper().set(0.0f);
  search.rollDeg().hint.set(false);
  search.z().hint.set(false);
  search.z().constraints.set(false);
  // The set is picked by its name and not by position, so the order in which bundles are listed
  // does not matter.
  auto& coefficients = engine.faceSearcherV2Settings()->coefficientSet();
  for (const auto& entry : coefficients.entries())
    if (entry.name == "face")
      coefficients.set(entry.value);
  engine.start();

  // The receiver runs in the thread that sends the output data while the test's thread polls the
  // size, so both take this lock around the vector.
  std::mutex mutex;
  std::vector<int> face_sets;
  // A slot binds an object and a member function, so the lambda is wrapped in this small type. The
  // receiver is declared before the slot that points at it and after the mutex and vector it uses.
  struct Receiver
  {
    std::function<void(const ov::engine::EngineInterface::EODAndImage&)> on;
    void receive(const ov::engine::EngineInterface::EODAndImage& eod) { on(eod); }
  } receiver{[&](const ov::engine::EngineInterface::EODAndImage& eod) {
    std::lock_guard<std::mutex> guard(mutex);
    // An output without data is recorded as -1, which keeps it apart from a searched frame with 0
    // face sets; either way one entry is added per output.
    face_sets.push_back(eod.outputData ? eod.outputData->numSubObjects(94) : -1);
  }};
  ov::engine::EngineInterface::OutputDataSlot slot{&receiver, &Receiver::receive};
  // Connected after start but before the first push, so the output of frame 1 is not missed.
  engine.outputDataSignal().connect(slot, ov::pattern::signalslot::policy::DirectConnection());

  // The access is range checked: fewer than nine depths would throw here instead of reading past
  // the end.
  const double depth = schematicFaceDepths(kCols, kRows).at(8);
  const auto image = schematicFaceImage(kCols, kRows, {{ov::vector::dVector3(0.0, 0.0, depth), 0.0}}, noiseBackground);
  constexpr int kFrames = 6;
  for (int n = 1; n <= kFrames; ++n) {
    ASSERT_TRUE(camera->push(image, -1, lens, ov::geom::EuclideanTransform3Adaptor<double>(),
                             ov::matrix::ops::identityMatrix<ov::matrix::dMatrix3x3>(), n,
                             ov::timer::PreciseTimeValue(1.0 + n / 30.0)));
    // One frame at a time through the pipe, so none is dropped.
    for (int wait = 0; wait < 500; ++wait) {
      {
        // The inner block frees the lock before the sleep; holding it meanwhile would keep the
        // receiver from adding the entry that is awaited. The wait is bounded at 500 times 10 ms,
        // 5 seconds a frame, after which the count check below fails.
        std::lock_guard<std::mutex> guard(mutex);
        if (face_sets.size() >= static_cast<std::size_t>(n))
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  engine.stop();
  engine.outputDataSignal().disconnect(slot);
  // The slot is gone: what it saw is read without the engine's locks.
  ASSERT_EQ(face_sets.size(), static_cast<std::size_t>(kFrames));
  // The first frame cannot give a face (two frames are used); every later one does.
  for (int n = 1; n < kFrames; ++n)
    EXPECT_EQ(face_sets[n], 1) << n;
  // Stop does not discard the last output, so the record of the final frame can still be fetched
  // and examined.
  const auto latest = engine.latestOutputData();
  ASSERT_TRUE(latest);
  const auto face_set = latest->subObject<ov::eod::FaceSetOutputData>(94);
  ASSERT_TRUE(face_set);
  // The one face set holds one head record, type 16, and one face record, type 93.
  EXPECT_EQ(face_set->numSubObjects(16), 1);
  EXPECT_EQ(face_set->numSubObjects(93), 1);
}

} // namespace face_searcher_engine_test
