#pragma once
// Offline file tracking: a movie played through a file camera into a head
// tracking engine of its own, with an optional window that shows (and may
// record) the tracked video and optional log files of the output records.
//
// A FileTracker is the record of one run, held by shared owners: the registry
// (fileTrackerRegistry) and a waiting call while it waits. It owns, in this
// order, the destroyer of its camera handle, the stopper of its engine and the
// output-data logger; they go in reverse, so the engine (whose last owner is
// normally the stopper) is gone before its camera handle is destroyed.
//
// The stopper latches completion: once its engine is seen stopped (the end of
// the movie stops it), or it stops the engine itself (destroy, abort, shut-down,
// the window closed), the run is complete.
//
// Threading: the exports run under apiMutex; the wait gives up one level of it
// around each of its 100 ms sleeps. The stopper's recursive lock serialises its
// stop against the window's destruction, which arrives on the main thread; the
// complete flag is also read by waiting threads without that lock. A window is
// made, shown and closed only on the main thread; from another thread it is
// closed through a posted call.

#include "posekit/api/ApiFrame.h"
#include "posekit/engines/EngineInterface.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/ov_api.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class QObject;
namespace CameraPack {
class FileCamera;
}
namespace Pattern {
class QSignalCatcher;
}
namespace videoLib {
class VideoDisplay;
}
namespace ov::engine {
class EODCallbackLogger;
class HeadTrackerEngineV2;
} // namespace ov::engine

namespace ov::miravue {

/// Destroys one camera handle when it goes; a refusal is logged as "Cannot destroy
/// ovCameraHandle". Never throws.
class ScopedOvCameraDestroyer
{
public:
  explicit ScopedOvCameraDestroyer(ovCameraHandle camera) noexcept : _camera(camera) {}
  ~ScopedOvCameraDestroyer();
  ScopedOvCameraDestroyer(const ScopedOvCameraDestroyer&) = delete;
  ScopedOvCameraDestroyer& operator=(const ScopedOvCameraDestroyer&) = delete;

private:
  ovCameraHandle _camera;
};

/// Stops a file tracker's engine once, and its window's recording with it.
class EngineStopper
{
public:
  /// - display: the run's window or null; with one, its destruction (on the main
  ///   thread) stops the engine.
  /// - movie: the camera whose frames must all come out of the engine before a run that
  ///   the movie's end stopped is complete (null: none need to); the engine stops at the
  ///   movie's end while the last frames read are still on their way through it.
  /// - requires: engine ("Precondition failure: _engine", fatal).
  EngineStopper(std::shared_ptr<ov::engine::HeadTrackerEngineV2> engine, videoLib::VideoDisplay* display,
                bool recording, std::shared_ptr<CameraPack::FileCamera> movie = nullptr);
  /// Stops as stop does; failures are logged as warnings, never passed on. A window still
  /// open is detached from the engine (it keeps showing the last frame) before the engine goes.
  virtual ~EngineStopper();
  EngineStopper(const EngineStopper&) = delete;
  EngineStopper& operator=(const EngineStopper&) = delete;

  /// Stops the engine unless the run has completed, then, while the window records, ends
  /// the recording (each wait of the recorder bounded, see ApiRecording.h) and closes the
  /// window: directly on the main thread, else through a posted call.
  void stop();
  /// Whether the run completed, checking every 100 ms for up to budget_ms (0: once,
  /// without sleeping). With a window and a Qt application, the calling thread's Qt events
  /// run every 2 ms meanwhile, so that a recorded window's paints keep pace with the
  /// engine. Gives up the frame's level of apiMutex around each sleep; empty when it could
  /// not take it back (inside a client callback, while another thread holds it). A run
  /// stopped by the movie's end completes once the frames read from the movie (fewer than
  /// its index says when the file is damaged) have come out of the engine, or 10 s after
  /// the end at the latest when some never do.
  std::optional<bool> waitComplete(int budget_ms, ApiLock& lock);
  /// The window went: forgotten, then stop.
  void onDisplayDestroyed(QObject* object);

private:
  /// The engine has stopped and, after the movie's end, given out the last frames read.
  bool runEnded();
  void onOutputData(const ov::engine::EngineInterface::EODAndImage& frame);
  bool hasDisplay() const noexcept { return _display.load() != nullptr; }
  /// Under the lock, with the window still there: the engine lets go of it, and the
  /// stopper forgets it.
  void forgetDisplay();

  std::shared_ptr<ov::engine::HeadTrackerEngineV2> _engine;
  /// Changed under the lock; also read by waiting threads.
  std::atomic<videoLib::VideoDisplay*> _display;
  bool _recording;
  std::atomic<bool> _complete{false};
  const std::shared_ptr<CameraPack::FileCamera> _movie;
  std::atomic<int> _frames_out{0};
  /// When the engine was first seen stopped while frames were still to come out.
  std::optional<std::chrono::steady_clock::time_point> _stopped_at;
  ov::engine::EngineInterface::OutputDataSlot _output_slot{this, &EngineStopper::onOutputData};
  ov::pattern::signalslot::Slot<void(QObject*)> _display_destroyed_slot{this, &EngineStopper::onDisplayDestroyed};
  Pattern::QSignalCatcher* _catcher = nullptr;
  ov::thread::Mutex _mutex;
};

/// The record of one run.
class FileTracker
{
public:
  FileTracker() = default;
  ~FileTracker();
  FileTracker(const FileTracker&) = delete;
  FileTracker& operator=(const FileTracker&) = delete;

  std::unique_ptr<ScopedOvCameraDestroyer> cameraDestroyer;
  std::unique_ptr<EngineStopper> engineStopper;
  std::unique_ptr<ov::engine::EODCallbackLogger> outputDataLogger;
};

/// Under the registry's lock, stops every registered tracker's engine, then empties the
/// registry (trackers that a waiting call still holds go when it returns). Abort and shut-down.
void stopAndClearFileTrackers();

} // namespace ov::miravue
