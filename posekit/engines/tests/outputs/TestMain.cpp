// Test program of the engines' outputs: a QApplication on Qt's offscreen platform (for
// the video display and the overlay texts' fonts), the foundation started and the main
// thread registered as the library's start-up does, no message box ever shown.

#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  ov::initializeFoundation();
  Debug::setInteractive(false);
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
