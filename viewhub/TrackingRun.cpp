/*
 * Runs one tracking session at a time: it opens the display controller and the 3D camera, builds
 * camera, engine, window and capture on them, and takes all of it down when the last user goes. A
 * start is spread over turns of the event loop, from beginStart through the device path tries,
 * buildRun and a test read to afterTestRead, and finishes in endStart. Starts, closes, departures,
 * suspends and termination signals pass through whenIdle, so they wait for a start under way.
 * _starts counts the users by connection, and _teardownStarted admits a single final teardown,
 * which ends the server.
 */
#include "viewhub/TrackingRun.h"

#include "viewhub/CVXManifoldsEntry.h"
#include "viewhub/CaptureDeviceList.h"
#include "viewhub/CaptureSource.h"
#include "viewhub/ClientWatchdog.h"
#include "viewhub/ServerLog.h"
#include "viewhub/TrackingWindow.h"

#include "irlink/irlink.h"
#include "platform/settingsstore/SettingsStore.h"
#include "platform/systemevents/SystemEvents.h"
#include "platform/systemevents/TerminationSignals.h"
#include "vxcontrolic.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <cmath>
#include <thread>

namespace viewhub {

using platform::systemevents::SystemEvent;
using platform::systemevents::TerminationSignal;
using platform::systemevents::TerminationSignals;

namespace {

constexpr int kControllerRefused = 1;
constexpr int kNoCamera = 10;
constexpr int kPathTries = 20;
constexpr int kPathLength = 512;
constexpr int kKeepAliveMs = 8000;
constexpr int kPushQueueLength = 2;
// The depths (mm) a tracked pose may have: F among them would divide by zero.
constexpr double kNearestDepth = 380.0;
constexpr double kFarthestDepth = 1032.5;

const platform::systemevents::InhibitorRequest kSleepDelay{"sleep", "ViewHub", "tracking teardown",
                                                            "delay"};

// Stops at the terminator or after 512 units, so an unterminated buffer is not overrun. Each unit
// outside ASCII becomes one question mark.
std::string narrowPath(const char16_t* path)
{
  std::string out;
  for (int i = 0; i < kPathLength && path[i] != 0; ++i)
    out.push_back(path[i] < 0x80 ? char(path[i]) : '?');
  return out;
}

} // namespace

TrackingRun::TrackingRun(CVXManifoldsEntry& entry, TrackingWindow& window, TrackingRunSeams seams)
    : _entry(entry), _window(window), _seams(std::move(seams)), _context(new QObject),
      _clients(_seams.clientListCapacity)
{
  // An event source passed in the seams is used but not owned; otherwise the run makes its own and
  // keeps it in _ownEvents.
  _events = _seams.events;
  if (!_events) {
    _ownEvents = platform::systemevents::makeLogindEvents(&serverLog);
    _events = _ownEvents.get();
  }
  _events->setHandler([this](SystemEvent event) { onSystemEvent(event); });
  if (_seams.followTerminationSignals)
    _signals = std::make_unique<TerminationSignals>(
        std::vector<TerminationSignal>{TerminationSignal::Terminate, TerminationSignal::Interrupt},
        [this](TerminationSignal signal) {
          serverLog(std::string(platform::systemevents::terminationSignalName(signal)) +
                    ": the server ends");
          shutdownOnTerminate();
        },
        &serverLog);
}

TrackingRun::~TrackingRun()
{
  // The signal and system event handlers capture this, so they go first. The test read thread uses
  // the capture source and must be joined before takeDownQuietly frees it.
  _signals.reset();
  _events->setHandler({});
  if (_watchdog)
    _watchdog->stop();
  if (_testRead.joinable())
    _testRead.join();
  // Covers a run that is still up and a start that stopped halfway with the controller open. After
  // a full teardown there is nothing left to do.
  if (!_teardownStarted.load() && (_running.load() || _controllerOpen)) {
    trace("run left at destruction");
    takeDownQuietly();
  }
  _events->releaseInhibitor();
}

void TrackingRun::trace(std::string_view step) const
{
  if (_seams.trace)
    _seams.trace(step);
}

void TrackingRun::whenIdle(std::function<void()> step)
{
  // Behind the start under way, and behind the steps that waited for it.
  if (_starting || _runningWaiting) {
    _waiting.push_back(std::move(step));
    return;
  }
  step();
}

void TrackingRun::runWaiting()
{
  if (_runningWaiting)
    return;
  _runningWaiting = true;
  // A step may itself begin a start, which ends the loop; the steps behind it stay queued until
  // endStart calls here again. If that start fails at once, the nested call returns at the guard
  // above and this loop carries on.
  while (!_starting && !_waiting.empty()) {
    std::function<void()> step = std::move(_waiting.front());
    _waiting.pop_front();
    step();
  }
  _runningWaiting = false;
}

void TrackingRun::VXInitCamera(const std::string& connection, Answer answer)
{
  whenIdle([this, connection, answer = std::move(answer)]() mutable {
    startFor(connection, std::move(answer));
  });
}

// Runs only when no start is under way, so _startConnection and _startAnswer can hold a single
// pending caller.
void TrackingRun::startFor(const std::string& connection, Answer answer)
{
  if (_teardownStarted.load()) {
    serverLog("VXInitCamera: the server is ending; no new start");
    answer(kNoCamera);
    return;
  }
  // 1. A run exists: one user more. (A run whose users the watchdog counted
  // down to 0 still exists until its teardown runs.)
  if (_starts.total() != 0 || _running.load()) {
    _starts.add(connection);
    answer(0);
    return;
  }
  _starting = true;
  _startConnection = connection;
  _startAnswer = std::move(answer);
  beginStart();
}

void TrackingRun::endStart(int code)
{
  // _starting is cleared before runWaiting, which would otherwise run nothing. The answer goes out
  // before the waiting steps, so the first caller hears its result ahead of those that came later.
  _starting = false;
  Answer answer = std::move(_startAnswer);
  _startAnswer = nullptr;
  if (answer)
    answer(code);
  runWaiting();
}

void TrackingRun::beginStart()
{
  // 2. The display controller.
  trace("VXICInit");
  // A refusal here leaves nothing open, so the start ends without abandonStart. From the next step
  // on, a failure has to close the controller again.
  if (VXICInit() == kControllerRefused) {
    serverLog("start: the display controller refused to start");
    endStart(kControllerRefused);
    return;
  }
  _controllerOpen = true;

  // 3. The 3D camera's control, kept awake while it answers.
  trace("Control_3D_Init");
  // Zero means success for both calls. A failure does not stop the start; it only leaves the
  // keep-alive off.
  if (Control_3D_Init() == 0) {
    trace("Wake_up_3DCam");
    if (Wake_up_3DCam() == 0)
      startKeepAlive();
  }

  // 4. The camera's device path: a try after each wait, the loop free
  // meanwhile.
  _pathTries = 0;
  scheduleDevicePathTry();
}

void TrackingRun::scheduleDevicePathTry()
{
  // The context object is the timer's receiver, so a pending try is dropped once that object is
  // destroyed.
  QTimer::singleShot(int(_seams.pathRetryWait.count()), _context.get(), [this] { tryDevicePath(); });
}

void TrackingRun::tryDevicePath()
{
  char16_t path[kPathLength] = {};
  ++_pathTries;
  trace("Get_3D_Camera_ptr");
  if (Get_3D_Camera_ptr(path, 1, kPathLength) == 0) {
    trace("device path");
    buildRun(narrowPath(path));
    return;
  }
  // Tries 1 to 19 schedule another one and the 20th gives up. Since a wait comes before the first
  // try too, a failing search takes 20 waits.
  if (_pathTries < kPathTries) {
    scheduleDevicePathTry();
    return;
  }
  endStart(abandonStart(kNoCamera, "no 3D camera reported its device path"));
}

// Each step relies on the ones before it. A failure answers the client with the failing call's own
// code, or with a code from this file, after abandonStart has taken down whatever was built so
// far.
void TrackingRun::buildRun(const std::string& devicePath)
{
  // 5, 6. Its capture device, else the first one.
  _devices = std::make_unique<CaptureDeviceList>();
  _devices->enumerate();
  if (_devices->devices().empty())
    return endStart(abandonStart(kNoCamera, "no capture device"));
  const int deviceIndex = _devices->findCaptureDevice(devicePath);
  const CaptureDevice& device = _devices->devices()[std::size_t(deviceIndex)];
  if (device.symbolicLink != devicePath)
    serverLog("start: no capture device at " + devicePath + "; using " + device.symbolicLink);
  _devicePath = device.symbolicLink;

  // 7. The tracking library.
  trace("ovAPIInit");
  if (const int rc = ovAPIInit(); rc < 0)
    return endStart(abandonStart(rc, "ovAPIInit answered " + std::to_string(rc)));
  // Set only after success, because a partial cleanup decides by this flag whether ovAPIQuit is
  // due.
  _libraryInitialised = true;
  CaptureSource::setLibraryInitialised();

  // 8. The display's constants and the camera's calibration.
  DisplayConstants constants;
  constants.f = VXGetF();
  constants.a = VXGetA();
  DisplayOffsets initial;
  initial.xoff = VXGetXoff();
  (void)VXGetViewNum();
  constants.cot = VXGetCot();
  constants.t0 = VXGetT0();
  initial.pitch = VXGetPitch();
  const double nearRange = VXGetRangeMin();
  const double farRange = VXGetRangeMax();
  const int prediction = int(VXGetPrediction());
  ovCameraLensParams calibration{};
  calibration.focal_len.x = VXGetFx();
  calibration.focal_len.y = VXGetFy();
  calibration.principal_point.x = VXGetPx();
  calibration.principal_point.y = VXGetPy();
  calibration.skew = VXGetSkew();
  calibration.k1 = VXGetK1();
  calibration.calib_res.w = std::int32_t(VXGetResw());
  calibration.calib_res.h = std::int32_t(VXGetResh());
  _entry.setDisplayConstants(constants, initial);
  std::string reason;
  // Checked before any camera or engine exists, so that no pose can reach the x-offset division
  // with unusable constants.
  if (!validConstants(reason))
    return endStart(abandonStart(kControllerRefused, reason));

  // 9, 10. The image-push camera in the device's first format.
  const ovCameraVideoFormat format = device.formats.front();
  ovCameraSettings settings{};
  settings.lens_params = &calibration;
  trace("ovCameraCreateImagePush");
  if (const int rc = ovCameraCreateImagePush(&format, kPushQueueLength, &settings, &_camera); rc < 0)
    return endStart(abandonStart(rc, "ovCameraCreateImagePush answered " + std::to_string(rc)));

  // 11, 12. The head tracking engine and its pose callback.
  trace("ovEngineCreateWithCamera");
  if (const int rc = ovEngineCreateWithCamera(OV_API_ENGINE_TYPE_HEAD_TRACKER, _camera, &_engine);
      rc < 0)
    return endStart(abandonStart(rc, "ovEngineCreateWithCamera answered " + std::to_string(rc)));
  if (const int rc = ovHTRegisterHeadPoseCallback(_engine, &_entry, &CVXManifoldsEntry::onHeadPose);
      rc < 0)
    return endStart(abandonStart(rc, "ovHTRegisterHeadPoseCallback answered " + std::to_string(rc)));

  // 13 to 16. The tracking window.
  trace("window");
  if (const int rc = _window.create(_engine, _entry.showTrackWindow()); rc < 0)
    return endStart(abandonStart(rc, "the tracking window answered " + std::to_string(rc)));

  // 17. The user's x-offset addend.
  _entry.setXoffAdd(platform::settingsstore::readXoffAdd().value_or(VXGetXoffAdd()));

  // 18. Prediction and the tracking range; their answers do not matter.
  ovHTSetHeadPosePredictionEnabled(_engine, 1);
  ovHTSetHeadPosePredictionPeriodOffset(_engine, prediction);
  ovHTSetTrackingRanges(_engine, float(nearRange), float(farRange));

  // 19. Tracking.
  trace("ovEngineStart");
  if (const int rc = _seams.engineStart ? _seams.engineStart(_engine) : ovEngineStart(_engine);
      rc < 0)
    return endStart(abandonStart(rc, "ovEngineStart answered " + std::to_string(rc)));

  // 20. The camera's 3D mode and infrared light.
  trace("Camera_set_3D(1)");
  Camera_set_3D(1);
  Camera_SetIR_value(1);
  _cameraIn3d = true;

  // 21, 22. Capture, after one frame read as a test: on a thread of its
  // own, which the loop waits for without being held.
  try {
    // Thread::Later defers the capture thread: afterTestRead calls start() only once the test read
    // has brought a frame.
    _capture = std::make_unique<CaptureSource>(*_devices, deviceIndex, 0, _camera, calibration,
                                               CaptureSource::Seams{}, CaptureSource::Thread::Later);
  } catch (const std::exception& e) {
    return endStart(abandonStart(kNoCamera, std::string("capture: ") + e.what()));
  }
  trace("test read");
  CaptureSource* source = _capture.get();
  const int waitMs = int(_seams.testReadWait.count());
  QObject* context = _context.get();
  // The thread only reads the frame and posts the result. The rest of the start continues on the
  // loop's thread, and _starting stays true meanwhile, so other clients' requests queue up.
  _testRead = std::thread([this, source, waitMs, context] {
    const bool frameCame = source->testRead(waitMs);
    QMetaObject::invokeMethod(
        context, [this, frameCame] { afterTestRead(frameCame); }, Qt::QueuedConnection);
  });
}

void TrackingRun::afterTestRead(bool frameCame)
{
  // The thread's last act was to post this call, so the join is short. It must come before a
  // teardown frees the source the thread was reading.
  _testRead.join();
  if (!frameCame) {
    serverLog("start: no frame came from " + _devicePath + "; the server ends");
    // Unlike abandonStart, this ends the server. The teardown flag is already set when endStart
    // runs the waiting steps, so starts queued behind this one are answered with kNoCamera.
    failedStartTeardown();
    endStart(kNoCamera);
    return;
  }
  _capture->start();
  trace("capture started");
  // The run and its first user exist before the watchdog's first round, so
  // that a start whose caller registered no live process is taken down at
  // once.
  _running = true;
  _starts.add(_startConnection);

  // 24. The client watchdog, and the suspend's wait for the teardown.
  startWatchdog();
  // Taken only once a run exists, since it delays the system's sleep until the teardown releases
  // it.
  _events->takeInhibitor(kSleepDelay);

  // 25, 26.
  if (platform::settingsstore::writeUserCount(1) != 0)
    serverLog("start: the user count could not be stored");
  trace("started");
  endStart(0);
}

bool TrackingRun::validConstants(std::string& reason) const
{
  const DisplayConstants k = _entry.displayConstants();
  if (!std::isfinite(k.a) || k.a == 0.0f) {
    reason = "the display controller's A is " + std::to_string(k.a) + ": the x-offset divides by it";
    return false;
  }
  // Both bounds are refused as well: an F of 380 or 600 fails, while 300 or 1100 passes. NaN and
  // infinity are caught first, because NaN would slip through the range comparison.
  if (!std::isfinite(k.f) || (double(k.f) >= kNearestDepth && double(k.f) <= kFarthestDepth)) {
    reason = "the display controller's F is " + std::to_string(k.f) +
             ": a tracked head may be at that depth, where the x-offset divides by zero";
    return false;
  }
  return true;
}

// Leaves _teardownStarted unset and the server running, so a later VXInitCamera can try again from
// the beginning. The code is handed back for the caller to pass to endStart.
int TrackingRun::abandonStart(int code, const std::string& reason)
{
  serverLog("start failed (" + std::to_string(code) + "): " + reason);
  trace("start abandoned");
  takeDownQuietly();
  return code;
}

// Undoes a start at whatever step it stopped, without sending a last refresh or ending the server.
// Capture stops first because it was built on the camera that takeDown destroys.
void TrackingRun::takeDownQuietly()
{
  stopCapture();
  takeDown(Cleanup::Partial);
  stopKeepAlive();
  trace("Control_3D_Uninit");
  Control_3D_Uninit();
  trace("VXICClose");
  VXICClose();
  _controllerOpen = false;
}

void TrackingRun::failedStartTeardown()
{
  // Set without an exchange: closes, suspends and signals are still waiting in the queue while the
  // start is under way.
  _teardownStarted = true;
  tearDownRun(Refresh::None, CameraControl::Keep);
}

void TrackingRun::VXCloseCamera(const std::string& connection, Answer answer)
{
  whenIdle([this, connection, answer = std::move(answer)] { closeFor(connection, answer); });
}

void TrackingRun::closeFor(const std::string& connection, const Answer& answer)
{
  // Raised before the count changes, so that the watchdog does not ask for a teardown of its own
  // while this close is being decided.
  _closing = true;
  // The caller's own start, or nothing: another client's run is not its to end.
  const int left = _starts.closeOne(connection);
  // The flag is taken only when no start is left. With two starts open, the first close leaves 1
  // and just answers; the second leaves 0, takes the flag and tears down.
  if (left != 0 || _teardownStarted.exchange(true)) {
    if (left != 0)
      _closing = false;
    answer(0);
    return;
  }
  closeTeardown();
  // Answered after the teardown, so the client gets its reply when the camera and controller have
  // been released.
  answer(0);
}

void TrackingRun::connectionLeft(const std::string& connection)
{
  whenIdle([this, connection] { leftFor(connection); });
}

void TrackingRun::leftFor(const std::string& connection)
{
  // Dropping the starts does not take the run down here. The watchdog check below may ask for
  // that, and its request comes back as a queued call.
  if (const int ended = _starts.drop(connection); ended > 0)
    serverLog("client " + connection + " left the bus with " + std::to_string(ended) +
              " start(s) open; " + std::to_string(_starts.total()) + " user(s) left");
  _clients.prune(_seams.clientCheck, &serverLog);
  if (_watchdog)
    _watchdog->checkNow();
}

void TrackingRun::closeTeardown()
{
  trace("close teardown");
  _entry.setLost(true);
  tearDownRun(Refresh::First, CameraControl::Release);
}

void TrackingRun::shutdownOnSuspend()
{
  whenIdle([this] { suspendNow(); });
}

void TrackingRun::suspendNow()
{
  if (!exists()) {
    // With no run there is nothing to take down, so the system's sleep is not held up.
    _events->releaseInhibitor();
    return;
  }
  _closing = true;
  const int users = _starts.total();
  // A suspend counts as one user leaving. With 3 users, 2 remain and the run goes on; with 1, the
  // count reaches 0 and the teardown follows.
  _starts.lowerTo(users - 1);
  if (users > 1) {
    // The run goes on through the sleep; nothing to hold it back for.
    serverLog("suspend: " + std::to_string(users - 1) + " user(s) left; the run goes on");
    _events->releaseInhibitor();
    _closing = false;
    return;
  }
  if (_teardownStarted.exchange(true))
    return;
  suspendTeardown();
  _closing = false;
}

void TrackingRun::shutdownOnTerminate()
{
  whenIdle([this] { terminateNow(); });
}

void TrackingRun::terminateNow()
{
  // Taken even when no run exists, so a start that arrives before the loop quits is refused in
  // startFor.
  if (_teardownStarted.exchange(true))
    return;
  _closing = true;
  if (!_running.load()) {
    serverLog("no tracking run to take down");
    endServer();
    return;
  }
  closeTeardown();
}

void TrackingRun::suspendTeardown()
{
  trace("suspend teardown");
  // Marked lost before the teardown begins, as in closeTeardown; the watchdog's path leaves this
  // mark alone.
  _entry.setLost(true);
  tearDownRun(Refresh::Last, CameraControl::Keep);
}

void TrackingRun::requestWatchdogTeardown()
{
  // Posted instead of run in place: the request comes from inside the watchdog, and the teardown
  // stops that same watchdog in endServer.
  QMetaObject::invokeMethod(
      _context.get(), [this] { watchdogTeardown(); }, Qt::QueuedConnection);
}

void TrackingRun::watchdogTeardown()
{
  // A client that started since the request keeps the run.
  if (!exists() || _starts.total() > 0 || _closing.load())
    return;
  if (_teardownStarted.exchange(true))
    return;
  _closing = true;
  trace("watchdog teardown");
  serverLog("client watchdog: no client process is left; the run ends");
  tearDownRun(Refresh::First, CameraControl::Keep);
}

// The shared end of a run; the caller must have set _teardownStarted first. Refresh decides
// whether the display is told "lost" before the capture stops, after everything is down, or not at
// all. CameraControl::Keep leaves the 3D camera's control and the keep-alive timer as they are.
// The waits sleep on the calling thread and hold the event loop.
void TrackingRun::tearDownRun(Refresh refresh, CameraControl control)
{
  _starts.lowerTo(0);
  _entry.startShutdown();
  trace("shutdown started");
  if (refresh == Refresh::First) {
    std::this_thread::sleep_for(_seams.closeWait);
    refreshAsLost();
  }
  stopCapture();
  takeDown(Cleanup::Full);
  if (refresh == Refresh::Last) {
    std::this_thread::sleep_for(_seams.suspendWait);
    refreshAsLost();
  }
  if (control == CameraControl::Release) {
    stopKeepAlive();
    trace("Sleep_down_3DCam");
    Sleep_down_3DCam();
    trace("Control_3D_Uninit");
    Control_3D_Uninit();
  }
  trace("VXICClose");
  VXICClose();
  _controllerOpen = false;
  endServer();
}

void TrackingRun::stopCapture()
{
  if (!_capture)
    return;
  // Only stops the capture. The object lives on until T7 in takeDown, after the camera and the
  // library are gone.
  _capture->stop();
  trace("capture stopped");
}

// Takes things down in reverse order of use: the engine stops and loses its callback before the
// window goes, the window goes before the engine it was created with, and the engine before its
// camera. Each handle is checked and cleared, so a half-built start is handled too: if ovAPIInit
// failed, only T8 has work to do in a partial cleanup.
void TrackingRun::takeDown(Cleanup cleanup)
{
  if (_engine) {
    trace("T1");
    ovEngineStop(_engine);
    trace("T2");
    ovHTRegisterHeadPoseCallback(_engine, nullptr, nullptr);
  }
  if (_window.exists()) {
    trace("T3");
    _window.destroy();
  }
  if (_engine) {
    trace("T4");
    ovEngineDestroy(&_engine);
    _engine = nullptr;
  }
  if (_camera) {
    trace("T5");
    ovCameraDestroy(&_camera);
    _camera = nullptr;
  }
  // A full cleanup always quits the library, while a partial one does so only if this start
  // initialised it. The device strings are kept until after ovAPIQuit.
  if (cleanup == Cleanup::Full || _libraryInitialised) {
    trace("T6");
    ovAPIQuit();
    _libraryInitialised = false;
    // The library has let go of everything, the devices' names included.
    CaptureSource::setLibraryQuit();
    if (_devices)
      _devices->forgetStrings();
  }
  // The capture source was built on the device list, so it is freed before the list.
  if (_capture) {
    trace("T7");
    _capture.reset();
  }
  if (_devices) {
    trace("T8");
    _devices.reset();
  }
  // A partial cleanup skips this when the start never switched the camera to 3D.
  if (cleanup == Cleanup::Full || _cameraIn3d) {
    trace("T9");
    Camera_SetIR_value(1);
    trace("T10");
    Camera_set_3D(0);
    _cameraIn3d = false;
  }
  _running = false;
}

void TrackingRun::refreshAsLost()
{
  // The last offsets sent, an empty window, lost, format 0.
  const DisplayOffsets last = _entry.lastOffsets();
  trace("RefreshData");
  RefreshData(last.xoff, last.pitch, 0, 0, 0, 0, true, 0, _entry.eco());
}

void TrackingRun::endServer()
{
  if (_watchdog)
    _watchdog->stop();
  // Released only after the teardown steps, since letting go allows a delayed suspend to proceed.
  if (_events->holdsInhibitor()) {
    _events->releaseInhibitor();
    trace("sleep inhibitor released");
  }
  trace("quit");
  if (_seams.quit) {
    _seams.quit();
    return;
  }
  // Queued, so that the current call can return first; closeFor still has its answer to send after
  // the teardown.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void TrackingRun::startKeepAlive()
{
  // The timer is made once and reused when a start follows an abandoned one. It fires from the
  // event loop, so no message goes out while a teardown sleeps.
  if (!_keepAlive) {
    _keepAlive = std::make_unique<QTimer>();
    _keepAlive->setInterval(kKeepAliveMs);
    QObject::connect(_keepAlive.get(), &QTimer::timeout, [] { send_Msg(); });
  }
  _keepAlive->start();
  trace("keep-alive started");
}

void TrackingRun::stopKeepAlive()
{
  if (!_keepAlive || !_keepAlive->isActive())
    return;
  _keepAlive->stop();
  trace("keep-alive stopped");
}

bool TrackingRun::keepAliveRunning() const
{
  return _keepAlive && _keepAlive->isActive();
}

bool TrackingRun::holdsSleepInhibitor() const
{
  return _events->holdsInhibitor();
}

void TrackingRun::startWatchdog()
{
  // The watchdog reaches the run only through these hooks: it reads the closing flag, lowers the
  // user count to the number of live clients and posts a teardown request.
  ClientWatchdog::Hooks hooks;
  hooks.closing = [this] { return _closing.load(); };
  hooks.lowerUserCount = [this](int live) { _starts.lowerTo(live); };
  hooks.requestTeardown = [this] { requestWatchdogTeardown(); };
  _watchdog = std::make_unique<ClientWatchdog>(_clients, std::move(hooks), _seams.clientCheck,
                                               &serverLog, _seams.watchdogPeriod);
  trace("watchdog started");
}

void TrackingRun::onSystemEvent(SystemEvent event)
{
  if (event == SystemEvent::Suspend) {
    shutdownOnSuspend();
    return;
  }
  // Awake again: the next suspend waits for the teardown again.
  if (exists())
    _events->takeInhibitor(kSleepDelay);
}

void TrackingRun::VXRestTracking()
{
  // Starts the existing engine again without rebuilding anything; without an engine the call does
  // nothing.
  if (_engine)
    ovEngineStart(_engine);
}

void TrackingRun::setShowTrackWindow(bool show)
{
  // Stored in the entry even when no window exists, because buildRun reads it from there when it
  // creates one.
  _entry.setShowTrackWindow(show);
  if (_window.exists())
    _window.show(show);
}

} // namespace viewhub
