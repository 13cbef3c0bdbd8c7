// The sample folder and the bundle registry come from the foundation, which
// must be started first. The program runs give a runtime folder to Qt, whose
// warning of a missing one would add a line to their messages.

#include "posekit/foundation/FoundationStartup.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  const QTemporaryDir runtime;
  if (!std::getenv("XDG_RUNTIME_DIR") && runtime.isValid())
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  ov::initializeFoundation();
  return RUN_ALL_TESTS();
}
