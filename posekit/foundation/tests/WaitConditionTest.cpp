/*
 * Checks waiting, notifying, time-outs, misuse and interruption of WaitCondition together with
 * Mutex and Lock. The plain variables shared between threads are guarded by the mutex, or read
 * only after the writing thread has been joined. A wait needs the mutex held exactly once,
 * releases it while blocked and holds it again on leaving, whether it returns or throws. The tests
 * observe this through the mutex's count.
 */
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/ThreadExceptions.h"
#include "posekit/foundation/WaitCondition.h"

#include <boost/thread/thread.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace wait_condition_test {

using ov::thread::Lock;
using ov::thread::Mutex;
using ov::thread::WaitCondition;
using testing::HasSubstr;

// Long enough never to run out on a loaded machine; the waits below end by
// notification long before.
constexpr int generousMs = 60000;

TEST(WaitCondition, NotifyWakesAWaiterAndTheLockIsHeldOnceAgain)
{
  Mutex m;
  WaitCondition cond;
  bool go = false;
  bool woken = false;
  int countAfter = -1;
  std::thread waiter([&] {
    Lock lock(&m);
    // The predicate is checked under the lock, so it makes no difference whether go is set before
    // the waiter arrives or while it waits.
    woken = cond.timedWait(lock, generousMs, [&] { return go; });
    // Read while the lock is still held; 1 means the mutex was taken again exactly once.
    countAfter = m.count();
  });
  {
    Lock lock(&m);
    go = true;
  }
  cond.notifyOne();
  waiter.join();
  EXPECT_TRUE(woken);
  EXPECT_EQ(countAfter, 1);
}

TEST(WaitCondition, NotifyAllWakesEveryWaiter)
{
  Mutex m;
  WaitCondition cond;
  bool go = false;
  int waiting = 0;
  int woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      Lock lock(&m);
      ++waiting;
      // notifyOne could wake another waiter whose predicate is still false, and the main thread
      // would sleep on.
      cond.notifyAll(); // tells the main thread, which waits on the same condition
      cond.wait(lock, [&] { return go; });
      ++woken;
    });
  }
  {
    Lock lock(&m);
    // Waiting releases the mutex so that the waiters can get in. Once the count is 3 and the main
    // thread holds the mutex, all three have released it inside their waits.
    ASSERT_TRUE(cond.timedWait(lock, generousMs, [&] { return waiting == 3; }));
    go = true;
  }
  cond.notifyAll();
  for (auto& t : waiters)
    t.join();
  EXPECT_EQ(woken, 3);
}

TEST(WaitCondition, PredicateWaitsReturnOnlyWhenThePredicateHolds)
{
  Mutex m;
  WaitCondition cond;
  int value = 0;
  int seen = -1;
  std::thread waiter([&] {
    Lock lock(&m);
    // The waiter may miss the values 1 and 2 or start only when 3 is set; in each case it must
    // leave with 3.
    cond.wait(lock, [&] { return value == 3; });
    seen = value;
  });
  for (int i = 1; i <= 3; ++i) {
    {
      Lock lock(&m);
      value = i;
    }
    cond.notifyAll(); // the waits for 1 and 2 must not end the predicate wait
  }
  waiter.join();
  EXPECT_EQ(seen, 3);
}

TEST(WaitCondition, NotificationsAreNotRememberedAndTimeOutsReportFalse)
{
  Mutex m;
  WaitCondition cond;
  // Nobody is waiting yet. If these calls were stored, the first timed wait below would report
  // true.
  cond.notifyOne();
  cond.notifyAll();
  Lock lock(&m);
  EXPECT_FALSE(cond.timedWait(lock, 0));
  EXPECT_FALSE(cond.timedWait(lock, 20));
  EXPECT_EQ(m.count(), 1);
  lock.checkLockedOnce();
}

TEST(WaitCondition, PredicateTimedWaitGivesThePredicatesValueAtTheDeadline)
{
  Mutex m;
  WaitCondition cond;
  Lock lock(&m);

  int calls = 0;
  EXPECT_TRUE(cond.timedWait(lock, generousMs, [&] { return ++calls > 0; }))
      << "a predicate that holds at once ends the wait before any waiting";
  EXPECT_EQ(calls, 1);

  EXPECT_FALSE(cond.timedWait(lock, 10, [] { return false; }));

  // The predicate turns true exactly when the deadline has passed: the one
  // last call after the time-out sees it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  // The deadline is taken before the call, so the wait's own 20 ms can't end earlier than it.
  EXPECT_TRUE(cond.timedWait(lock, 20, [&] { return std::chrono::steady_clock::now() >= deadline; }));
  EXPECT_EQ(m.count(), 1);
}

