// The sample folder comes from the foundation, which must be started first. The program runs
// give a runtime folder to Qt, whose warning of a missing one would add a line to their
// messages; the plot's fonts need a QGuiApplication, off screen.

#include "posekit/foundation/FoundationStartup.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  const QTemporaryDir runtime;
  if (!std::getenv("XDG_RUNTIME_DIR") && runtime.isValid())
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication application(argc, argv);
  ov::initializeFoundation();
  return RUN_ALL_TESTS();
}
