/*
 * Checks threads built on Thread::CleanThread from start to exit: names, stopping from outside and
 * from inside the loop, time limits, priority, preferred processor and escaping exceptions. Worker
 * supplies the hooks, and a test puts its own pass into body, which runs on the worker thread
 * while the test thread waits on atomics through eventually(). The body has to be set before
 * start(), since it is a plain std::function read without a lock. LogCapture collects the logger's
 * lines for comparison. The last two tests call Debug::runInsideHandler directly, without a
 * thread.
 */
#include "posekit/diagnostics/CleanThread.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/RunInsideHandler.h"
#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/ThreadRegistry.h"
#include "platform/apartment/Apartment.h"
#include "platform/threadpriority/FakeSchedulingBackend.h"
#include "Eventually.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

namespace clean_thread_test {

using namespace std::chrono_literals;
namespace tp = platform::threadpriority;
using testing_support::eventually;

// A thread whose pass can be replaced through body and whose hooks count their calls. The base
// class asks it for a mutex and for lock and unlock, and the using declarations open two setters
// to the tests.
class Worker : public Thread::CleanThread
{
public:
  explicit Worker(const std::string& name = "Worker") : CleanThread(name) {}
  ~Worker() override
  {
    // A test that failed half-way must not leave its thread running.
    release.store(true);
    // The thread has to be stopped here, not in the base destructor: after this body the members
    // are destroyed and main() no longer resolves to Worker, while a running loop would still use
    // both.
    if (isRunning())
      stopLoop();
  }

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  using CleanThread::setIdealProcessor;
  using CleanThread::setStartTimeLimit;

  /// Runs on every pass instead of the default short sleep.
  std::function<void(Worker&)> body;
  // Atomic because the worker thread increments them while the test thread reads them.
  std::atomic<int> setUps{0}, passes{0}, tearDowns{0};
  std::atomic<bool> release{false};

protected:
  void setUp() override { ++setUps; }
  void main() override
  {
    // Counted before body runs, so a body that reads passes sees the number of its own pass,
    // starting with 1.
    ++passes;
    if (body)
      body(*this);
    else
      std::this_thread::sleep_for(1ms);
  }
  void tearDown() override { ++tearDowns; }

private:
  ov::thread::Mutex _mutex;
};

TEST(CleanThread, RunsRegisteredBetweenStartAndStop)
{
  testing_support::LogCapture capture;
  Worker worker("Worker");
  std::atomic<bool> recorded{false};
  std::string legacyName, newerName;
  platform::apartment::Mode apartment = platform::apartment::Mode::None;
  worker.body = [&](Worker&) {
    if (!recorded.load()) {
      apartment = platform::apartment::currentMode();
      legacyName = Thread::ThreadRegistryHolder::instance().currentThreadName();
      newerName =
          ov::thread::ThreadRegistry::name(ov::thread::ThreadRegistry::threadId()).toStdString();
      // Stored last: a test thread that reads true here also sees the names and the mode written
      // before it, although those are plain variables. Later passes skip the block and leave them
      // alone.
      recorded.store(true);
    }
    std::this_thread::sleep_for(1ms);
  };
  EXPECT_FALSE(worker.isRunning());
  ASSERT_TRUE(worker.start());
  EXPECT_TRUE(worker.hasStarted());
  EXPECT_TRUE(worker.loopRunning());
  // Waits for the recording as well as for three passes, so the plain variables are filled before
  // the checks below read them.
  ASSERT_TRUE(eventually([&] { return worker.passes.load() >= 3 && recorded.load(); }));
  EXPECT_TRUE(worker.stopLoop());

  EXPECT_FALSE(worker.isRunning());
  EXPECT_FALSE(worker.loopRunning());
  EXPECT_FALSE(worker.hasStarted());
  EXPECT_EQ(worker.setUps.load(), 1);
  EXPECT_EQ(worker.tearDowns.load(), 1);
  // The id is read after the thread has ended, so threadId() must keep its value past the end of
  // the loop.
  const std::string id = std::to_string(worker.threadId());
  EXPECT_NE(worker.threadId(), 0u);
  EXPECT_EQ(legacyName, "Worker(" + id + ")");
  EXPECT_EQ(newerName, "Worker");
  EXPECT_EQ(apartment, platform::apartment::Mode::MultiThreaded);
  // The whole list is compared, so an extra line fails the test too. The ending line comes from
  // the thread itself and has to precede the line with which the stop reports success.
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"Thread \"Worker\" has started (id=" + id + ")",
                                      "Thread \"Worker(" + id + ")\" has ended",
                                      "Stopped thread Worker ok."}));
}

