#pragma once
// Condition variable used with ov::thread::Lock, with time-outs and
// interruption.
//
// Every wait releases the Lock's mutex once and retakes it before returning,
// so the waiting thread must hold the mutex exactly once (checked before and
// after, "_is_locked && _mutex_ptr && _mutex_ptr->count() == 1"; a failed
// check releases nothing). Every wait is an interruption point of threads run
// by ov::thread::Thread: an interrupted wait throws ThreadInterruptedException
// with the Lock locked again.
//
// Notifications are not remembered: a thread that starts waiting after a
// notify is not woken by it. The plain waits may wake spuriously; the
// predicate forms neither return early nor wait longer because of that.
//
// Thread-safe. Not copyable. Waiting allocates nothing.

#include <memory>

namespace ov::thread {

class Lock;

class WaitCondition
{
public:
  WaitCondition();
  WaitCondition(const WaitCondition&) = delete;
  WaitCondition& operator=(const WaitCondition&) = delete;
  ~WaitCondition();

  /// Waits until notified (or a spurious wake-up).
  void wait(Lock& lock);
  /// Waits at most milliseconds from now; true when woken by a notification,
  /// false when the time ran out. 0 releases and retakes the mutex.
  bool timedWait(Lock& lock, int milliseconds);

  /// Returns once predicate() yields true (tested before the first wait).
  template <class Predicate>
  void wait(Lock& lock, Predicate predicate)
  {
    waitForPredicate(lock, &callPredicate<Predicate>, &predicate);
  }
  /// True as soon as predicate() yields true, also before the first wait;
  /// when the deadline (fixed at the call) has passed, one last predicate().
  template <class Predicate>
  bool timedWait(Lock& lock, int milliseconds, Predicate predicate)
  {
    return timedWaitForPredicate(lock, milliseconds, &callPredicate<Predicate>, &predicate);
  }

  /// Wakes one thread waiting now, if there is one.
  void notifyOne() noexcept;
  /// Wakes every thread waiting now.
  void notifyAll() noexcept;

private:
  using PredicateCall = bool (*)(void* predicate);
  template <class Predicate>
  static bool callPredicate(void* predicate)
  {
    return static_cast<bool>((*static_cast<Predicate*>(predicate))());
  }
  void waitForPredicate(Lock& lock, PredicateCall call, void* predicate);
  bool timedWaitForPredicate(Lock& lock, int milliseconds, PredicateCall call, void* predicate);

  struct Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace ov::thread
