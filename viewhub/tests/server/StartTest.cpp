// The start of a tracking run over the bus, on the simulated 3D camera, the
// display controller stand-in and the real tracking library.

#include "ServerRig.h"

#include "viewhub/VideoDisplayWindow.h"
#include "vxcontrolic.h"

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <clocale>
#include <cstdlib>

namespace viewhub::testing {
namespace {

using StartTest = ServerTest;

// Drives tracking runs with VXInitCamera and VXCloseCamera over the bus and checks the answer, the
// user count, the trace of steps and what stays behind. start() registers the test's own process
// before it asks for the camera; startUnregistered() leaves that out. Failures come from scripted
// controller results, missing nodes, absent frames, configuration text or a replaced engine start.
// Two endings matter: an abandoned start leaves the server able to start again, while a failed
// test read runs the whole teardown and quits. Once a teardown has begun, no start is accepted.
TEST_F(StartTest, AControllerThatRefusesAnswers1AndNoCameraIsTouched)
{
  addCamera();
  VXTestScriptInitResult(1);
  EXPECT_EQ(start(), 1);
  EXPECT_EQ(VXTestLifecycle().init_calls, 1u);
  EXPECT_TRUE(control->operations.empty());
  EXPECT_TRUE(capturing->operations.empty());
  EXPECT_TRUE(camera.capture.openedPaths().empty());
  EXPECT_FALSE(run->exists());
}

TEST_F(StartTest, OnlyTheValue1FromTheDisplayControllerRefusesAStart)
{
  // No device path: a start that goes on past the controller answers 10.
  control = &camera.addNode(kControlNode, '-', false);
  // Pairs of the controller's result and the start's answer. Four get past the controller and fail
  // at the missing path with 10; 1 alone stops there, so Control_3D_Init is traced four times over
  // five starts.
  const std::pair<int, int> cases[] = {{0, 10}, {2, 10}, {-1, 10}, {100, 10}, {1, 1}};
  std::uint64_t inits = 0;
  for (const auto& [init, answer] : cases) {
    VXTestScriptInitResult(init);
    EXPECT_EQ(start(), answer) << "VXICInit " << init;
    EXPECT_EQ(VXTestLifecycle().init_calls, ++inits);
  }
  const std::vector<std::string> all = trace();
  EXPECT_EQ(std::count(all.begin(), all.end(), "Control_3D_Init"), 4) << "the refusal touched no camera";
  EXPECT_EQ(quits.load(), 0);
}

TEST_F(StartTest, WithoutADevicePathIn20TriesTheStartAnswers10AndLeavesNothing)
{
  control = &camera.addNode(kControlNode, '-', false); // the control node only
  EXPECT_EQ(start(), 10);
  const std::vector<std::string> all = trace();
  EXPECT_EQ(std::count(all.begin(), all.end(), "Get_3D_Camera_ptr"), 20);
  EXPECT_TRUE(logged("device path"));
  // traceFrom runs to the end of the trace, so the comparison also proves that nothing follows the
  // last step, such as a quit.
  const std::vector<std::string> after = traceFrom("start abandoned");
  EXPECT_EQ(after, (std::vector<std::string>{"start abandoned", "keep-alive stopped",
                                             "Control_3D_Uninit", "VXICClose"}));
  EXPECT_FALSE(run->keepAliveRunning());
  EXPECT_EQ(VXTestLifecycle().close_calls, 1u);
  EXPECT_EQ(quits.load(), 0) << "the server goes on";
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 0);
}

TEST_F(StartTest, APathThatNamesNoCaptureDeviceUsesTheFirstOne)
{
  camera.addWebcam("/dev/video1");
  // The run will read from this device, so it needs the frames; without them the test read would
  // fail the start with 10.
  camera.capture.releaseFrames("/dev/video1", 4);
  control = &camera.addNode(kControlNode, '-', false);
  capturing = &camera.addNode("/dev/video8", '=', false); // no format: not a capture device
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(camera.capture.withDevice("/dev/video1", [](auto& d) { return d.streaming; }));
  EXPECT_TRUE(logged("no capture device at /dev/video8; using /dev/video1"));
  EXPECT_EQ(close(), 0);
}

TEST_F(StartTest, AFailedTestReadAnswers10AndRunsTheFailedStartTeardown)
{
  addCamera(0); // no frame ever comes
  EXPECT_EQ(start(), 10);
  // The whole teardown, T1 to T10 and a quit, unlike an abandoned start. The window calls below
  // show that the window was already made when the test read failed.
  const std::vector<std::string> after = traceFrom("shutdown started");
  EXPECT_EQ(after, (std::vector<std::string>{"shutdown started", "capture stopped", "T1", "T2",
                                             "T3", "T4", "T5", "T6", "T7", "T8", "T9", "T10",
                                             "VXICClose", "quit"}));
  EXPECT_EQ(quits.load(), 1);
  EXPECT_TRUE(run->teardownStarted());
  EXPECT_EQ(window.calls, (std::vector<std::string>{"create shown", "destroy"}));
}

TEST_F(StartTest, ASecondStartCountsAUserAndOneCloseLeavesTheRunGoing)
{
  addCamera();
  ASSERT_EQ(start(), 0);
  // The second user is another live client process: the watchdog lowers the
  // count to the live clients it finds.
  ClientProcess second(bus.address());
  ASSERT_TRUE(second.registered());
  const std::uint64_t inits = VXTestLifecycle().init_calls;
  // Not start(), which would register the test process again; the second client process stands for
  // this user.
  EXPECT_EQ(startUnregistered(), 0);
  EXPECT_EQ(VXTestLifecycle().init_calls, inits) << "a later user starts nothing";
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 2);
  EXPECT_EQ(close(), 0);
  EXPECT_TRUE(run->exists());
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 1);
  EXPECT_EQ(quits.load(), 0);
  EXPECT_EQ(close(), 0);
  EXPECT_FALSE(run->exists());
  EXPECT_EQ(quits.load(), 1);
}

