/*
 * Checks how the seven-step priority scale is turned into scheduling policy and nice values and
 * read back, for threads and for the process, and how the interruptible sleep ends. Most tests put
 * a fake scheduler behind the library, set its limits, call the public functions and then compare
 * the fake's state, the priority read back and the captured log. One test lowers a real thread
 * instead. Expected log lines name the thread "Main", which relies on the test program having
 * registered its main thread.
 */
#include "posekit/diagnostics/ThreadPriority.h"

#include "posekit/diagnostics/ThreadRegistry.h"
#include "platform/threadpriority/FakeSchedulingBackend.h"
#include "LogCapture.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace thread_priority_test {

using namespace Thread;
namespace tp = platform::threadpriority;

// Puts a fake scheduler in place for one test.
class FakeScheduling : public ::testing::Test {
protected:
  // The library is given a pointer to the fixture's own member, so TearDown() has to withdraw it
  // before the fixture is destroyed. GoogleTest builds a new fixture for each test, so limits set
  // in one do not reach the next.
  void SetUp() override { tp::setSchedulingBackend(&fake); }
  void TearDown() override { tp::setSchedulingBackend(nullptr); }
  tp::FakeSchedulingBackend fake;
};

TEST(ThreadPriority, NamesOfTheScale)
{
  const char* names[] = {"IDLE", "LOW", "BELOW_NORMAL", "NORMAL", "ABOVE_NORMAL", "HIGH", "REALTIME"};
  // Uses the enum value as the array index, so the steps must stay consecutive from 0 and in this
  // order. The values just outside, 7 and -1, get a name of their own.
  for (int p = IDLE; p <= REALTIME; ++p)
    EXPECT_EQ(priorityName(p), names[p]);
  EXPECT_EQ(priorityName(7), "UNKNOWN");
  EXPECT_EQ(priorityName(-1), "UNKNOWN");
}

TEST_F(FakeScheduling, PrivilegedThreadSetsAndReadsBackEveryStep)
{
  fake.lowestNice = -20;
  fake.realTimeAllowed = true;
  const struct {
    int set;
    tp::Policy policy;
    int nice;
    Priority read;
  } cases[] = {
      {IDLE, tp::Policy::Idle, 0, IDLE},          {LOW, tp::Policy::Normal, 10, LOW},
      {BELOW_NORMAL, tp::Policy::Normal, 5, BELOW_NORMAL}, {NORMAL, tp::Policy::Normal, 0, NORMAL},
      {ABOVE_NORMAL, tp::Policy::Normal, -5, ABOVE_NORMAL}, {HIGH, tp::Policy::Normal, -10, HIGH},
      {REALTIME, tp::Policy::RealTime, -10, REALTIME},      {9, tp::Policy::Normal, 0, NORMAL},
  };
  for (const auto& c : cases) {
    testing_support::LogCapture capture;
    setThreadPriority(c.set);
    EXPECT_EQ(fake.thread.policy, c.policy) << c.set;
    EXPECT_EQ(fake.thread.nice, c.nice) << c.set;
    EXPECT_EQ(thisThreadPriority(), c.read) << c.set;
    const auto messages = capture.messages();
    // A single message also shows that the change was granted, as a clamped one adds a warning.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Setting priority of Main(" + std::to_string(ThreadRegistry::currentThreadId()) +
                               ") to " + priorityName(c.set));
  }
}

// The steps sit at nice 10, 5, 0, -5 and -10, and the rows lie on both sides of the midpoints: 8
// is nearer to 10 and reads LOW, 7 is nearer to 5 and reads BELOW_NORMAL. Idle and RealTime decide
// by policy alone, whatever the nice value.
TEST_F(FakeScheduling, ReadingMapsToTheNearestStep)
{
  const struct {
    tp::Policy policy;
    int nice;
    Priority expected;
  } cases[] = {
      {tp::Policy::Normal, 19, LOW},         {tp::Policy::Normal, 8, LOW},
      {tp::Policy::Normal, 7, BELOW_NORMAL}, {tp::Policy::Normal, 3, BELOW_NORMAL},
      {tp::Policy::Normal, 2, NORMAL},       {tp::Policy::Normal, -2, NORMAL},
      {tp::Policy::Normal, -3, ABOVE_NORMAL}, {tp::Policy::Normal, -8, HIGH},
      {tp::Policy::Normal, -20, HIGH},       {tp::Policy::Idle, 5, IDLE},
      {tp::Policy::RealTime, 0, REALTIME},
  };
  for (const auto& c : cases) {
    // Written straight into the fake, because setThreadPriority() would produce only the exact
    // steps and not the values between them.
    fake.thread = {c.policy, c.nice};
    EXPECT_EQ(thisThreadPriority(), c.expected) << c.nice;
  }
}

