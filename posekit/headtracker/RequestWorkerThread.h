#pragma once
// HeadTrackerPack::RequestWorkerThread: the common part of the head tracker's
// request workers (face search, head model building, pose search). A worker
// takes one request at a time from its owner, works on it on its own thread
// and reports the outcome through its state parameter and `finishedSignal`.
// The owner polls the state on its frames and never waits for the worker,
// unless it calls `waitWhileInProgress`, which waits for a bounded time.
//
// States (the parameter's entries): "Ready" 0 (nothing requested, or reset),
// "In Progress" 1 (a request waits for the thread or is being worked on),
// "Success" 2, "Fail" 3 (the last request failed, or the worker was
// stopped). A request moves any state to "In Progress", a reset any state to
// "Ready", a stop any state to "Fail"; only the worker's thread moves "In
// Progress" to "Success" or "Fail".
//
// A derived class adds its input and output records, its names and its work
// step: `hasInput`, `clearInput`, `clearOutput` (and `resetWork` for state
// that lives from one request to the next), and `work`. Its request operation
// stores the input through `request`. Its destructor calls `shutdown` first,
// since the loop calls the derived class.
//
// A work step that throws is logged (as Debug::runInsideHandler does) and
// counts as a failed request: the worker goes on serving requests.
//
// Threading: `request`, `reset` and the derived class's accessors of input and
// output take the worker's recursive mutex, which the thread holds for a whole
// step (the work included), so they wait until a running step has finished.
// The state parameter has its own lock, taken after the worker's: `state` and
// `waitWhileInProgress` never wait for the work in progress. `stopLoop` sets
// "Fail" at once and waits, bounded, for the thread, which ends after a
// running step (steps end by themselves). `finishedSignal` is sent on the worker's thread
// with the worker's mutex held. Only the owner's state machine (one thread)
// issues requests and resets.

#include "posekit/diagnostics/CleanThread.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/foundation/WaitCondition.h"

#include <atomic>
#include <string>

namespace HeadTrackerPack {

class RequestWorkerThread : public Thread::CleanThread
{
public:
  enum State { READY = 0, IN_PROGRESS = 1, SUCCESS = 2, FAIL = 3 };

  /// How long `waitWhileInProgress` waits by default.
  static constexpr int kDefaultWaitLimitMs = 30000;

  /// - threadName: the thread's name, also in log lines.
  /// - stateName: the state parameter's name; its value starts at "Ready".
  /// - priority: applied to the thread as it starts.
  RequestWorkerThread(const std::string& threadName, const std::string& stateName,
                      Thread::Priority priority = Thread::NORMAL);
  /// Stops the worker (see `shutdown`).
  ~RequestWorkerThread() override;

  /// The state, read under the parameter's own lock.
  State state() const;
  Property::ParamEnum& stateParameter() { return _state; }

  /// Under the worker's mutex: destroys the input and the output, resets the
  /// class's per-request state, state := "Ready".
  void reset();

  /// Waits while the state is "In Progress", for at most the wait limit.
  /// Returns true once the state is another; at the limit logs "WARNING: " +
  /// name + " still in progress" and returns false, the state unchanged.
  bool waitWhileInProgress();
  /// - requires: "milliseconds >= 0".
  void setWaitLimit(int milliseconds);
  int waitLimit() const { return _waitLimitMs.load(); }

  /// The priority setter: remembers the value last applied and hands a
  /// different one to CleanThread::setPriority.
  /// - requires: "priority >= Thread::IDLE && priority <= Thread::REALTIME".
  void setWorkerPriority(int priority);
  Thread::Priority workerPriority() const { return _workerPriority.load(); }

  /// Clears the run flag and sets "Fail" (which releases
  /// `waitWhileInProgress` at once), wakes the loop when no step runs, then
  /// waits, for at most timeLimitMs, for the thread to end: a running step
  /// ends first. Returns false when the thread has not ended by then
  /// (logged); it then ends after its step.
  bool stopLoop(int timeLimitMs = kStopTimeLimitMs) override;

  /// Sent after every completed request (success or failure).
  ov::pattern::signalslot::Signal<void()>& finishedSignal() { return _finishedSignal; }

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

protected:
  /// The request: under the worker's mutex, `storeInput()` replaces the
  /// pending input (the old one is destroyed), then the output is destroyed,
  /// the state becomes "In Progress" and the thread is woken.
  template <class StoreInput> void request(StoreInput&& storeInput)
  {
    ov::thread::Lock lock(&_mutex);
    storeInput();
    clearOutput();
    setState(IN_PROGRESS);
    _requestCondition.notifyOne();
  }

  /// Whether an input is pending. Called with the worker's mutex held.
  virtual bool hasInput() const = 0;
  /// Destroys the pending input. Called with the worker's mutex held.
  virtual void clearInput() = 0;
  /// Destroys the output, where the class keeps one.
  virtual void clearOutput() {}
  /// Resets the state the class keeps from one request to the next.
  virtual void resetWork() {}
  /// The work step on the pending input, on the worker's thread with its
  /// mutex held; returns whether the request succeeded.
  virtual bool work() = 0;
  /// Work that comes without a request (and before the next one): whether
  /// there is some, and doing it; on the worker's thread with its mutex held.
  virtual bool hasWorkBetweenRequests() { return false; }
  virtual void workBetweenRequests() {}
  /// Wakes the loop for work between requests; takes no lock, so a wake that
  /// comes while the loop is deciding to wait is taken up with the next one.
  void wakeForWork() { _requestCondition.notifyOne(); }

  /// Stops the thread and, should it not end within the stop limit, logs that
  /// and waits for it (a running thread cannot be destroyed). Never throws.
  /// Derived classes call it first in their destructors.
  void shutdown() noexcept;

private:
  void main() override;
  /// Under the state parameter's lock; wakes `waitWhileInProgress`.
  void setState(State state);
  /// The outcome of a step, unless a stop has set "Fail" meanwhile.
  void finishRequest(bool success);
  void runWorkStep(bool& success);

  mutable ov::thread::Mutex _mutex;
  ov::thread::WaitCondition _requestCondition;
  // Paired with the state parameter's own lock.
  ov::thread::WaitCondition _stateCondition;
  std::atomic<Thread::Priority> _workerPriority;
  std::atomic<int> _waitLimitMs{kDefaultWaitLimitMs};
  // Set while the thread works on a request (from taking it to the signal).
  std::atomic<bool> _inStep{false};
  Property::ParamEnum _state;
  ov::pattern::signalslot::Signal<void()> _finishedSignal;
};

} // namespace HeadTrackerPack