TEST(WaitCondition, WaitingWithoutHoldingTheMutexExactlyOnceIsRefusedWithoutReleasing)
{
  struct Case
  {
    const char* what;
    std::function<void(WaitCondition&, Lock&)> wait;
  };
  // The predicates here are true at once, yet the waits must still be refused, so the lock check
  // has to come before the predicate.
  const Case cases[] = {
      {"wait", [](WaitCondition& c, Lock& l) { c.wait(l); }},
      {"timedWait", [](WaitCondition& c, Lock& l) { c.timedWait(l, 0); }},
      {"predicate wait", [](WaitCondition& c, Lock& l) { c.wait(l, [] { return true; }); }},
      {"predicate timedWait",
       [](WaitCondition& c, Lock& l) { c.timedWait(l, 0, [] { return true; }); }},
  };
  for (const Case& c : cases) {
    Mutex m;
    WaitCondition cond;
    Lock outer(&m);
    // Locking again on the same thread raises the count to 2. Releasing once would then leave the
    // mutex held during the wait, and no other thread could get in to change the state.
    Lock inner(&m);
    try {
      c.wait(cond, inner);
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const ov::exception::InternalException& e) {
      EXPECT_THAT(e.what(), HasSubstr("Checkcondition failed: _is_locked && _mutex_ptr && "
                                      "_mutex_ptr->count() == 1"))
          << c.what;
    }
    EXPECT_EQ(m.count(), 2) << c.what;

    // This Lock does not hold the mutex itself, so it is refused even though the thread holds the
    // mutex through the other two.
    Lock unlocked(&m, false);
    EXPECT_THROW(c.wait(cond, unlocked), ov::exception::InternalException) << c.what;
  }
}

TEST(WaitCondition, InterruptionLeavesEveryWaitWithTheThreadInterruptedException)
{
  struct Case
  {
    const char* what;
    std::function<void(WaitCondition&, Lock&)> wait;
    const char* function;
  };
  // The predicates stay false, so only the interruption can end those waits. Overloads with and
  // without a predicate report the same function name.
  const Case cases[] = {
      {"wait", [](WaitCondition& c, Lock& l) { c.wait(l); }, "ov::thread::WaitCondition::wait"},
      {"timedWait", [](WaitCondition& c, Lock& l) { c.timedWait(l, generousMs); },
       "ov::thread::WaitCondition::timedWait"},
      {"predicate wait", [](WaitCondition& c, Lock& l) { c.wait(l, [] { return false; }); },
       "ov::thread::WaitCondition::wait"},
      {"predicate timedWait",
       [](WaitCondition& c, Lock& l) { c.timedWait(l, generousMs, [] { return false; }); },
       "ov::thread::WaitCondition::timedWait"},
  };
  for (const Case& c : cases) {
    Mutex m;
    WaitCondition cond;
    bool waiting = false;
    std::string text;
    int code = 0;
    bool lockedAfter = false;
    int countAfter = -1;
    // A boost::thread is needed here because std::thread can't be interrupted.
    boost::thread waiter([&] {
      Lock lock(&m);
      waiting = true;
      try {
        c.wait(cond, lock);
      } catch (const ov::thread::ThreadInterruptedException& e) {
        text = e.what();
        code = e.code();
        // Recorded inside the handler, before the Lock's destructor releases the mutex.
        lockedAfter = lock.isLocked();
        countAfter = m.count();
      }
    });
    // Once the main thread holds the mutex with `waiting` set, the waiter has
    // released it inside its wait.
    for (;;) {
      Lock lock(&m);
      if (waiting)
        break;
      // Releases the mutex before yielding, so that the waiter gets a chance to take it and set
      // the flag.
      lock.unlock();
      std::this_thread::yield();
    }
    // The loop's Lock is gone by now, which the waiter needs: it must take the mutex again before
    // the exception can leave the wait.
    waiter.interrupt();
    waiter.join();
    EXPECT_EQ(code, 1003) << c.what;
    EXPECT_THAT(text, HasSubstr(std::string(c.function) + " : Thread Interrupted Error")) << c.what;
    EXPECT_TRUE(lockedAfter) << c.what;
    EXPECT_EQ(countAfter, 1) << c.what;
    EXPECT_EQ(m.count(), 0) << c.what;
  }
}

} // namespace wait_condition_test