TEST_F(FakeScheduling, RaisingBeyondThePermittedIsClampedWithOneWarning)
{
  // An unprivileged process whose limit allows nice values down to -5.
  fake.lowestNice = -5;
  const struct {
    int start;
    int set;
    int niceAfter;
    Priority readAfter;
  } cases[] = {
      {0, HIGH, -5, ABOVE_NORMAL},
      {0, REALTIME, -5, ABOVE_NORMAL},
      {10, HIGH, -5, ABOVE_NORMAL},
  };
  for (const auto& c : cases) {
    fake.thread = {tp::Policy::Normal, c.start};
    testing_support::LogCapture capture;
    setThreadPriority(c.set);
    EXPECT_EQ(fake.thread.policy, tp::Policy::Normal);
    EXPECT_EQ(fake.thread.nice, c.niceAfter);
    EXPECT_EQ(thisThreadPriority(), c.readAfter);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    // The first message announces the priority asked for; the warning after it names the one
    // really in effect.
    EXPECT_EQ(messages[1], "WARNING: Priority " + priorityName(c.set) + " is not permitted for Main(" +
                               std::to_string(ThreadRegistry::currentThreadId()) + "), using " +
                               priorityName(c.readAfter));
  }

  // Without any allowance a lowered thread stays where it is.
  fake.lowestNice = 20;
  // NORMAL needs nice 0, but the limit of 20 lies above the present 10. Clamping to the limit
  // would lower the thread further, so it must keep its 10.
  fake.thread = {tp::Policy::Normal, 10};
  setThreadPriority(NORMAL);
  EXPECT_EQ(fake.thread.nice, 10);
  EXPECT_EQ(thisThreadPriority(), LOW);
}

// For the process, LOW has no step of its own: it reads back as BELOW_NORMAL, while the log still
// names the LOW that was asked for.
TEST_F(FakeScheduling, ProcessPriorityReadsBackAndNeverThrows)
{
  fake.lowestNice = -20;
  const struct {
    int set;
    Priority read;
  } cases[] = {
      {IDLE, IDLE}, {LOW, BELOW_NORMAL}, {BELOW_NORMAL, BELOW_NORMAL}, {NORMAL, NORMAL},
      {ABOVE_NORMAL, ABOVE_NORMAL}, {HIGH, HIGH}, {REALTIME, REALTIME},
  };
  for (const auto& c : cases) {
    testing_support::LogCapture capture;
    setProcessPriority(c.set);
    EXPECT_EQ(thisProcessPriority(), c.read) << c.set;
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Set process priority to " + priorityName(c.set)});
  }

  fake.lowestNice = 20;
  // Undoes what the last row of the table left behind, so that the NORMAL read below means that
  // the refused request changed nothing. The failure is reported by the warning alone, without the
  // success line.
  fake.processNiceValue = 0;
  testing_support::LogCapture capture;
  EXPECT_NO_THROW(setProcessPriority(REALTIME));
  EXPECT_EQ(thisProcessPriority(), NORMAL);
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"WARNING: Could not set process priority to REALTIME"});
}

TEST(ThreadPriority, LoweringARealThreadReadsBack)
{
  // Under nice (a sanitizer run in the background, say) a new thread already
  // starts below normal, and lowering it cannot show the steps.
  Priority start = NORMAL;
  std::thread([&] { start = thisThreadPriority(); }).join();
  if (start != NORMAL)
    GTEST_SKIP() << "the tests run below normal priority";
  std::vector<Priority> seen;
  // Runs on a thread of its own because an unprivileged thread may be unable to raise itself
  // again, which would leave the remaining tests at IDLE. For the same reason the steps only go
  // down. The join makes it safe to read the vector afterwards without a lock.
  std::thread([&] {
    seen.push_back(thisThreadPriority());
    setThreadPriority(BELOW_NORMAL);
    seen.push_back(thisThreadPriority());
    setThreadPriority(LOW);
    seen.push_back(thisThreadPriority());
    setThreadPriority(IDLE);
    seen.push_back(thisThreadPriority());
  }).join();
  EXPECT_EQ(seen, (std::vector<Priority>{NORMAL, BELOW_NORMAL, LOW, IDLE}));
}

TEST(ThreadPriority, SleepReturnsAtOnceForNothingAndEndsOnInterruption)
{
  const auto start = std::chrono::steady_clock::now();
  msleep(0);
  msleep(-100);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  bool interrupted = false;
  boost::thread sleeper([&] {
    try {
      msleep(60 * 1000);
    } catch (const boost::thread_interrupted&) {
      interrupted = true;
    }
  });
  // May come before the sleeper has reached msleep(). Boost keeps the request pending until the
  // next interruption point, so no handshake is needed.
  sleeper.interrupt();
  // The 30 seconds are shorter than the 60-second sleep, so a sleep that ignores interruption
  // fails here. The flag may be read only once the thread has been joined.
  ASSERT_TRUE(sleeper.try_join_for(boost::chrono::seconds(30)));
  EXPECT_TRUE(interrupted);
}

} // namespace thread_priority_test
