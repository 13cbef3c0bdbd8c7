/*
 * Tests the life cycle of a worker thread: start, set-up, jobs on notification, stop, clean-up and
 * join. A test subclass counts the calls to each hook and can hold the thread at gates, so that
 * notifications and stop requests arrive at a known point instead of by chance. The cases cover
 * repeated starts, the precedence of stop over a pending job, the merging of notifications,
 * restarting, and failures in set-up or in a job.
 */
#include "posekit/headtracker/WorkerThread.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/tests/Eventually.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/headtracker/tests/Gate.h"
#include "platform/threadpriority/ThreadPriority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace worker_thread_test {

using headtracker_testing::Gate;
using testing_support::eventually;

// Counts its calls; setUp and the first two jobs may be held at gates.
class TestWorker : public HeadTrackerPack::WorkerThread
{
public:
  explicit TestWorker(const char* name = "TestJobWorker") : WorkerThread(name) {}
  // Stopping and joining has to happen in this class: the thread calls the overrides below and
  // uses the gates and counters, which are gone by the time the base destructor runs. It is also
  // reached by workers that never started or were already joined.
  ~TestWorker() override
  {
    // A test that failed half-way must not leave a job held.
    setUpGate.open();
    firstJobGate.open();
    secondJobGate.open();
    stop();
    join();
  }

  using WorkerThread::isJobPending;

  // Incremented on the worker thread and read by the test thread, hence atomic.
  std::atomic<int> setUps{0}, works{0}, cleanUps{0};
  // Plain members without a lock: the tests set them before start(), so the new thread sees them.
  bool setUpResult = true;
  bool holdSetUp = false;
  bool holdJobs = false;
  Gate setUpGate, firstJobGate, secondJobGate;
  std::function<void()> job;

protected:
  bool setUp() override
  {
    ++setUps;
    if (holdSetUp)
      setUpGate.pass();
    return setUpResult;
  }
  void work() override
  {
    // The call is counted before the gate, so a held job is already included in works.
    const int n = ++works;
    if (holdJobs && n == 1)
      firstJobGate.pass();
    if (holdJobs && n == 2)
      secondJobGate.pass();
    if (job)
      job();
  }
  void cleanUp() override { ++cleanUps; }
};

TEST(WorkerThread, StartTwiceIsAFatalPrecondition)
{
  // The first thread is still running when the second start() throws; the worker's destructor ends
  // it.
  TestWorker worker;
  worker.start();
  try {
    worker.start();
    FAIL() << "a second start was accepted";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "Fatal Error");
    EXPECT_EQ(error.message(), "Precondition failure: _thread.get() == 0");
    EXPECT_EQ(error.details(), "_thread.get() == 0");
    ASSERT_FALSE(error.trace().empty());
    EXPECT_EQ(error.trace().front().function(), "HeadTrackerPack::WorkerThread::start");
  }
}

// The priority setter is installed as a plain function pointer and cannot carry state, so the
// level goes into a global. It starts at -1 to show whether the setter was called.
std::atomic<int> g_levelSet{-1};
bool recordLevel(platform::threadpriority::Level level)
{
  g_levelSet.store(static_cast<int>(level));
  return true;
}

TEST(WorkerThread, RunsAtHighPriority)
{
  // The setter is process-wide. The inner scope joins the worker before the setter is reset, and
  // the reset keeps later tests from recording here.
  platform::threadpriority::setPrioritySetter(&recordLevel);
  {
    TestWorker worker;
    worker.start(); // returns once the thread has set its priority
    EXPECT_EQ(g_levelSet.load(), static_cast<int>(platform::threadpriority::Level::High));
  }
  platform::threadpriority::setPrioritySetter(nullptr);
}

TEST(WorkerThread, StopBeforeStartDoesNothing)
{
  // A stop() without a thread must not be remembered, or the worker started afterwards would end
  // without doing its job.
  TestWorker worker;
  worker.stop();
  EXPECT_FALSE(worker.isStopRequested());
  worker.start();
  worker.notifyJob();
  // Waits for the job before stopping, because a stop request takes precedence over a job still
  // pending.
  ASSERT_TRUE(eventually([&] { return worker.works.load() == 1; }));
  worker.stop();
  EXPECT_TRUE(worker.isStopRequested());
  worker.join();
  EXPECT_EQ(worker.setUps.load(), 1);
  EXPECT_EQ(worker.works.load(), 1);
  EXPECT_EQ(worker.cleanUps.load(), 1);
}