TEST(CleanThread, StartOnARunningThreadStartsNothing)
{
  Worker worker;
  ASSERT_TRUE(worker.start());
  // Capturing begins after the first start, which keeps that start's own line out of the
  // comparison.
  testing_support::LogCapture capture;
  EXPECT_TRUE(worker.start());
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Thread already started"});
  // The worker may still be between initialize() and setUp(); count once it has ended.
  EXPECT_TRUE(worker.stopLoop());
  EXPECT_EQ(worker.setUps.load(), 1);
}

TEST(CleanThread, StopFromInsideMainEndsTheLoopAfterThatPass)
{
  testing_support::LogCapture capture;
  Worker worker;
  std::atomic<int> results{0};
  worker.body = [&](Worker& self) {
    // A thread cannot wait for its own end, so the stop has to return true while this pass is
    // still under way. The result 1 stands for true, -1 for false, and 0 would mean that the call
    // was not made.
    if (self.passes.load() == 3)
      results.store(self.stopLoop() ? 1 : -1);
  };
  ASSERT_TRUE(worker.start());
  ASSERT_TRUE(worker.wait(10000));
  EXPECT_EQ(results.load(), 1);
  // The third pass asks for the stop and is completed, and no fourth one begins.
  EXPECT_EQ(worker.passes.load(), 3);
  EXPECT_EQ(worker.tearDowns.load(), 1);
  EXPECT_FALSE(worker.loopRunning());
  EXPECT_FALSE(capture.contains("Stopped thread"));
}

TEST(CleanThread, StoppingAThreadThatIsNotRunningIsOnlyLogged)
{
  Worker worker("Idle");
  {
    testing_support::LogCapture capture;
    // Stopping an idle thread counts as success in both forms: stopLoop() returns true and stop()
    // does not throw. Both log the same line.
    EXPECT_TRUE(worker.stopLoop());
    EXPECT_NO_THROW(worker.stop());
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Thread Idle has already ended.",
                                                            "Thread Idle has already ended."}));
  }
  // Ended threads start again, with a fresh set-up.
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(worker.start());
    EXPECT_NO_THROW(worker.stop());
    // The counters are not reset between rounds, so one set-up and one tear-down per start give 1
    // after the first round and 2 after the second.
    EXPECT_EQ(worker.setUps.load(), round);
    EXPECT_EQ(worker.tearDowns.load(), round);
  }
  testing_support::LogCapture capture;
  EXPECT_TRUE(worker.stopLoop());
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Thread Idle has already ended."});
}

TEST(CleanThread, StopGivesUpOnALoopThatDoesNotEnd)
{
  Worker worker("Stuck");
  std::atomic<bool> inside{false};
  worker.body = [&](Worker& self) {
    inside.store(true);
    // Ignores the stop request on purpose: the loop can end only between passes, and this pass
    // lasts until release is set.
    while (!self.release.load())
      std::this_thread::sleep_for(1ms);
  };
  ASSERT_TRUE(worker.start());
  // Without this wait the stop could arrive before the first pass, and the loop would end without
  // getting stuck.
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  {
    testing_support::LogCapture capture;
    EXPECT_FALSE(worker.stopLoop(50));
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{
                  "WARNING: Failed to stop thread Stuck within 50 ms: it is still running"});
  }
  EXPECT_TRUE(worker.isRunning());
  // The stop that timed out is not taken back: the thread still runs, but its loop is already
  // marked to end after the current pass.
  EXPECT_FALSE(worker.loopRunning());
  try {
    // Where stopLoop() returns false, stop() raises an error typed by the class, with the thread's
    // name kept apart in the details.
    worker.stop(20);
    ADD_FAILURE() << "a stuck thread counted as stopped";
  } catch (const Debug::Error<Thread::CleanThread>& error) {
    EXPECT_EQ(error.title(), "CleanThread");
    EXPECT_EQ(error.message(), "Failed to stop thread ");
    EXPECT_EQ(error.details(), "Stuck");
  }
  // Once the pass ends, the loop ends, and stopping succeeds.
  worker.release.store(true);
  testing_support::LogCapture capture;
  EXPECT_TRUE(worker.stopLoop());
  EXPECT_FALSE(worker.isRunning());
  EXPECT_EQ(worker.tearDowns.load(), 1);
  EXPECT_TRUE(capture.contains("Stopped thread Stuck ok."));
}

