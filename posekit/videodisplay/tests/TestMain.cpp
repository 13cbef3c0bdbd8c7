// Test program of the video displays: a QApplication on Qt's offscreen platform unless the
// environment names another, with this thread registered as the main thread (repaints from
// other threads are posted to it).

#include "posekit/foundation/ThreadRegistry.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  ov::thread::ThreadRegistry::registerMainThread();
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
