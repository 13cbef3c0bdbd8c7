/*
 * Runs real worker threads to check start modes, priorities, exceptions and interruption. The
 * fixture replaces the platform's priority setter with a recording one, which shares two atomics
 * with the tests. Many tests put the worker in an inner scope: its destructor interrupts and joins
 * it, so flags and log lines read after the scope are final. Tests that interrupt the thread
 * owning a worker run that owner as a boost::thread, because interruption requests need one.
 */
#include "posekit/foundation/Thread.h"

#include "posekit/foundation/Lock.h"
#include "posekit/foundation/ThreadExceptions.h"
#include "posekit/foundation/ThreadRegistry.h"
#include "posekit/foundation/tests/LogRecorder.h"

#include "platform/threadpriority/ThreadPriority.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace thread_test {

using namespace ov::thread;
using ov::string::String;
using posekit::test::LogRecorder;
namespace priority = platform::threadpriority;

// The priority setter the threads of a test call, and what it saw.
std::atomic<int> g_lastLevel{-1};
// Makes the setter report failure; the level is recorded all the same. Both values are atomic
// because worker threads call the setter while the test thread reads or changes them.
std::atomic<bool> g_refuse{false};
bool recordingSetter(priority::Level level)
{
  g_lastLevel = static_cast<int>(level);
  return !g_refuse.load();
}

class ThreadTest : public ::testing::Test
{
protected:
  // The globals outlive a single test, so they are reset each time before the setter is installed.
  // TearDown passes nullptr so that recordingSetter does not stay in place for tests outside the
  // fixture.
  void SetUp() override
  {
    g_lastLevel = -1;
    g_refuse = false;
    priority::setPrioritySetter(&recordingSetter);
  }
  void TearDown() override { priority::setPrioritySetter(nullptr); }
};

TEST_F(ThreadTest, StartModeOneIsRegisteredPrioritisedAndInitialisedOnReturn)
{
  std::atomic<int> initThreadId{0};
  std::atomic<bool> mainRan{false};
  Thread worker(
      String("worker-a"), [&] { mainRan = true; }, 1,
      [&] { initThreadId = ThreadRegistry::threadId(); }, PRIORITY_ABOVE_NORMAL);
  // These checks come before the join on purpose. With start mode 1 the constructor returns only
  // once the worker is registered, its priority is set and the init function has run on the worker
  // itself, which is why both ids agree.
  ASSERT_NE(worker.id(), 0);
  EXPECT_EQ(initThreadId.load(), worker.id());
  EXPECT_EQ(ThreadRegistry::name(worker.id()), String("worker-a"));
  EXPECT_EQ(g_lastLevel.load(), static_cast<int>(priority::Level::AboveNormal));
  worker.join();
  // Only the join guarantees that the main function has run; the constructor does not wait for it.
  EXPECT_TRUE(mainRan);
}

TEST_F(ThreadTest, OtherStartModesWaitForStartAndASecondStartDoesNothing)
{
  std::atomic<int> runs{0};
  // With mode 0 nothing runs yet, and the id stays 0 until start() is called.
  Thread worker(String("worker-b"), [&] { ++runs; }, 0);
  EXPECT_EQ(worker.id(), 0);
  worker.join(); // never started: returns at once
  worker.start();
  const int id = worker.id();
  EXPECT_NE(id, 0);
  worker.start(); // running or ended: nothing
  worker.join();
  worker.start(); // ended: nothing
  worker.join();  // joined before: returns at once
  // Three calls of start() give one run, and the id remains readable after the end.
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(worker.id(), id);
}

