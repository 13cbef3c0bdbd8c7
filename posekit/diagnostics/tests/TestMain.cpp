// Test start-up: the main thread is registered as the library's start-up
// would do, and no message box is ever shown.
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests run in a fresh process of their own: the exit-order tests
  // need singletons that no earlier test has made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Debug::setInteractive(false);
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  return RUN_ALL_TESTS();
}
