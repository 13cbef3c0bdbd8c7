// Test program of the OpenGL renderer: the foundation's start-up, and an application
// object for the widget tests (Qt's offscreen platform, set by the test environment).

#include "posekit/foundation/FoundationStartup.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  ov::initializeFoundation();
  // The test environment sets the platform; a listing of the tests needs none.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
