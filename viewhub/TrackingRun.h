#pragma once
// The machine's one tracking run, owned by the tracking server: built by the
// first user's start, counted for later users, and taken down by the last
// user's close, by a system suspend, by the client watchdog when no client
// process is left, or by a start that fails.

#include "viewhub/ClientList.h"

#include "posekit/ov_api.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QTimer;

namespace platform::systemevents {
class SystemEvents;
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
/// events and every teardown. Only requestWatchdogTeardown, userCount and the
/// client list may be used from other threads.
///
/// Owns the run's objects (camera, engine, window, capture source and device
/// list, keep-alive timer, watchdog, sleep inhibitor); the server object and
/// the window stand-in are the caller's and must outlive it.
class TrackingRun
{
public:
  TrackingRun(CVXManifoldsEntry& entry, TrackingWindow& window, TrackingRunSeams seams = {});
  /// Takes down a run that no teardown took down, without ending anything.
  ~TrackingRun();
  TrackingRun(const TrackingRun&) = delete;
  TrackingRun& operator=(const TrackingRun&) = delete;

  /// Starts the run for the first user, or counts one more. 0; 1 when the
  /// display controller refuses (also for unusable constants); 10 when the
  /// 3D camera, its capture device or its first frame is missing; a negative
  /// code of the tracking library. A failed start leaves nothing running;
  /// only one that fails at its test read ends the server.
  int VXInitCamera();
  /// One user less; the last one takes the run down and ends the server. A
  /// close without a user does nothing. 0.
  int VXCloseCamera();
  /// Starts the engine again, when there is one.
  void VXRestTracking();
  /// Shows or hides the window from now on.
  void setShowTrackWindow(bool show);

  /// Registers a client process for the watchdog.
  void addClient(std::uint32_t pid) { _clients.add(pid); }
  std::vector<std::uint32_t> clients() const { return _clients.pids(); }
  int userCount() const noexcept { return _users.load(); }
  /// Whether a run is going: started and not taken down.
  bool exists() const noexcept { return _running.load() && !_teardownStarted.load(); }
  bool teardownStarted() const noexcept { return _teardownStarted.load(); }

  /// The system is about to sleep: one user less, and the run taken down
  /// when none is left.
  void shutdownOnSuspend();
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

  ClientList _clients;
  std::unique_ptr<ClientWatchdog> _watchdog;
  std::unique_ptr<CaptureDeviceList> _devices;
  std::unique_ptr<CaptureSource> _capture;
  ovCameraHandle _camera = nullptr;
  ovEngineHandle _engine = nullptr;
  bool _controllerOpen = false;
  bool _libraryInitialised = false;
  bool _cameraIn3d = false;

  std::atomic<int> _users{0};
  std::atomic<bool> _closing{false};
  std::atomic<bool> _running{false};
  std::atomic<bool> _teardownStarted{false};
};

} // namespace viewhub
