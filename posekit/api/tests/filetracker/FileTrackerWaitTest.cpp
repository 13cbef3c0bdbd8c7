// Offline file tracking while it runs: waiting for completion, the interface left to
// other threads during a wait (with and without a window), the window closed by the
// user, destroying and aborting running trackers.

#include "FileTrackerTesting.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace file_tracker_wait_test {

using namespace filetracker_test;

/// A tracker of the long movie read in real time: still running when the test looks.
struct RunningTracker
{
  explicit RunningTracker(const fs::path& out, uint32_t flags = 0) : run(longMovie(), out, flags)
  {
    run.mode = OV_API_FILE_TRACK_MODE_REALTIME;
    EXPECT_EQ(run.create(&handle), OV_API_RC_OK);
  }
  TrackerArguments run;
  ovFileTrackerHandle handle = nullptr;
};

TEST_F(FileTrackerTest, AWaitReportsCompletionOnceAndFromThenOnAtOnce)
{
  api_test::LogCapture log;
  RunningTracker tracker(api_test::scratchFolder("wait"));
  int32_t complete = 7;
  EXPECT_EQ(ovFileTrackerWaitComplete(tracker.handle, 0, &complete), OV_API_RC_OK);
  EXPECT_EQ(complete, 0) << "a budget of 0 only looks";

  EXPECT_EQ(ovFileTrackerWaitComplete(nullptr, 0, &complete), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovFileTrackerWaitComplete(tracker.handle, -1, &complete), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("Precondition failure: timeout_ms >= 0"));
  EXPECT_EQ(ovFileTrackerWaitComplete(tracker.handle, 0, nullptr), OV_API_RC_INVALID_ARGUMENT);
  int32_t other = 0;
  EXPECT_EQ(ovFileTrackerWaitComplete(reinterpret_cast<ovFileTrackerHandle>(&other), 0, &complete),
            OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("Invalid ovFileTrackerHandle passed."));

  // The short movie runs through as fast as it can be read.
  const TrackerArguments quick(movie("take.avi"), api_test::scratchFolder("wait-quick"), 0);
  ovFileTrackerHandle handle = nullptr;
  ASSERT_EQ(quick.create(&handle), OV_API_RC_OK);
  EXPECT_TRUE(waitsToCompletion(handle));
  for (int i = 0; i < 3; ++i) {
    complete = 0;
    EXPECT_EQ(ovFileTrackerWaitComplete(handle, 0, &complete), OV_API_RC_OK);
    EXPECT_EQ(complete, 1);
  }
  EXPECT_EQ(ovFileTrackerDestroy(&handle), OV_API_RC_OK);
}

/// Waits up to 30 s for the flag; whether it was set.
bool patientlyAwait(const std::atomic<bool>& flag)
{
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!flag.load() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

TEST_F(FileTrackerTest, DuringAWaitOtherThreadsGetTheInterface)
{
  // With a window the wait runs the main thread's Qt events, so a timer fires only inside it.
  RunningTracker tracker(api_test::scratchFolder("wait-shared"), OV_API_FILE_TRACK_FLAG_SHOW_DISPLAY);
  std::atomic<bool> insideTheWait{false};
  std::atomic<bool> answered{false};
  std::atomic<bool> answeredDuringTheWait{false};
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    insideTheWait.store(true);
    if (answered.load())
      answeredDuringTheWait.store(true);
  });
  timer.start();
  std::thread other([&] {
    ASSERT_TRUE(patientlyAwait(insideTheWait));
    // A call under the interface lock, which the main thread holds between its sleeps.
    ovEngineState state = -1;
    EXPECT_EQ(ovEngineGetState(nullptr, &state), OV_API_RC_OK);
    answered.store(true);
    EXPECT_TRUE(patientlyAwait(answeredDuringTheWait));
    // And one that ends the wait: the abort completes the run waited for.
    EXPECT_EQ(ovFileTrackAbortAll(), OV_API_RC_OK);
  });
  int32_t complete = 0;
  EXPECT_EQ(ovFileTrackerWaitComplete(tracker.handle, kPatientMs, &complete), OV_API_RC_OK);
  timer.stop();
  other.join();
  EXPECT_TRUE(answeredDuringTheWait.load());
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(ovFileTrackerDestroy(&tracker.handle), OV_API_RC_INVALID_ARGUMENT) << "aborted";
}

TEST_F(FileTrackerTest, WithoutAWindowTheWaitLeavesTheInterfaceToOthersAndAnAbortEndsIt)
{
  RunningTracker tracker(api_test::scratchFolder("wait-bare"));
  std::atomic<bool> waiting{false};
  std::atomic<bool> returned{false};
  std::atomic<int> answeredDuringTheWait{0};
  std::thread other([&] {
    ASSERT_TRUE(patientlyAwait(waiting));
    // Time for the main thread to be inside its wait, holding the lock between sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 3; ++i) {
      ovEngineState state = -1;
      EXPECT_EQ(ovEngineGetState(nullptr, &state), OV_API_RC_OK);
      if (!returned.load())
        ++answeredDuringTheWait;
    }
    EXPECT_EQ(ovFileTrackAbortAll(), OV_API_RC_OK);
  });
  waiting.store(true);
  int32_t complete = 0;
  // The movie plays for 20 s: only the abort ends the wait sooner.
  EXPECT_EQ(ovFileTrackerWaitComplete(tracker.handle, kPatientMs, &complete), OV_API_RC_OK);
  returned.store(true);
  other.join();
  EXPECT_EQ(answeredDuringTheWait.load(), 3);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(ovFileTrackerDestroy(&tracker.handle), OV_API_RC_INVALID_ARGUMENT) << "aborted";
}

