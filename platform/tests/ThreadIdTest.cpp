#include "platform/threadid/ThreadId.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace thread_id_test {

using platform::threadid::currentThreadId;
using platform::threadid::hasEnded;
using namespace std::chrono_literals;

// Polls every millisecond, for at most ten seconds.
bool eventually(const std::function<bool()>& holds)
{
  for (int i = 0; i < 10000; ++i) {
    if (holds())
      return true;
    std::this_thread::sleep_for(1ms);
  }
  return holds();
}

// The exit of a thread lasts past its function: the thread-local destructors that the C
// library runs then still count as the thread, which is what a waiter for its end needs.
std::atomic<std::uint32_t> g_workerId{0};
std::atomic<bool> g_inExit{false};
std::atomic<bool> g_leaveExit{false};

struct HeldExit
{
  ~HeldExit()
  {
    g_inExit = true;
    while (!g_leaveExit.load())
      std::this_thread::sleep_for(1ms);
  }
};

TEST(ThreadId, AThreadHasEndedOnlyOnceItsExitIsOver)
{
  EXPECT_FALSE(hasEnded(currentThreadId()));

  std::thread worker([] {
    thread_local HeldExit held;
    (void)held;
    g_workerId = currentThreadId();
  });
  // Detached, so that nothing but the system tells when it has gone.
  worker.detach();
  ASSERT_TRUE(eventually([] { return g_inExit.load(); }));
  const std::uint32_t id = g_workerId.load();
  EXPECT_NE(id, currentThreadId());
  EXPECT_FALSE(hasEnded(id)) << "a thread in its exit counted as ended";

  g_leaveExit = true;
  EXPECT_TRUE(eventually([id] { return hasEnded(id); }))
      << "an ended thread still counted as there";
}

} // namespace thread_id_test
