// Qt reads the photos (its image plugins need the application object); the mesh reader's
// images come from the foundation's pools.

#include "posekit/foundation/FoundationStartup.h"

#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  QGuiApplication application(argc, argv);
  ov::initializeFoundation();
  return RUN_ALL_TESTS();
}
