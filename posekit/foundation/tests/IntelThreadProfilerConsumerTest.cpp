/*
 * Checks the profiler consumer against three fake library functions. Registering an event calls
 * the create function and keeps the returned handle in the event's consumerData; beginning and
 * ending a region pass that handle back.
 */
#include "posekit/foundation/IntelThreadProfilerConsumer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace intel_thread_profiler_consumer_test {

using ov::debug::profiling::IntelThreadProfilerConsumer;
using ov::debug::profiling::ProfileEvent;

// The fakes are plain functions without state of their own, so they record into this shared list,
// which must be cleared before use.
std::vector<std::string> g_calls;

int fakeStart(int e)
{
  g_calls.push_back("start " + std::to_string(e));
  return 0;
}
int fakeEnd(int e)
{
  g_calls.push_back("end " + std::to_string(e));
  return 0;
}
// The number returned counts the call just recorded: the first create gives 41, the second 42.
int fakeCreate(const char* name, int length)
{
  g_calls.push_back("create " + std::string(name) + " " + std::to_string(length));
  return 40 + static_cast<int>(g_calls.size());
}

TEST(IntelThreadProfilerConsumer, KeepsTheLibraryHandleInTheEvent)
{
  g_calls.clear();
  IntelThreadProfilerConsumer consumer({&fakeStart, &fakeEnd, &fakeCreate});
  EXPECT_EQ(consumer.name(), "itp");
  ProfileEvent a{"foundation!thread/lock!Lock::lock!"};
  ProfileEvent b{"m!s!f!"};
  consumer.registerEvent(&a);
  consumer.registerEvent(&b);
  // Beginning b before a, the reverse of registration, shows that the handle comes from the event
  // and not from call order.
  consumer.beginCodeRegion(&b);
  consumer.beginCodeRegion(&a);
  consumer.endCodeRegion(&a);
  consumer.endCodeRegion(&b);
  EXPECT_EQ(a.consumerData, 41u);
  EXPECT_EQ(b.consumerData, 42u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"create foundation!thread/lock!Lock::lock! 34",
                                               "create m!s!f! 6", "start 42", "start 41", "end 41",
                                               "end 42"}));
}

TEST(IntelThreadProfilerConsumer, MissingLibraryOrFunctionsGiveNothing)
{
  EXPECT_FALSE(IntelThreadProfilerConsumer::loadFunctions("libposekit_no_such_profiler"));
  // A library that loads but has none of the three functions.
  EXPECT_FALSE(IntelThreadProfilerConsumer::loadFunctions("libc.so.6"));
  // One null function among the three is enough to make construction fail.
  EXPECT_ANY_THROW(IntelThreadProfilerConsumer({&fakeStart, nullptr, &fakeCreate}));
}

} // namespace intel_thread_profiler_consumer_test