TEST_F(StartTest, NoStartIsAcceptedOnceATeardownBegan)
{
  addCamera(12);
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(close(), 0);
  ASSERT_EQ(quits.load(), 1);
  EXPECT_EQ(start(), 10) << "the server is ending";
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 0);
  EXPECT_EQ(VXTestLifecycle().init_calls, 1u);
  EXPECT_EQ(quits.load(), 1);
}

TEST_F(StartTest, ACloseWithoutAStartDoesNothingAndTheNextStartRuns)
{
  addCamera();
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 0) << "never below 0";
  EXPECT_EQ(VXTestLifecycle().close_calls, 0u);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(VXTestLifecycle().init_calls, 1u) << "the start ran";
  // A count that the early close had taken to -1 would stand at 0 here.
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 1);
  EXPECT_EQ(close(), 0);
}

TEST_F(StartTest, AStartMadeWorksAsTheServerNeedsIt)
{
  addCamera();
  configureController("Prediction=35.7\nRangeMin=0.45\nRangeMax=0.95\nXoffAdd=0.75\n");
  // There is no XOFFADD line, so the controller's XoffAdd of 0.75 must be the one answered. The
  // unrelated line must survive when the user count is written to the same file.
  writeSettings("other=kept\n");
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(run->exists());
  // The window, made for the engine.
  EXPECT_EQ(window.calls, std::vector<std::string>{"create shown"});
  EXPECT_EQ(window.createdFor, run->engine());
  // Prediction, its offset and the tracking range reached the engine.
  int enabled = 0;
  int offset = 0;
  float nearest = 0;
  float farthest = 0;
  ASSERT_EQ(ovHTGetHeadPosePredictionEnabled(run->engine(), &enabled), OV_API_RC_OK);
  ASSERT_EQ(ovHTGetHeadPosePredictionPeriodOffset(run->engine(), &offset), OV_API_RC_OK);
  ASSERT_EQ(ovHTGetTrackingRanges(run->engine(), &nearest, &farthest), OV_API_RC_OK);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(offset, 35) << "truncated toward zero";
  EXPECT_EQ(nearest, 0.45f);
  EXPECT_EQ(farthest, 0.95f);
  // No addend of the user's: the controller's.
  EXPECT_EQ(client->value(QStringLiteral("VXGetXoffAddcom")).toDouble(), double(0.75f));
  // The user count, among the lines already there.
  EXPECT_EQ(settingsText(), "other=kept\nuser=1\n");
  // The camera: awake, kept awake, in 3D with the infrared at 1, and capturing.
  EXPECT_TRUE(run->keepAliveRunning());
  EXPECT_EQ(control->registers[0x2043] & 0x04, 0x04);
  EXPECT_EQ(capturing->commands.back(), 140);
  EXPECT_TRUE(camera.capture.withDevice(kCameraNode, [](auto& d) { return d.streaming; }));
  EXPECT_TRUE(events.holdsInhibitor());
  EXPECT_EQ(events.journal,
            std::vector<std::string>{"take sleep/ViewHub/tracking teardown/delay"});
  // The show switch reaches the window.
  EXPECT_EQ(client->callResult(QStringLiteral("VXSetShowTrackWindowcom"), {0}), 0);
  EXPECT_EQ(window.calls.back(), "hide");
  // A restart reaches the engine: stopped, it runs again.
  ASSERT_EQ(ovEngineStop(run->engine()), OV_API_RC_OK);
  ovEngineState state = 0;
  ASSERT_EQ(ovEngineGetState(run->engine(), &state), OV_API_RC_OK);
  // The idle state has to be certain first, or leaving it below would prove nothing about the
  // restart.
  ASSERT_EQ(state, OV_API_ENGINE_STATE_IDLE);
  EXPECT_EQ(client->callResult(QStringLiteral("VXRestTracking")), 0);
  ASSERT_EQ(ovEngineGetState(run->engine(), &state), OV_API_RC_OK);
  EXPECT_NE(state, OV_API_ENGINE_STATE_IDLE);
  EXPECT_EQ(close(), 0);
}