TEST_F(FileTrackerTest, ABudgetOfZeroNeverSleeps)
{
  RunningTracker tracker(api_test::scratchFolder("wait-zero"));
  // Each look that slept its first step would take 100 ms: 30 of them 3 s.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) {
    int32_t complete = 7;
    ASSERT_EQ(ovFileTrackerWaitComplete(tracker.handle, 0, &complete), OV_API_RC_OK);
    ASSERT_EQ(complete, 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(FileTrackerTest, ClosingTheWindowCompletesTheRun)
{
  RunningTracker tracker(api_test::scratchFolder("close"), OV_API_FILE_TRACK_FLAG_SHOW_DISPLAY);
  ASSERT_EQ(trackerWindows().size(), 1);
  int32_t complete = 1;
  EXPECT_EQ(ovFileTrackerWaitComplete(tracker.handle, 0, &complete), OV_API_RC_OK);
  ASSERT_EQ(complete, 0);
  trackerWindows().front()->close();
  // Well before the movie's end: the wait runs the window's deletion and so stops the engine.
  EXPECT_EQ(ovFileTrackerWaitComplete(tracker.handle, 10000, &complete), OV_API_RC_OK);
  EXPECT_EQ(complete, 1);
  EXPECT_TRUE(trackerWindows().empty());
  EXPECT_EQ(ovFileTrackerDestroy(&tracker.handle), OV_API_RC_OK);
}

TEST_F(FileTrackerTest, DestroyingARunningTrackerStopsItsEngineFirst)
{
  api_test::LogCapture log;
  RunningTracker tracker(api_test::scratchFolder("destroy"));
  int32_t complete = 1;
  ASSERT_EQ(ovFileTrackerWaitComplete(tracker.handle, 0, &complete), OV_API_RC_OK);
  ASSERT_EQ(complete, 0);
  log.clear();
  EXPECT_EQ(ovFileTrackerDestroy(&tracker.handle), OV_API_RC_OK);
  EXPECT_EQ(tracker.handle, nullptr);
  const auto lines = log.lines();
  const auto stopping = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& line) { return line.find("Stopping head-tracker") != std::string::npos; });
  const auto ok = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("ovFileTrackerDestroy") != std::string::npos && line.find(" : Ok") != std::string::npos;
  });
  ASSERT_NE(stopping, lines.end());
  ASSERT_NE(ok, lines.end());
  EXPECT_LT(stopping, ok);

  ovFileTrackerHandle none = nullptr;
  EXPECT_EQ(ovFileTrackerDestroy(&none), OV_API_RC_UNKNOWN_ERROR) << "the registry's precondition";
  EXPECT_TRUE(log.has("Precondition failure: memory"));
  EXPECT_EQ(ovFileTrackerDestroy(nullptr), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(FileTrackerTest, AbortAllEndsEveryTrackerAndTheirHandles)
{
  EXPECT_EQ(ovFileTrackAbortAll(), OV_API_RC_OK) << "none to abort";
  RunningTracker first(api_test::scratchFolder("abort-1"));
  RunningTracker second(api_test::scratchFolder("abort-2"));
  EXPECT_EQ(ovFileTrackAbortAll(), OV_API_RC_OK);
  for (ovFileTrackerHandle* handle : {&first.handle, &second.handle}) {
    int32_t complete = 0;
    EXPECT_EQ(ovFileTrackerWaitComplete(*handle, 0, &complete), OV_API_RC_INVALID_ARGUMENT);
    EXPECT_EQ(ovFileTrackerDestroy(handle), OV_API_RC_INVALID_ARGUMENT);
  }
}

TEST_F(FileTrackerTest, AWindowShownWithoutRecordingStaysOpenAfterTheDestroy)
{
  RunningTracker tracker(api_test::scratchFolder("stays"), OV_API_FILE_TRACK_FLAG_SHOW_DISPLAY);
  ASSERT_EQ(trackerWindows().size(), 1);
  int32_t complete = 0;
  // A few frames through the window.
  EXPECT_EQ(ovFileTrackerWaitComplete(tracker.handle, 500, &complete), OV_API_RC_OK);
  EXPECT_EQ(ovFileTrackerDestroy(&tracker.handle), OV_API_RC_OK);
  ovAPIProcessEvents();
  ASSERT_EQ(trackerWindows().size(), 1) << "the user closes it";
  QWidget* window = trackerWindows().front();
  window->update();
  ovAPIProcessEvents();
  closeTrackerWindows();
  EXPECT_TRUE(trackerWindows().empty());
}

} // namespace file_tracker_wait_test