TEST_F(ThreadTest, DestructionInterruptsSleepsAndWaitsAndLogsTheEnd)
{
  struct Case
  {
    const char* name;
    std::function<void()> body;
  };
  Mutex mutex;
  WaitCondition never;
  // Neither body would end in time by itself: one sleeps for 60 seconds, the other waits on a
  // condition that nobody notifies. Only the destructor's interruption can finish them.
  const Case cases[] = {
      {"sleeper", [] { msleep(60 * 1000); }},
      {"waiter",
       [&] {
         Lock lock(&mutex, true);
         never.wait(lock);
       }},
  };
  for (const Case& c : cases) {
    LogRecorder log;
    int id = 0;
    const auto before = std::chrono::steady_clock::now();
    {
      Thread worker(String(c.name), c.body, 1);
      id = worker.id();
      // Gives the worker time to reach its sleep or wait, so that a blocked thread is interrupted.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Ten seconds is far below the 60-second sleep, so passing means the sleep was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10)) << c.name;
    const auto interrupted = log.containing("Thread Interrupted Error");
    ASSERT_EQ(interrupted.size(), 1u) << c.name;
    // An interruption is logged at level 3, while other exceptions leaving the init or main
    // function are logged at level 0.
    EXPECT_EQ(interrupted[0].level, 3);
    EXPECT_EQ(interrupted[0].function, "ov::thread::Thread::main");
    const std::string ended =
        "Thread '" + std::string(c.name) + "' has ended (" + std::to_string(id) + ").";
    EXPECT_EQ(log.containing(ended).size(), 1u) << c.name;
  }
}

TEST_F(ThreadTest, PriorityLogLines)
{
  struct Row
  {
    Priority priority;
    bool refuse;
    const char* expected; // nullptr: no priority line
  };
  // Normal priority produces no line when the setter accepts it, yet a refusal is still logged, so
  // the setter is called for normal priority too.
  const Row rows[] = {
      {PRIORITY_NORMAL, false, nullptr},
      {PRIORITY_HIGH, false, "Changed thread priority to PRIORITY_HIGH."},
      {PRIORITY_IDLE, false, "Changed thread priority to PRIORITY_IDLE."},
      {PRIORITY_LOW, true, "Failed to set thread priority to PRIORITY_LOW"},
      {PRIORITY_NORMAL, true, "Failed to set thread priority to PRIORITY_NORMAL"},
  };
  for (const Row& row : rows) {
    // Has to be set before the worker exists, because mode 1 applies the priority during
    // construction.
    g_refuse = row.refuse;
    LogRecorder log;
    std::atomic<bool> ran{false};
    {
      Thread worker(String("prio"), [&] { ran = true; }, 1, {}, row.priority);
    }
    EXPECT_TRUE(ran);
    // Both the success and the failure text contain these words, so an empty result rules out
    // either line.
    const auto lines = log.containing("thread priority");
    if (!row.expected) {
      EXPECT_TRUE(lines.empty()) << toString(row.priority).toStdString();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << row.expected;
    EXPECT_EQ(lines[0].text, row.expected);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].function, "ov::thread::Thread::adjustThreadPriority");
  }
}

TEST_F(ThreadTest, StartPhaseFailuresAreLoggedAndTheThreadRunsOn)
{
  struct Row
  {
    Priority priority;
    std::function<void()> init;
    const char* logged;
  };
  // Valid priorities run from 0 to 6, so 7 and -1 lie just outside at each end. The third row
  // fails in the init function instead.
  const Row rows[] = {
      {static_cast<Priority>(7), {}, "Precondition failed: index <= ov::thread::PRIORITY_HIGHEST"},
      {static_cast<Priority>(-1), {}, "Precondition failed: index >= ov::thread::PRIORITY_LOWEST"},
      {PRIORITY_NORMAL, [] { throw std::runtime_error("init refused"); }, "init refused"},
  };
  for (const Row& row : rows) {
    LogRecorder log;
    std::atomic<bool> ran{false};
    {
      Thread worker(String("faulty"), [&] { ran = true; }, 1, row.init, row.priority);
      // The constructor must return with a valid id although the start phase threw; the failure is
      // reported only through the log.
      EXPECT_NE(worker.id(), 0);
    }
    EXPECT_TRUE(ran) << row.logged;
    const auto lines = log.containing(row.logged);
    ASSERT_EQ(lines.size(), 1u) << row.logged;
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[0].function, "ov::thread::Thread::main");
  }
}

