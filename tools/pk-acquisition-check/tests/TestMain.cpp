// Qt reads the photos (its image plugins need the application object); the mesh reader's
// images come from the foundation's pools.

#include "posekit/foundation/FoundationStartup.h"

#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // No window is made; the test listing at build time runs without a display too.
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication application(argc, argv);
  ov::initializeFoundation();
  return RUN_ALL_TESTS();
}