TEST_F(StartTest, TheUsersAddendIsReadAsACDecimalWhateverTheLocale)
{
  addCamera();
  writeSettings("XOFFADD=-0.300\n");
  // In a German locale the decimal sign is a comma, so a parser bound to the locale would stop at
  // the point and read -0.300 as -0. The locale's name is spelled differently between systems,
  // hence two tries.
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ||
                     std::setlocale(LC_ALL, "de_DE.utf8") != nullptr;
  ASSERT_EQ(start(), 0);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(entry->xoffAdd(), -0.3f);
  EXPECT_EQ(client->value(QStringLiteral("VXGetXoffAddcom")).toDouble(), double(-0.3f));
  EXPECT_EQ(close(), 0);
  if (!comma)
    GTEST_SKIP() << "no German locale installed; read in the C locale only";
}

// A configuration text and the words the log must hold about the constant it spoils.
struct Unusable
{
  const char* config;
  const char* named;
};

TEST_F(StartTest, UnusableDisplayConstantsAnswer1AndAGoodStartFollows)
{
  addCamera(12);
  const Unusable cases[] = {
      {"A=0\n", "A is"},
      {"F=500\n", "F is"},
      {"F=380\n", "F is"},
      {"F=1032.5\n", "F is"},
  };
  for (const Unusable& c : cases) {
    // Each round overwrites the file, so a start must read it anew. 1032.5 is refused, while 1033
    // further down starts.
    configureController(c.config);
    EXPECT_EQ(start(), 1) << c.config;
    EXPECT_TRUE(logged(c.named)) << c.config;
    EXPECT_FALSE(run->exists()) << c.config;
  }
  configureController("F=1033\n");
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(close(), 0);
}

// Puts a switchable failure in the place of the engine's start. This works because SetUp, not the
// base constructor, builds the server: by then the override of seams() and the flag are in place.
class FailingEngineStart : public ServerTest
{
protected:
  TrackingRunSeams seams() override
  {
    TrackingRunSeams s = ServerTest::seams();
    // Reads the flag at the time of the call, so a test can clear it later without building the
    // server again.
    s.engineStart = [this](ovEngineHandle engine) {
      return failEngineStart ? OV_API_RC_INVALID_STATE : ovEngineStart(engine);
    };
    return s;
  }
  bool failEngineStart = true;
};

TEST_F(FailingEngineStart, AStartThatFailsAtTheEngineTakesDownWhatItMadeAndARetryWorks)
{
  addCamera();
  EXPECT_EQ(start(), OV_API_RC_INVALID_STATE);
  const std::vector<std::string> after = traceFrom("start abandoned");
  // Compared with the teardown after a failed test read, T7, T9, T10 and the quit are missing, so
  // the server lives on.
  EXPECT_EQ(after, (std::vector<std::string>{"start abandoned", "T1", "T2", "T3", "T4", "T5",
                                             "T6", "T8", "keep-alive stopped",
                                             "Control_3D_Uninit", "VXICClose"}));
  EXPECT_EQ(run->engine(), nullptr);
  EXPECT_EQ(run->camera(), nullptr);
  EXPECT_FALSE(run->keepAliveRunning());
  EXPECT_EQ(quits.load(), 0);
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 0);

  failEngineStart = false;
  ASSERT_EQ(start(), 0) << "the retry starts from the display controller again";
  EXPECT_EQ(VXTestLifecycle().init_calls, 2u);
  EXPECT_TRUE(run->keepAliveRunning());
  EXPECT_NE(run->engine(), nullptr);
  EXPECT_EQ(close(), 0);
}