TEST_F(ThreadTest, MainFunctionExceptionsStayInTheThread)
{
  LogRecorder log;
  {
    // An exception leaving a thread's function would normally terminate the program. Here it is
    // caught and logged inside the worker, and the destructor returns as usual.
    Thread worker(String("thrower"), [] { throw std::logic_error("main failed"); }, 1);
  }
  const auto lines = log.containing("main failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 0);
}

// Runs body on an owner thread that can be interrupted, handing it that
// thread, and waits for it (bounded: a hang there would leave the test's
// state in use, so it ends the program).
void onInterruptibleOwner(const std::function<void(boost::thread& owner)>& body)
{
  // The body needs the address of the very thread it runs on, which may start before the creating
  // thread can pass that address on. It therefore blocks in get() until set_value delivers the
  // pointer.
  std::promise<boost::thread*> handle;
  std::shared_future<boost::thread*> self = handle.get_future().share();
  boost::thread owner([&body, self] { body(*self.get()); });
  handle.set_value(&owner);
  if (!owner.try_join_for(boost::chrono::seconds(20))) {
    std::fprintf(stderr, "the owner thread did not end\n");
    std::abort();
  }
}

// Clears an interruption request of the calling thread; true when there was one.
bool takePendingInterruption()
{
  // Throwing also clears the request, so a second call returns false unless a new interruption
  // came in between. It has to run on the interrupted thread itself.
  try {
    boost::this_thread::interruption_point();
  } catch (const boost::thread_interrupted&) {
    return true;
  }
  return false;
}

TEST_F(ThreadTest, AnInterruptionOfTheOwnerDoesNotCutStartShort)
{
  bool started = false;
  bool pendingAfterwards = false;
  onInterruptibleOwner([&](boost::thread& owner) {
    // The start phase runs while the owner waits for it.
    Thread worker(String("started-interrupted"), [] {}, 0, [&owner] { owner.interrupt(); });
    try {
      // The init function interrupts the owner while start() is waiting for it. start() must keep
      // waiting until the worker has its id, and must not throw.
      worker.start();
      started = worker.id() != 0;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    // Finds the request still pending, which shows that start() postponed it and did not swallow
    // it.
    pendingAfterwards = takePendingInterruption();
  });
  EXPECT_TRUE(started);
  EXPECT_TRUE(pendingAfterwards) << "the request is kept for the owner's next wait";
}

TEST_F(ThreadTest, AnInterruptionOfTheOwnerDoesNotCutTheDestructorsJoinShort)
{
  std::atomic<bool> workerEnded{false};
  bool pendingAfterwards = false;
  onInterruptibleOwner([&](boost::thread& owner) {
    {
      // The scope closes right after the worker has started, so the destructor's interruption is
      // what ends its sleep.
      Thread worker(
          String("stopped-interrupted"),
          [&] {
            try {
              for (;;)
                msleep(60 * 1000);
            } catch (const ThreadInterruptedException&) {
              // Comes before workerEnded is set: a join cut short by this request could return
              // while the flag is still false, and the check after the scope would notice.
              owner.interrupt(); // the owner is in the destructor, joining this thread
              workerEnded = true;
              // Passed on so that the worker ends through the normal interruption path.
              throw;
            }
          },
          1);
    }
    EXPECT_TRUE(workerEnded) << "the destructor returned before the worker ended";
    pendingAfterwards = takePendingInterruption();
  });
  EXPECT_TRUE(workerEnded);
  EXPECT_TRUE(pendingAfterwards);
}

TEST_F(ThreadTest, AnInterruptedJoinThrowsTheLibrarysInterruption)
{
  // Each possible ending stores its own text, so a failed comparison tells which one occurred.
  const char* outcome = "join returned";
  onInterruptibleOwner([&](boost::thread& owner) {
    Thread worker(
        String("joined-interrupted"),
        [&owner] {
          owner.interrupt();
          for (;;)
            msleep(60 * 1000);
        },
        1);
    try {
      // The worker never returns by itself, so join() can only end through the interruption. If
      // the request arrives before the join begins, it stays pending and takes effect there.
      worker.join();
    } catch (const ThreadInterruptedException& e) {
      outcome = e.code() == 1003 ? "ThreadInterruptedException" : "wrong code";
    } catch (const boost::thread_interrupted&) {
      outcome = "boost::thread_interrupted";
    }
  }); // the destructor stops the sleeping worker
  EXPECT_STREQ(outcome, "ThreadInterruptedException");
}

TEST(Msleep, ZeroReturnsAtOnceUnlessAnInterruptionIsPending)
{
  msleep(0);
  msleep(1);
  std::atomic<bool> threw{false};
  {
    Thread worker(
        String("pending"),
        [&] {
          // The destructor's request is awaited with std::this_thread::yield, which is not an
          // interruption point. The request is therefore still pending when msleep(0) is reached.
          while (!boost::this_thread::interruption_requested())
            std::this_thread::yield();
          try {
            msleep(0);
          } catch (const ThreadInterruptedException& e) {
            threw = true;
            EXPECT_EQ(e.code(), 1003);
            throw;
          }
        },
        1);
  }
  EXPECT_TRUE(threw);
}

TEST(ThreadPriority, NamesInOrderAndOutOfRangeRefused)
{
  // Indexed by the enum value, so PRIORITY_LOWEST has to be 0 and the names must follow the enum's
  // order.
  const char* names[] = {"PRIORITY_IDLE",         "PRIORITY_LOW",  "PRIORITY_BELOW_NORMAL",
                         "PRIORITY_NORMAL",       "PRIORITY_ABOVE_NORMAL", "PRIORITY_HIGH",
                         "PRIORITY_REALTIME"};
  for (int i = PRIORITY_LOWEST; i <= PRIORITY_HIGHEST; ++i)
    EXPECT_EQ(toString(static_cast<Priority>(i)), String(names[i]));
  EXPECT_THROW(toString(static_cast<Priority>(7)), ov::exception::InternalException);
  EXPECT_THROW(toString(static_cast<Priority>(-1)), ov::exception::InternalException);
}

} // namespace thread_test
