// Test program of the video displays: a QApplication on Qt's offscreen platform unless the
// environment names another, with this thread registered as the main thread (repaints from
// other threads are posted to it), in the Fusion style with DejaVu Sans.

#include "posekit/foundation/ThreadRegistry.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  ov::thread::ThreadRegistry::registerMainThread();
  QApplication application(argc, argv);
  // The settings panels are compared as pictures: the same style and font everywhere.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  return RUN_ALL_TESTS();
}
