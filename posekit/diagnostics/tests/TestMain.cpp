// Test start-up: the main thread is registered as the library's start-up
// would do, no message box is ever shown, and a QCoreApplication (not a
// QApplication, so still no widgets) lets the tests of Qt-event delivery run
// the main thread's event loop.
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests run in a fresh process of their own: the exit-order tests
  // need singletons that no earlier test has made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Debug::setInteractive(false);
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  QCoreApplication application(argc, argv);
  // Qt takes the environment's locale; numbers keep the C form they had
  // before the application existed.
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
