#pragma once
// The machine's one tracking run, owned by the tracking server: built by the
// first user's start, counted for later users, and taken down by the last
// user's close, by a system suspend, by the client watchdog when no client
// process is left, by SIGTERM or SIGINT, or by a start that fails.

#include "viewhub/ClientList.h"
#include "viewhub/ConnectionStarts.h"

#include "posekit/ov_api.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QObject;
class QTimer;

namespace platform::systemevents {
class SystemEvents;
class TerminationSignals;
enum class SystemEvent;
} // namespace platform::systemevents

namespace viewhub {

class CVXManifoldsEntry;
class CaptureDeviceList;
class CaptureSource;
class ClientWatchdog;
class TrackingWindow;

/// What tests change; the defaults are the server's.
struct TrackingRunSeams
{
  /// The system's events; null: logind's, made and owned by the run.
  platform::systemevents::SystemEvents* events = nullptr;
  /// The wait before each of the 20 tries for the camera's device path.
  std::chrono::milliseconds pathRetryWait{200};
  /// How long the start's test read waits for the first frame.
  std::chrono::milliseconds testReadWait{2000};
  /// The client watchdog's period.
  std::chrono::milliseconds watchdogPeriod{1000};
  /// Whether SIGTERM and SIGINT take the run down and end the server.
  bool followTerminationSignals = true;
  /// The most entries the client list holds.
  std::size_t clientListCapacity = ClientList::kDefaultCapacity;
  /// The waits of the close and watchdog teardowns before their refresh,
  /// and of the suspend teardown after its steps.
  std::chrono::milliseconds closeWait{300};
  std::chrono::milliseconds suspendWait{20};
  /// Ends the server: empty, a queued QCoreApplication::quit.
  std::function<void()> quit;
  /// Receives the name of every step of the starts and teardowns.
  std::function<void(std::string_view)> trace;
  /// How the watchdog checks a client; empty: its pidfd.
  ClientList::Check clientCheck;
  /// Starts the engine at the start; empty: ovEngineStart.
  std::function<ovReturnCode(ovEngineHandle)> engineStart;
};

/// Bound to the server's main thread, the thread of the tracking library's
/// Qt application, whose event loop runs the keep-alive timer, the power
/// events, the start's waits and every teardown. Only
/// requestWatchdogTeardown, userCount and the client list may be used from
/// other threads.
///
/// Users are counted per client connection (its unique bus name): a
/// connection's close ends one of its own starts and nothing else, its
/// departure from the bus ends all of them, and the user count is their sum.
///
/// A first start waits for the camera's device path and its first frame
/// without holding the loop; starts, closes, departures, suspends and
/// termination requests that come meanwhile wait for it and then run one
/// after another in the order they came, as if the loop had been held.
///
/// Owns the run's objects (camera, engine, window, capture source and device
/// list, keep-alive timer, watchdog, sleep inhibitor, termination signals);
/// the server object and the window stand-in are the caller's and must
/// outlive it.
class TrackingRun
{
public:
  /// Receives a start's or a close's result once it is known.
  using Answer = std::function<void(int)>;

  TrackingRun(CVXManifoldsEntry& entry, TrackingWindow& window, TrackingRunSeams seams = {});
  /// Takes down a run that no teardown took down, without ending anything.
  /// A start under way is abandoned unanswered.
  ~TrackingRun();
  TrackingRun(const TrackingRun&) = delete;
  TrackingRun& operator=(const TrackingRun&) = delete;

  /// Starts the run for the first user, or counts one more start of the
  /// connection. Answers 0; 1 when the display controller refuses (also for
  /// unusable constants); 10 when the 3D camera, its capture device or its
  /// first frame is missing, or when the server is already ending; a negative
  /// code of the tracking library. A failed start leaves nothing running;
  /// only one that fails at its test read ends the server.
  void VXInitCamera(const std::string& connection, Answer answer);
  /// One start of the connection less; when that was the last start of all,
  /// the run is taken down and the server ends. A close from a connection
  /// without a start of its own does nothing. Answers 0.
  void VXCloseCamera(const std::string& connection, Answer answer);
  /// The connection has left the bus: its starts end (the run goes on until
  /// the watchdog finds no live client or a close takes it down), the ended
  /// clients leave the list, and the watchdog checks at once.
  void connectionLeft(const std::string& connection);
  /// Starts the engine again, when there is one.
  void VXRestTracking();
  /// Shows or hides the window from now on.
  void setShowTrackWindow(bool show);

