#pragma once
// The diagnostics layer's worker thread: a named QThread that repeats one
// loop body while its run flag is set, with a priority, an optional ideal
// processor and a start, loop and stop protocol.
//
// On the new thread: the thread records its id, registers in both thread
// registries under its name, enters the multi-threaded apartment, sets the
// started flag, applies its priority and ideal processor, calls `setUp` once,
// `main` again and again while the run flag is set, and `tearDown` once; then
// it unregisters and clears both flags. The loop runs inside
// Debug::runInsideHandler: an exception escaping it is logged once and then
// leaves the thread function, which ends the process with a crash report
// (it is not unregistered).
//
// Subclasses provide `main` and the three Thread::Lockable operations over a
// mutex of their own, and pass the thread's name to the constructor.
//
// Threading: `start`, `stop`, `stopLoop` and `setPriority` are called by the
// owner's thread (`stopLoop` also from the worker itself); `setUp`, `main`
// and `tearDown` run on the worker. The flags are atomic. The destructor
// neither stops nor waits for the thread: owners stop it first, and must not
// destroy a thread whose stop failed (QThread refuses to be destroyed while
// it runs).

#include "posekit/diagnostics/Lockable.h"
#include "posekit/diagnostics/ThreadPriority.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace Thread {

class CleanThread : public QThread, public Lockable
{
  Q_OBJECT

public:
  /// How long `start` waits for the thread to initialise itself by default:
  /// 2,000 polls 5 ms apart, 10 seconds.
  static constexpr int kStartPollMs = 5;
  static constexpr int kStartPolls = 2000;
  static constexpr int kStartTimeLimitMs = kStartPollMs * kStartPolls;
  /// How long `stop` and `stopLoop` wait for the thread to end by default.
  static constexpr int kStopTimeLimitMs = 10000;

  /// Thread::Priority NORMAL, no ideal processor, not running.
  explicit CleanThread(const std::string& name);
  ~CleanThread() override;

  /// Starts the thread and returns `waitTillStarted`. When the thread runs
  /// already, logs "Thread already started", starts nothing and returns
  /// whether its loop is still to run.
  bool start();
  /// Waits (5 ms polls, at most startTimeLimitMs, 10 seconds unless a
  /// subclass set another limit) while the run flag is set and the thread has
  /// not initialised itself; returns true once the thread has started (even
  /// when its loop has ended again since), false when its loop was stopped
  /// before that.
  /// Throws Debug::FatalProgramError startTimeoutMessage(limit), "Thread did
  /// not start in 10 seconds!" at the default limit (details the name), when
  /// the thread is still not started.
  bool waitTillStarted();
  /// How long `start` and `waitTillStarted` wait for the thread to start.
  int startTimeLimitMs() const { return _startTimeLimitMs; }
  /// The message of the error a start that gave up after timeLimitMs throws:
  /// "Thread did not start in 10 seconds!", "... in 0.05 seconds!".
  static std::string startTimeoutMessage(int timeLimitMs);

  /// Ends the loop: calls stopLoop(timeLimitMs); subclasses may do more.
  /// Throws Debug::Error<CleanThread> "Failed to stop thread " (details the
  /// name) when the thread has not ended within the time limit.
  virtual void stop(int timeLimitMs = kStopTimeLimitMs);

  /// Clears the run flag: the loop ends after the current pass of `main`.
  /// Called on the thread itself it returns true at once. From any other
  /// thread it waits until the thread has ended and logs "Stopped thread " +
  /// name + " ok.", but for at most timeLimitMs (0 or less: no waiting): when
  /// the thread is still running then, it logs a warning and returns false.
  /// A thread that is not running logs "Thread " + name + " has already
  /// ended." and returns true.
  /// Ended means gone: QThread reports the end of `run` before the C library
  /// runs the thread's thread-local and thread-specific destructors, and the
  /// stop waits for those too (within the same limit, with the same warning),
  /// also when it finds the thread not running.
  virtual bool stopLoop(int timeLimitMs = kStopTimeLimitMs);

  /// Whether the QThread runs.
  bool isRunning() const { return QThread::isRunning(); }
  /// The run flag: set by `start`, cleared by `stopLoop` and when the loop ends.
  bool loopRunning() const { return _run.load(); }
  /// Whether the thread has initialised itself and its loop has not ended.
  bool hasStarted() const { return _started.load(); }

  /// Stores the priority; a started thread applies it before its next pass
  /// of `main`, a thread that has not started yet when it starts. A priority
  /// beyond what the process may set is clamped with a warning. Logs "Set
  /// priority of thread " + name + " to " + priority name when it is applied
  /// and not NORMAL.
  void setPriority(Thread::Priority priority);
  Thread::Priority priority() const { return _priority.load(); }

  const std::string& name() const { return _name; }
  /// The kernel's id of the thread (the last one started), 0 before it first
  /// started.
  std::uint32_t threadId() const { return _threadId.load(); }
  int idealProcessor() const { return _idealProcessor; }

protected:
  /// Called once on the thread before the loop.
  virtual void setUp() {}
  /// One pass of the loop body.
  virtual void main() = 0;
  /// Called once on the thread after the loop.
  virtual void tearDown() {}

  /// The processor the thread prefers, -1 for none; set before `start`. On
  /// Linux it is a hint only (the system has no ideal processor), checked
  /// against the processors there are.
  void setIdealProcessor(int processor) { _idealProcessor = processor; }
  /// How long `start` waits for the thread to start (at least one poll); set
  /// before `start`. Threads keep the default; tests of a start that gives up
  /// pass a short one.
  void setStartTimeLimit(int timeLimitMs) { _startTimeLimitMs = timeLimitMs; }

  /// Applies the stored priority; on the thread itself, once started.
  /// Throws Debug::Error<CleanThread> "Could not set priority of thread:"
  /// when the system fails for a reason other than permission.
  void adjustPriority();
  /// Applies the ideal processor; on the thread itself, once started.
  /// Throws Debug::Error<CleanThread> "Could not set affinity for thread: "
  /// for a processor that does not exist.
  void adjustAffinity();
  /// Sets the started flag, then adjusts priority and affinity.
  void initialize();
  /// Clears the run flag at once, without waiting: for a subclass whose loop
  /// body tests loopRunning() under a lock of its own and then waits there,
  /// and which clears the flag under that lock before it wakes the body, so
  /// that the wake-up cannot be missed. `stopLoop` then waits for the thread.
  void clearRunFlag() { _run.store(false); }

private:
  void run() override;
  void runLoop();
  bool calledOnItself() const;
  /// Waits until the last thread started has gone, at most until the deadline.
  bool waitForExit(std::chrono::steady_clock::time_point deadline);

  std::atomic<bool> _run{false};
  const std::string _name;
  std::atomic<std::uint32_t> _threadId{0};
  std::atomic<Thread::Priority> _priority{Thread::NORMAL};
  // Set by setPriority on a started thread, taken by the worker before a pass.
  std::atomic<bool> _priorityChanged{false};
  int _idealProcessor = -1;
  int _startTimeLimitMs = kStartTimeLimitMs;
  std::atomic<bool> _started{false};
  // Set when the thread initialises itself, cleared by start: a loop that
  // ends before waitTillStarted looks still counts as started.
  std::atomic<bool> _initialized{false};
  // Set as the thread starts, cleared once a stop has seen it gone: only a
  // thread that ran just now is looked for, since the kernel reuses its id.
  std::atomic<bool> _exitPending{false};
};

} // namespace Thread
