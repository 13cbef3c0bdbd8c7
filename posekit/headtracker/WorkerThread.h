#pragma once
// HeadTrackerPack::WorkerThread: a reusable thread that sleeps until it is
// handed a job, runs one job at a time and can be stopped. A derived class
// supplies the job (`work`) and, when it needs them, `setUp` and `cleanUp`;
// the GPU tracker's worker is one.
//
// On the thread: `setUp` once (false ends the thread at once, logged, without
// `cleanUp`); then, for every wake-up, a stop request ends the loop with
// `cleanUp` (a pending job is dropped), otherwise the pending job runs. Several
// `notifyJob` calls while a job runs give one further run of `work`. A job
// that throws is logged (as Debug::runInsideHandler does), `cleanUp` runs and
// the thread ends; later `notifyJob` calls are accepted and run nothing. An
// interruption while waiting (the destructor of the underlying
// ov::thread::Thread) ends the thread without `cleanUp`.
//
// The stop request is never cleared: a worker that was stopped and joined may
// be started again, and its new thread runs `setUp`, then `cleanUp`, and ends.
//
// Threading: `start`, `join` and the destructor are the owner's; `notifyJob`
// and `stop` may be called from any thread. The two flags are guarded by the
// worker's recursive mutex; `work` and `cleanUp` run on the worker's thread
// without it. The thread runs at PRIORITY_HIGH: a raise the process may not
// make is clamped by the priority layer, with its warning. Not copyable.
//
// Ownership: the worker owns its thread. The destructor stops the worker and
// waits for the thread; a derived class whose `work` uses its own members must
// call `stop` and `join` in its own destructor, before they go.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/String.h"
#include "posekit/foundation/WaitCondition.h"

#include <memory>

namespace ov::thread {
class Thread;
}

namespace HeadTrackerPack {

class WorkerThread
{
public:
  /// Stores the name, which also names the thread in the registries and in
  /// log lines; both flags clear, no thread.
  explicit WorkerThread(const ov::string::String& name);
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  /// `stop`, then waits for the thread and destroys it. Never throws.
  virtual ~WorkerThread();

  /// Creates and starts the thread (named as the worker, PRIORITY_HIGH).
  /// - requires: no thread exists (Debug::FatalProgramError "Fatal Error",
  ///   "Precondition failure: _thread.get() == 0").
  void start();
  /// Marks a job pending and wakes the thread. A derived class stores the
  /// job's input first, under its own lock.
  void notifyJob();
  /// Requests the end of the loop and wakes the thread; does not wait.
  /// Nothing happens when no thread exists.
  void stop();
  /// Waits until the thread has ended and destroys it, so that `start` may be
  /// called again. Nothing happens when no thread exists.
  void join();

  const ov::string::String& name() const { return _name; }
  /// Whether `stop` was called on a started worker.
  bool isStopRequested() const;

protected:
  /// Runs once on the new thread before the loop; false ends the thread.
  virtual bool setUp() { return true; }
  /// The job.
  virtual void work() = 0;
  /// Runs on the thread when it leaves its loop on a stop request or after a
  /// failed job.
  virtual void cleanUp() {}

  /// Whether a job is pending (taken by the thread when it starts the job).
  bool isJobPending() const;

private:
  void main();

  const ov::string::String _name;
  bool _stopRequested = false;
  bool _jobPending = false;
  ov::thread::WaitCondition _condition;
  std::unique_ptr<ov::thread::Thread> _thread;
  mutable ov::thread::Mutex _mutex;
};

} // namespace HeadTrackerPack
