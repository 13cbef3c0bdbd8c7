/*
 * Prepares the process for Qt-based tests, then runs them and returns their result.
 */
#include "posekit/engines/tests/support/QtTestMain.h"

#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>

namespace engines_test {

int runQtTests(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // Must precede the QApplication, which picks its platform when constructed; the 0 keeps a value
  // already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  ov::initializeFoundation();
  Debug::setInteractive(false);
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  // Comes after the QApplication, whose constructor can take the locale from the environment on
  // Unix.
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}

} // namespace engines_test
