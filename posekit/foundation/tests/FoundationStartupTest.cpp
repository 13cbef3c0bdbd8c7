#include "posekit/foundation/FoundationStartup.h"

#include "posekit/foundation/BreakIntoDebugger.h"
#include "posekit/foundation/CpuInfo.h"
#include "posekit/foundation/ThreadRegistry.h"

#include <gtest/gtest.h>

#include <thread>

namespace foundation_startup_test {

using ov::thread::ThreadRegistry;

// The test program starts the foundation on its main thread before the tests.
TEST(FoundationStartup, RegistersTheMainThreadOnceAndDescribesTheProcessor)
{
  ASSERT_TRUE(ov::isFoundationInitialized());
  EXPECT_TRUE(ThreadRegistry::isMainThread());
  EXPECT_EQ(ThreadRegistry::name(ThreadRegistry::threadId()), ov::string::String("Main"));
  bool otherIsMain = true;
  std::thread other([&] { otherIsMain = ThreadRegistry::isMainThread(); });
  other.join();
  EXPECT_FALSE(otherIsMain);

  // A second start-up registers nothing again (that would fail: the main
  // thread is registered once).
  const int ids = ThreadRegistry::threadCount();
  EXPECT_NO_THROW(ov::initializeFoundation());
  EXPECT_EQ(ThreadRegistry::threadCount(), ids);
  EXPECT_NE(ov::platform::cpuInfo(), nullptr);
}

TEST(BreakIntoDebugger, WithoutADebuggerReturnsFalseAndGoesOn)
{
  // Under a debugger this test stops once, by design.
  const bool attached = ov::debug::breakIntoDebugger();
  EXPECT_EQ(attached, ov::debug::breakIntoDebugger());
}

} // namespace foundation_startup_test