TEST_F(StartTest, AWindowThatCannotBeMadeFailsTheStartWithItsCode)
{
  addCamera();
  // RecordingWindow::create marks the window as existing even when it returns a failure, so a
  // destroy is still expected of the run.
  window.failure = OV_API_RC_NOT_POSSIBLE;
  EXPECT_EQ(start(), OV_API_RC_NOT_POSSIBLE);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"create shown", "destroy"}));
  window.failure = 0;
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(close(), 0);
}

} // namespace
} // namespace viewhub::testing

namespace viewhub::testing {
namespace {

// The server's own window, the tracking library's video display.
class RealWindowStart : public ServerTest
{
protected:
  TrackingWindow& trackingWindow() override { return realWindow; }
  // The run is given a reference to this member. TearDown resets the run before the fixture's
  // members are destroyed, so the window outlives it.
  VideoDisplayWindow realWindow;
};

TEST_F(RealWindowStart, TheTrackingWindowIsTitledPlacedAndShowsTheCameraInGrey)
{
  // No frames yet: the picture has to be set before any are released.
  addCamera(0);
  // Every frame one colour: luma 150 with a strong red difference.
  std::vector<std::uint8_t> frame(640 * 480 * 2);
  // YUYV packs two pixels in four bytes: luma, U, luma, V. With V at 220 a colour display would
  // show red near 255 and green near 97, far outside the tolerance of 10 used below.
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = 150;
    frame[i + 1] = 90;
    frame[i + 2] = 150;
    frame[i + 3] = 220;
  }
  camera.capture.withDevice(kCameraNode, [&](auto& d) { d.frameData = frame; });
  camera.capture.releaseFrames(kCameraNode, 60);
  ASSERT_EQ(start(), 0);
  ASSERT_TRUE(realWindow.exists());
  ovNativeWindow handle = 0;
  ASSERT_EQ(ovVideoDisplayGetWindowHandle(realWindow.display(), &handle), OV_API_RC_OK);
  QWidget* shown = QWidget::find(WId(handle));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->windowTitle(), QStringLiteral("Face Tracking"));
  EXPECT_EQ(shown->geometry(), QRect(4, 4, 640, 480));
  EXPECT_TRUE(shown->isVisible());
  ovVideoDisplayFlags flags = 0;
  ASSERT_EQ(ovVideoDisplayGetFlags(realWindow.display(), &flags), OV_API_RC_OK);
  EXPECT_EQ(flags, 2);

  // As a person sees it: the camera's picture, in grey.
  QImage picture;
  // Keeps the last grab in picture, so the saved file and the failure message show what was
  // judged. Red above 100 rules out a dark, empty window. It is polled because frames arrive while
  // the loop runs.
  const auto grey = [&] {
    picture = shown->grab().toImage();
    const QColor c = picture.pixelColor(320, 240);
    return c.red() > 100 && std::abs(c.red() - c.green()) < 10 && std::abs(c.green() - c.blue()) < 10;
  };
  const bool seen = waitFor(grey);
  const std::filesystem::path pictures = std::filesystem::path(PK_TEST_BINARY_DIR) / "window-pictures";
  std::filesystem::create_directories(pictures);
  picture.save(QString::fromStdString((pictures / "tracking-window.png").string()));
  EXPECT_TRUE(seen) << "the centre shows " << picture.pixelColor(320, 240).name().toStdString();
  EXPECT_EQ(picture.size(), QSize(640, 480));

  EXPECT_EQ(client->callResult(QStringLiteral("VXSetShowTrackWindowcom"), {0}), 0);
  EXPECT_FALSE(shown->isVisible());
  EXPECT_EQ(close(), 0);
  EXPECT_FALSE(realWindow.exists());
  // Looked up by its id again, since shown no longer points to a living widget after the close.
  EXPECT_EQ(QWidget::find(WId(handle)), nullptr) << "the teardown destroyed the window";
}

} // namespace
} // namespace viewhub::testing