  /// Registers a client process for the watchdog, after dropping the ended
  /// ones. false when the list is full of processes of their own.
  bool addClient(std::uint32_t pid) { return _clients.add(pid); }
  std::vector<std::uint32_t> clients() const { return _clients.pids(); }
  int userCount() const noexcept { return _starts.total(); }
  /// Whether a run is going: started and not taken down.
  bool exists() const noexcept { return _running.load() && !_teardownStarted.load(); }
  bool teardownStarted() const noexcept { return _teardownStarted.load(); }
  /// Whether a first start is waiting for the camera.
  bool startInProgress() const noexcept { return _starting; }

  /// The system is about to sleep: one user less, and the run taken down
  /// when none is left.
  void shutdownOnSuspend();
  /// The server is asked to end (SIGTERM, SIGINT): the close's teardown when
  /// a run exists, then the end of the server.
  void shutdownOnTerminate();
  /// From the watchdog's thread: the teardown for a run without live
  /// clients, run later on the main loop (unless a client started since).
  void requestWatchdogTeardown();

  // The run's objects, for tests.
  ovEngineHandle engine() const noexcept { return _engine; }
  ovCameraHandle camera() const noexcept { return _camera; }
  bool keepAliveRunning() const;
  bool holdsSleepInhibitor() const;

private:
  enum class Cleanup { Partial, Full };
  /// Where a teardown refreshes the display as lost: before it takes the
  /// run down (after a wait), after it (after a shorter wait), or not.
  enum class Refresh { First, Last, None };
  /// Whether it also puts the camera to sleep, stops the keep-alive timer
  /// and releases the camera control object.
  enum class CameraControl { Release, Keep };

  void trace(std::string_view step) const;
  /// Runs the step now, or after the start under way.
  void whenIdle(std::function<void()> step);
  void runWaiting();
  void startFor(const std::string& connection, Answer answer);
  void closeFor(const std::string& connection, const Answer& answer);
  void leftFor(const std::string& connection);
  void suspendNow();
  void terminateNow();
  // The first start, step by step; endStart answers it.
  void beginStart();
  void scheduleDevicePathTry();
  void tryDevicePath();
  void buildRun(const std::string& devicePath);
  void afterTestRead(bool frameCame);
  void endStart(int code);
  int abandonStart(int code, const std::string& reason);
  /// What a start made, taken down without ending the server.
  void takeDownQuietly();
  void failedStartTeardown();
  void closeTeardown();
  void suspendTeardown();
  void watchdogTeardown();
  void tearDownRun(Refresh refresh, CameraControl control);
  void stopCapture();
  void takeDown(Cleanup cleanup);
  void refreshAsLost();
  void endServer();
  void startKeepAlive();
  void stopKeepAlive();
  void startWatchdog();
  void onSystemEvent(platform::systemevents::SystemEvent event);
  bool validConstants(std::string& reason) const;

  CVXManifoldsEntry& _entry;
  TrackingWindow& _window;
  TrackingRunSeams _seams;
  std::unique_ptr<platform::systemevents::SystemEvents> _ownEvents;
  platform::systemevents::SystemEvents* _events = nullptr;
  std::unique_ptr<QObject> _context;
  std::unique_ptr<QTimer> _keepAlive;

  std::unique_ptr<platform::systemevents::TerminationSignals> _signals;

  ClientList _clients;
  ConnectionStarts _starts;
  std::unique_ptr<ClientWatchdog> _watchdog;
  std::unique_ptr<CaptureDeviceList> _devices;
  std::unique_ptr<CaptureSource> _capture;
  ovCameraHandle _camera = nullptr;
  ovEngineHandle _engine = nullptr;
  bool _controllerOpen = false;
  bool _libraryInitialised = false;
  bool _cameraIn3d = false;

  // The first start under way, and what waits for it.
  bool _starting = false;
  std::string _startConnection;
  Answer _startAnswer;
  int _pathTries = 0;
  int _deviceIndex = 0;
  std::string _devicePath;
  std::thread _testRead;
  std::deque<std::function<void()>> _waiting;
  bool _runningWaiting = false;

  std::atomic<bool> _closing{false};
  std::atomic<bool> _running{false};
  std::atomic<bool> _teardownStarted{false};
};

} // namespace viewhub