TEST(WorkerThread, StopWinsOverAJobPendingBeforeTheThreadWakes)
{
  TestWorker worker;
  // Holding set-up lets both the job and the stop request arrive before the thread first looks for
  // work. The job is then dropped, but clean-up still runs because set-up succeeded.
  worker.holdSetUp = true;
  worker.start();
  ASSERT_TRUE(worker.setUpGate.awaitArrivals(1));
  worker.notifyJob();
  worker.stop();
  worker.setUpGate.open();
  worker.join();
  EXPECT_EQ(worker.works.load(), 0);
  EXPECT_EQ(worker.cleanUps.load(), 1);
}

TEST(WorkerThread, JobsNotifiedDuringAJobRunOnceMore)
{
  TestWorker worker;
  worker.holdJobs = true;
  worker.start();
  worker.notifyJob();
  // Only once the first job is inside its gate has its own notification been consumed; the next
  // three calls therefore count for a further run.
  ASSERT_TRUE(worker.firstJobGate.awaitArrivals(1));
  worker.notifyJob();
  worker.notifyJob();
  worker.notifyJob();
  EXPECT_TRUE(worker.isJobPending());
  worker.firstJobGate.open();
  ASSERT_TRUE(worker.secondJobGate.awaitArrivals(1));
  // The second run took the one pending job that the three calls made.
  EXPECT_FALSE(worker.isJobPending());
  // Requested while the second job is held, so the thread ends after that job. Four notifications
  // thus give two runs.
  worker.stop();
  worker.secondJobGate.open();
  worker.join();
  EXPECT_EQ(worker.works.load(), 2);
  EXPECT_EQ(worker.cleanUps.load(), 1);
}

TEST(WorkerThread, AStoppedAndJoinedWorkerStartsAgainAndEnds)
{
  TestWorker worker;
  worker.start();
  worker.stop();
  worker.join();
  // Clean-up runs even though no job was ever notified.
  ASSERT_EQ(worker.cleanUps.load(), 1);

  worker.start();
  worker.join(); // the stop request stays: the new thread ends by itself
  EXPECT_EQ(worker.setUps.load(), 2);
  EXPECT_EQ(worker.cleanUps.load(), 2);
  EXPECT_EQ(worker.works.load(), 0);
}

TEST(WorkerThread, AFailedSetUpIsLoggedAndSkipsCleanUp)
{
  // Declared before the worker, so it outlives the thread that writes the log.
  testing_support::LogCapture capture;
  TestWorker worker("SetUpFails");
  worker.setUpResult = false;
  worker.start();
  worker.join();
  EXPECT_TRUE(capture.contains("SetUpFails thread failed to setup!"));
  EXPECT_TRUE(capture.contains("HeadTrackerPack::WorkerThread::main"));
  EXPECT_EQ(worker.cleanUps.load(), 0);
  // The thread has already ended, so the notification has no one to run it and must do no harm.
  worker.notifyJob();
  EXPECT_EQ(worker.works.load(), 0);
}

TEST(WorkerThread, AThrowingJobIsLoggedCleansUpAndEndsTheThread)
{
  struct Case
  {
    const char* what;
    std::function<void()> raise;
    const char* logged;
  };
  // One case for each kind of exception a job can throw. For the fatal error, the logged message
  // is the two texts joined: "Job refused: " and "no input".
  const Case cases[] = {
      {"standard exception", [] { throw std::runtime_error("job broke down"); }, "job broke down"},
      {"fatal program error",
       [] {
         throw Debug::FatalProgramError("Fatal Error", "Job refused: ", "no input",
                                        DEBUG_CODE_LOCATION);
       },
       "Job refused: no input"},
      {"anything else", [] { throw 42; }, "Unknown exception caught"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture per case, so that a message logged by an earlier case cannot satisfy this one.
    testing_support::LogCapture capture;
    TestWorker worker;
    worker.job = c.raise;
    worker.start();
    worker.notifyJob();
    // Clean-up serves as the signal that the exception was handled; the log check that follows
    // relies on the message being written before it.
    ASSERT_TRUE(eventually([&] { return worker.cleanUps.load() == 1; }));
    EXPECT_TRUE(capture.contains(c.logged));
    // The thread is gone after the throw, so these notifications must not run the job again, and
    // the later stop and join must not clean up twice.
    worker.notifyJob();
    worker.notifyJob();
    worker.stop();
    worker.join();
    EXPECT_EQ(worker.works.load(), 1);
    EXPECT_EQ(worker.cleanUps.load(), 1);
  }
}

} // namespace worker_thread_test
