/*
 * Checks the priority levels as nice values: their order, their effect on a single thread, and the
 * replaceable setter. The effect is read back from the kernel, so the tests do not depend on what
 * the setter reports.
 */
#include "platform/threadpriority/ThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace thread_priority_test {

using namespace platform::threadpriority;

// Linux keeps a nice value per thread, and PRIO_PROCESS with a thread id reads that one thread.
int currentNice()
{
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

TEST(ThreadPriority, StepsAreOrderedNiceValues)
{
  const Level levels[] = {Level::Idle,        Level::Low,  Level::BelowNormal, Level::Normal,
                          Level::AboveNormal, Level::High, Level::Realtime};
  for (std::size_t i = 1; i < std::size(levels); ++i)
    EXPECT_LT(niceValue(levels[i]), niceValue(levels[i - 1]));
  EXPECT_EQ(niceValue(Level::Normal), 0);
}

TEST(ThreadPriority, LoweringActsOnTheCallingThreadOnly)
{
  const int before = currentNice();
  int inside = -100;
  bool applied = false;
  std::thread worker([&] {
    applied = setCurrentThreadPriority(Level::Low);
    inside = currentNice();
  });
  worker.join();
  ASSERT_TRUE(applied); // lowering never needs privileges
  EXPECT_EQ(inside, 10);
  EXPECT_EQ(currentNice(), before);
}

TEST(ThreadPriority, ReplacedSetterDecidesAndCanBeRestored)
{
  setPrioritySetter([](Level) { return false; });
  EXPECT_FALSE(setCurrentThreadPriority(Level::Normal));
  setPrioritySetter(nullptr);
  // Going back to nice 0 may be refused to a thread that runs at another value, so failure is
  // accepted only then.
  EXPECT_TRUE(setCurrentThreadPriority(Level::Normal) || currentNice() != 0);
}

} // namespace thread_priority_test