// A stop returns once the thread is gone, not when QThread reports the end of run(): the C
// library runs the thread's thread-local and thread-specific destructors after that (a GL
// driver's among them), and an owner that went on, or a process that exited, would overlap
// with them. The end is seen through a thread-local object the body leaves on the worker,
// whose destructor takes its time, so that a stop that returned early would return before it.
std::atomic<bool> g_exitFinished{false};

// Delays the end of the thread that owns it by 100 ms and then sets the flag. An instance that was
// not marked as placed does nothing when destroyed.
struct ExitMark
{
  bool placed = false;
  ~ExitMark()
  {
    if (!placed)
      return;
    std::this_thread::sleep_for(100ms);
    g_exitFinished = true;
  }
};

TEST(CleanThread, AStopReturnsOnceTheThreadHasEndedItsExitIncluded)
{
  struct Case
  {
    const char* what;
    bool endsOnItsOwn;
  };
  const Case cases[] = {
      {"stopped while its loop runs", false},
      // The stop then finds the thread ended already, its exit still under way.
      {"its loop stopped from inside, then stopped by the owner", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag is shared by both cases, so it has to be cleared before the next thread starts, or
    // the first case's result would satisfy the second.
    g_exitFinished = false;
    Worker worker("Exiting");
    worker.body = [&](Worker& self) {
      // A block-scope thread_local object is made when control first reaches it on a thread. It
      // therefore belongs to the worker and is destroyed during the worker's exit, not at the end
      // of a pass.
      thread_local ExitMark mark;
      mark.placed = true;
      if (c.endsOnItsOwn)
        self.stopLoop();
    };
    ASSERT_TRUE(worker.start());
    // Here isRunning() turns false while the destructor of the mark may still be sleeping, so the
    // stop below meets a thread that has left its loop but not yet finished.
    if (c.endsOnItsOwn)
      ASSERT_TRUE(eventually([&] { return !worker.isRunning(); }));
    else
      ASSERT_TRUE(eventually([&] { return worker.passes.load() >= 1; }));
    // Must be followed at once by the flag check: a wait in between would let an early return go
    // unnoticed.
    EXPECT_TRUE(worker.stopLoop());
    EXPECT_TRUE(g_exitFinished.load()) << "the stop returned while the thread was still ending";
  }
}

TEST(CleanThread, StartGivesUpOnAThreadThatCannotRegister)
{
  // The worker registers under the singleton creation lock; holding it keeps
  // the worker from starting for the whole of start's time limit, here 50 ms
  // instead of the 10 s threads wait.
  Worker worker("Late");
  EXPECT_EQ(worker.startTimeLimitMs(), 10000);
  // Has to be set before start(), which reads the limit when it waits for the worker.
  worker.setStartTimeLimit(50);
  {
    // Held to the end of this block, past the checks, so the worker cannot register between the
    // error and the hasStarted() check.
    Pattern::Singleton::Detail::CreationLock creation;
    const auto before = std::chrono::steady_clock::now();
    try {
      worker.start();
      ADD_FAILURE() << "start returned while the worker could not start";
    } catch (const Debug::FatalProgramError& error) {
      EXPECT_EQ(error.title(), "Fatal Error");
      EXPECT_EQ(error.message(), "Thread did not start in 0.05 seconds!");
      EXPECT_EQ(error.details(), "Late");
    }
    // Shows that start() used its whole limit before giving up, rather than failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
    EXPECT_FALSE(worker.hasStarted());
  }
  // The error does not cancel the thread. With the lock released the worker registers and starts
  // late, so it still has to be stopped, and it is set up once.
  EXPECT_TRUE(eventually([&] { return worker.hasStarted(); }));
  EXPECT_TRUE(worker.stopLoop());
  EXPECT_EQ(worker.setUps.load(), 1);

  // The message names the limit in seconds, the default's as before.
  EXPECT_EQ(Thread::CleanThread::startTimeoutMessage(Thread::CleanThread::kStartTimeLimitMs),
            "Thread did not start in 10 seconds!");
  // Milliseconds are divided by 1000 without trailing zeros: 1500 gives 1.5, 5 gives 0.005, and
  // the default 10000 gives 10.
  EXPECT_EQ(Thread::CleanThread::startTimeoutMessage(1500), "Thread did not start in 1.5 seconds!");
  EXPECT_EQ(Thread::CleanThread::startTimeoutMessage(5), "Thread did not start in 0.005 seconds!");
}

// Puts a fake scheduling backend in place for the length of one test. The backend is handed over
// as a pointer to a member, so TearDown has to take it out before the fixture is destroyed.
class CleanThreadPriority : public ::testing::Test
{
protected:
  void SetUp() override { tp::setSchedulingBackend(&fake); }
  void TearDown() override { tp::setSchedulingBackend(nullptr); }
  tp::FakeSchedulingBackend fake;
};

TEST_F(CleanThreadPriority, AppliedAtStartAndBeforeTheNextPass)
{
  // Lets the fake grant a raise, which the next test has it refuse with a limit of 0.
  fake.lowestNice = -20;
  Worker worker("P");
  std::atomic<int> seen{-1};
  worker.body = [&](Worker&) {
    // Read on the worker itself, so it shows the priority in force during a pass and not merely
    // the one asked for.
    seen.store(Thread::thisThreadPriority());
    std::this_thread::sleep_for(1ms);
  };
  worker.setPriority(Thread::HIGH);
  EXPECT_EQ(worker.priority(), Thread::HIGH);
  {
    testing_support::LogCapture capture;
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(eventually([&] { return seen.load() == Thread::HIGH; }));
    EXPECT_TRUE(capture.contains("Set priority of thread P to HIGH"));
  }
  {
    // NORMAL is applied without a line.
    testing_support::LogCapture capture;
    // Set from the test thread while the loop runs. The worker takes it over between passes, hence
    // the wait for a later pass to see it.
    worker.setPriority(Thread::NORMAL);
    ASSERT_TRUE(eventually([&] { return seen.load() == Thread::NORMAL; }));
    EXPECT_FALSE(capture.contains("Set priority"));
  }
  EXPECT_TRUE(worker.stopLoop());
}

TEST_F(CleanThreadPriority, ARefusedRaiseIsAWarningAndTheThreadGoesOn)
{
  fake.lowestNice = 0; // an unprivileged process
  Worker worker("Q");
  worker.setPriority(Thread::HIGH);
  testing_support::LogCapture capture;
  ASSERT_TRUE(worker.start());
  // Two passes show that the loop survived the refusal.
  ASSERT_TRUE(eventually([&] { return worker.passes.load() >= 2; }));
  EXPECT_TRUE(worker.loopRunning());
  EXPECT_TRUE(
      capture.contains("WARNING: Could not set priority of thread Q to HIGH, it runs at NORMAL"));
  EXPECT_FALSE(capture.contains("Set priority of thread Q to HIGH"));
  EXPECT_TRUE(worker.stopLoop());
}

TEST(CleanThread, IdealProcessorIsCheckedAndLogged)
{
  testing_support::LogCapture capture;
  Worker preferring("A");
  preferring.setIdealProcessor(0);
  ASSERT_TRUE(preferring.start());
  EXPECT_TRUE(preferring.stopLoop());
  EXPECT_TRUE(capture.contains("Set affinity of thread A to CPU0"));

  // No processor is chosen for this one, so no affinity line may appear.
  Worker any("B");
  ASSERT_TRUE(any.start());
  EXPECT_TRUE(any.stopLoop());
  EXPECT_FALSE(capture.contains("Set affinity of thread B"));
}

// Writes the logger's lines to the standard error stream, where a death test
// can see them.
class EchoToStderr
{
public:
  EchoToStderr() : _slot(this, &EchoToStderr::onLine)
  {
    // A direct connection runs the slot within the logging call. A queued one could still be
    // waiting when the process dies, and the line would be lost.
    Debug::Private::DebugLoggerHolder::instance().lineSignal().connect(
        _slot, ov::pattern::signalslot::policy::DirectConnection());
  }

private:
  void onLine(const std::string& line) { std::fputs(line.c_str(), stderr); }
  ov::pattern::signalslot::Slot<void(const std::string&)> _slot;
};

TEST(CleanThreadDeathTest, AnExceptionEscapingMainIsLoggedAndEndsTheProcess)
{
  // The statement runs in a child process. The sleep keeps the child alive while the worker fails;
  // if it ran out, the statement would end normally and the death test would fail.
  EXPECT_DEATH(
      {
        EchoToStderr echo;
        Worker worker("Doomed");
        worker.body = [](Worker&) { throw std::runtime_error("escaped from the loop"); };
        worker.start();
        std::this_thread::sleep_for(10s);
      },
      "escaped from the loop");
}

TEST(RunInsideHandler, LogsWhatEscapesAndRaisesItAgain)
{
  struct Case
  {
    const char* what;
    std::function<void()> raise;
    std::string logged;
  };
  const Case cases[] = {
      {"standard exception", [] { throw std::runtime_error("plain failure"); }, "plain failure"},
      {"anything else", [] { throw 7; }, "Unknown exception caught"},
  };
  for (const Case& c : cases) {
    testing_support::LogCapture capture;
    EXPECT_ANY_THROW(Debug::runInsideHandler(c.raise)) << c.what;
    EXPECT_TRUE(capture.contains(c.logged)) << c.what;
    // One line per exception: the handler may not log the same error twice on its way through.
    EXPECT_EQ(capture.lines().size(), 1u) << c.what;
  }
  {
    testing_support::LogCapture capture;
    // The exception must come out with its own type, neither wrapped nor replaced, even when it is
    // a plain int.
    EXPECT_THROW(Debug::runInsideHandler([] { throw std::out_of_range("range"); }),
                 std::out_of_range);
    EXPECT_THROW(Debug::runInsideHandler([] { throw 7; }), int);
  }
  {
    const ov::exception::InternalException internal(
        ov::exception::SourceLocation(12, "file.cpp", "f"), 1, "internal failure");
    testing_support::LogCapture capture;
    EXPECT_THROW(Debug::runInsideHandler([&] { throw internal; }),
                 ov::exception::InternalException);
    EXPECT_TRUE(capture.contains("internal failure"));
  }
}

TEST(RunInsideHandler, ShowsAProgramErrorOnce)
{
  // Throws a program error that has either been shown already or not, to try both ways through the
  // handler.
  struct Body
  {
    bool shownBefore;
    void run()
    {
      Debug::FatalProgramError error("Fatal Error", "loop failed", "x", DEBUG_CODE_LOCATION);
      if (shownBefore)
        error.showProgramError(nullptr);
      throw error;
    }
  };
  for (bool shownBefore : {false, true}) {
    Body body{shownBefore};
    testing_support::LogCapture capture;
    bool shown = false;
    try {
      Debug::runInsideHandler(body, &Body::run);
    } catch (const Debug::FatalProgramError& error) {
      shown = error.wasShown();
      EXPECT_EQ(error.message(), "loop failed");
    }
    EXPECT_TRUE(shown);
    int boxes = 0;
    // Counts the boxes by the line each one logs when it is pressed automatically. With
    // shownBefore false the handler shows the one box; with true the body has shown it and the
    // handler must add none, so the count is 1 both times.
    for (const std::string& line : capture.lines())
      boxes += line.find("auto-pressed") != std::string::npos;
    EXPECT_EQ(boxes, 1) << "shown before: " << shownBefore;
    // Message and details are joined without a separator: "loop failed" and "x" give "loop
    // failedx".
    EXPECT_TRUE(capture.contains("loop failedx"));
  }
}

} // namespace clean_thread_test
