/*
 * Puts the library's Lock and exceptions around a Boost condition variable. Each wait checks that
 * the mutex is held exactly once, lets Boost release and retake it through the Lock, and checks
 * again on the way out. The predicate templates of the header end in the two ForPredicate loops
 * here, and a Boost interruption leaves any of the waits as ThreadInterruptedException.
 */
#include "posekit/foundation/WaitCondition.h"

#include "posekit/foundation/Lock.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/foundation/ThreadExceptions.h"

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/exceptions.hpp>

namespace ov::thread {
namespace {

constexpr const char* waitFunction = "ov::thread::WaitCondition::wait";
constexpr const char* timedWaitFunction = "ov::thread::WaitCondition::timedWait";

[[noreturn]] void throwInterrupted(Lock& lock, int line, const char* function)
{
  // Boost has retaken the mutex through the Lock before the interruption
  // left its wait.
  lock.checkLockedOnce();
  throw ThreadInterruptedException(ov::exception::SourceLocation(line, __FILE__, function));
}

boost::chrono::milliseconds timeout(int milliseconds)
{
  // Negative times become 0, so -5 gives up at once and does not wait for ever; a caller wanting
  // no limit has to use wait, as ThreadFifo does.
  return boost::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
}

} // namespace

struct WaitCondition::Impl
{
  // Works with any lockable, so the Lock's own lock()/unlock() keep the
  // mutex's count right across the wait.
  boost::condition_variable_any condition;
};

WaitCondition::WaitCondition() : _impl(std::make_unique<Impl>()) {}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
WaitCondition::~WaitCondition() = default;

void WaitCondition::wait(Lock& lock)
{
  OV_PROFILE_CODE_REGION(region, "foundation!thread/waitcondition!WaitCondition::wait!");
  lock.checkLockedOnce();
  try {
    _impl->condition.wait(lock);
  } catch (const boost::thread_interrupted&) {
    throwInterrupted(lock, __LINE__, waitFunction);
  }
  lock.checkLockedOnce();
}

bool WaitCondition::timedWait(Lock& lock, int milliseconds)
{
  OV_PROFILE_CODE_REGION(region, "foundation!thread/waitcondition!WaitCondition::timedWait!");
  lock.checkLockedOnce();
  bool notified = false;
  try {
    // A spurious wake-up also counts as no_timeout, so true does not prove that the awaited state
    // has come.
    notified = _impl->condition.wait_for(lock, timeout(milliseconds)) == boost::cv_status::no_timeout;
  } catch (const boost::thread_interrupted&) {
    throwInterrupted(lock, __LINE__, timedWaitFunction);
  }
  lock.checkLockedOnce();
  return notified;
}

void WaitCondition::waitForPredicate(Lock& lock, PredicateCall call, void* predicate)
{
  OV_PROFILE_CODE_REGION(region, "foundation!thread/waitcondition!WaitCondition::wait!");
  lock.checkLockedOnce();
  try {
    // Testing before the first wait catches a change whose notification came before this call,
    // which would otherwise be missed.
    while (!call(predicate))
      _impl->condition.wait(lock);
  } catch (const boost::thread_interrupted&) {
    throwInterrupted(lock, __LINE__, waitFunction);
  }
  lock.checkLockedOnce();
}

bool WaitCondition::timedWaitForPredicate(Lock& lock, int milliseconds, PredicateCall call,
                                          void* predicate)
{
  OV_PROFILE_CODE_REGION(region, "foundation!thread/waitcondition!WaitCondition::timedWait!");
  lock.checkLockedOnce();
  // One deadline serves all rounds: with 100 ms, a wake-up after 60 ms that finds the predicate
  // false leaves 40 ms, not another 100. The steady clock ignores changes to the system time.
  const auto deadline = boost::chrono::steady_clock::now() + timeout(milliseconds);
  bool result = false;
  try {
    while (!(result = call(predicate))) {
      if (_impl->condition.wait_until(lock, deadline) == boost::cv_status::timeout) {
        // The state may have changed while the expired wait was retaking the mutex, so the
        // predicate decides the result, not the time-out.
        result = call(predicate);
        break;
      }
    }
  } catch (const boost::thread_interrupted&) {
    throwInterrupted(lock, __LINE__, timedWaitFunction);
  }
  lock.checkLockedOnce();
  return result;
}

void WaitCondition::notifyOne() noexcept { _impl->condition.notify_one(); }

void WaitCondition::notifyAll() noexcept { _impl->condition.notify_all(); }

} // namespace ov::thread
