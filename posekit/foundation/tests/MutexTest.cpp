/*
 * Checks the recursive mutex, the scoped Lock that drives it, and the two host policies a Lock can
 * also be built on. Misuse is run through contractFailureOf, which turns the thrown contract
 * failure into text that the tests match. Blocking is observed with a second thread that takes the
 * mutex and then fulfils a promise: a short wait must time out while a level is held, and a long
 * wait must succeed after the last release. Failures inside destructors cannot be caught that way,
 * so those tests read the captured log instead.
 */
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/ObjectLevelLockable.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/foundation/tests/DebugOutputCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace mutex_test {

using ov::thread::Lock;
using ov::thread::Mutex;
using testing::HasSubstr;

// The what() text of the contract failure thrown by f, or "" when none.
std::string contractFailureOf(const std::function<void()>& f)
{
  try {
    f();
  } catch (const ov::exception::InternalException& e) {
    // A non-fatal check, so the text is still returned when the code differs.
    EXPECT_EQ(e.code(), 1);
    return e.what();
  }
  // The empty result makes every HasSubstr match on a failure text fail, so a missing exception is
  // reported by the caller's own expectation.
  return std::string();
}

TEST(Mutex, CountsTheLevelsOfItsOwnerOnly)
{
  Mutex m;
  EXPECT_EQ(m.count(), 0);
  m.lock();
  m.lock();
  EXPECT_EQ(m.count(), 2);
  // Starts at -1 so that the 0 expected below can only have come from the other thread.
  int seenByOther = -1;
  std::thread([&] { seenByOther = m.count(); }).join();
  EXPECT_EQ(seenByOther, 0);
  m.unlock();
  m.unlock();
  EXPECT_EQ(m.count(), 0);
}

TEST(Mutex, OtherThreadsBlockUntilTheOwnerReleasesEveryLevel)
{
  Mutex m;
  m.lock();
  m.lock();
  std::promise<void> acquired;
  std::thread other([&] {
    Lock lock(&m);
    acquired.set_value();
  });
  auto done = acquired.get_future();
  // Two levels become one, so the other thread must stay blocked. With a correct mutex this wait
  // always times out; the 30 seconds further down are only an upper bound.
  m.unlock();
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  m.unlock();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Joined before m and acquired go out of scope, since the thread uses both by reference.
  other.join();
}

TEST(Mutex, UnlockWithoutHoldingALevelIsRefusedAndReleasesNothing)
{
  Mutex m;
  // Below zero on a free mutex.
  EXPECT_THAT(contractFailureOf([&] { m.unlock(); }),
              HasSubstr("ov::thread::Mutex::unlock : An internal error has occured: "
                        "Checkcondition failed: _count >= 0"));
  // The refused unlock must not leave the count at -1, or the lock below would bring it to 0
  // instead of 1.
  EXPECT_EQ(m.count(), 0);

  // A thread that does not own a held mutex cannot release it.
  m.lock();
  std::string fromOther;
  // The failure is caught inside the thread, because an exception leaving a thread function
  // terminates the process. Only its text crosses over, and join orders the write before the read.
  std::thread([&] { fromOther = contractFailureOf([&] { m.unlock(); }); }).join();
  EXPECT_THAT(fromOther, HasSubstr("Checkcondition failed: _count >= 0"));
  EXPECT_EQ(m.count(), 1);
  // Still held: another thread has to wait until this one releases it.
  std::promise<void> acquired;
  std::thread waiter([&] {
    Lock lock(&m);
    acquired.set_value();
  });
  auto done = acquired.get_future();
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  m.unlock();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  waiter.join();
}

TEST(Mutex, DestroyedWhileHeldLogsTheFailedCheckInsteadOfThrowing)
{
  ov::debug::log::testing::ScopedLoggingLevel level(1);
  posekit::test::DebugOutputCapture capture;
  {
    // The inner block runs the destructor, with a count of 2, before the captured output is read.
    Mutex m;
    m.lock();
    m.lock();
  } // must neither throw nor terminate; the levels held here are given back
  EXPECT_THAT(capture.all(), HasSubstr("WARNING: INTERNAL OV_EXCEPTION:"));
  EXPECT_THAT(capture.all(), HasSubstr("Checkcondition failed: _count == 0"));
  EXPECT_THAT(capture.all(), HasSubstr("ov::thread::Mutex::~Mutex"));
}

TEST(Lock, ContractFailuresNameTheCheckAndRelease)
{
  struct Case
  {
    const char* what;
    std::function<void(Mutex&)> misuse;
    const char* failure;
  };
  // Each misuse gets a fresh mutex. In the case with two Locks, a and b each add a level, so the
  // count is 2 and the == 1 part fails. A Lock on nullptr fails on the pointer part instead, as it
  // does report itself locked.
  const Case cases[] = {
      {"lock twice", [](Mutex& m) { Lock l(&m); l.lock(); },
       "ov::thread::Lock::lock : An internal error has occured: Precondition failed: !_is_locked"},
      {"unlock an unlocked lock", [](Mutex& m) { Lock l(&m, false); l.unlock(); },
       "ov::thread::Lock::unlock : An internal error has occured: Precondition failed: _is_locked"},
      {"unlock twice", [](Mutex& m) { Lock l(&m); l.unlock(); l.unlock(); },
       "Precondition failed: _is_locked"},
      {"check an unlocked lock", [](Mutex& m) { Lock l(&m, false); l.checkLockedOnce(); },
       "ov::thread::Lock::checkLockedOnce : An internal error has occured: Checkcondition failed: "
       "_is_locked && _mutex_ptr && _mutex_ptr->count() == 1"},
      {"check with the mutex held twice", [](Mutex& m) { Lock a(&m); Lock b(&m); b.checkLockedOnce(); },
       "Checkcondition failed: _is_locked && _mutex_ptr && _mutex_ptr->count() == 1"},
      {"check a lock on no mutex", [](Mutex&) { Lock l(nullptr); l.checkLockedOnce(); },
       "Checkcondition failed: _is_locked && _mutex_ptr && _mutex_ptr->count() == 1"},
  };
  for (const Case& c : cases) {
    Mutex m;
    EXPECT_THAT(contractFailureOf([&] { c.misuse(m); }), HasSubstr(c.failure)) << c.what;
    // By now unwinding has destroyed the Locks, so a count of 0 shows that a failed call left each
    // Lock's own record of what it holds intact.
    EXPECT_EQ(m.count(), 0) << c.what << ": the Locks gave back what they held";
  }
}

TEST(Lock, ReleasesExactlyWhatItHolds)
{
  Mutex m;
  {
    Lock outer(&m);
    {
      Lock inner(&m);
      EXPECT_EQ(m.count(), 2);
      inner.unlock();
      EXPECT_EQ(m.count(), 1);
      // Locked again so that the destructor has a level to release: the count goes 2, 1, 2 and is
      // back at 1 after the block.
      inner.lock();
    }
    EXPECT_EQ(m.count(), 1);
    outer.checkLockedOnce();
    // Takes no level, so its destructor must not give one back; otherwise the final count would
    // not be 0.
    Lock unlocked(&m, false);
    EXPECT_FALSE(unlocked.isLocked());
  }
  EXPECT_EQ(m.count(), 0);

  // Without a mutex the Lock still tracks its locked state, so lock and unlock stay paired.
  Lock none(nullptr);
  EXPECT_TRUE(none.isLocked());
  none.unlock();
  EXPECT_FALSE(none.isLocked());
}

TEST(Lock, UsedOnAnotherThreadThanItsOwnerLogsOnDestruction)
{
  ov::debug::log::testing::ScopedLoggingLevel level(1);
  posekit::test::DebugOutputCapture capture;
  Mutex m;
  // The optional lets the Lock be destroyed at a chosen moment, on a thread other than the one
  // that locked.
  std::optional<Lock> lock;
  lock.emplace(&m);
  std::thread([&] { lock.reset(); }).join(); // the destructor must not terminate
  EXPECT_THAT(capture.all(), HasSubstr("Checkcondition failed: _count >= 0"));
  EXPECT_EQ(m.count(), 1);
  // The level is still owned by this thread after the refused release. It is given back by hand so
  // that m is not destroyed while held.
  m.unlock();
}

struct Counter : ov::thread::policy::ObjectLevelLockable<Counter>
{
  int depthSeen() const
  {
    Lock lock(*this);
    // The count is read before the Lock's destructor runs, so it includes this method's own level.
    return objectMutex().count();
  }
  int nested() const
  {
    Lock lock(*this);
    // Locks the same object again through depthSeen, giving 2; a mutex that was not recursive
    // would deadlock here.
    return depthSeen();
  }
};

struct Plain : ov::thread::policy::SingleThreaded<Plain>
{
  void touch() const { Lock lock(*this); }
};

TEST(LockPolicy, ObjectLevelLockableLocksTheHostsRecursiveMutex)
{
  const Counter c;
  EXPECT_EQ(c.depthSeen(), 1);
  EXPECT_EQ(c.nested(), 2);
  Plain().touch();
}

} // namespace mutex_test
