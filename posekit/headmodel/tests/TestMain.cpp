// Test program of the head model folder: the record pool and the numeric
// storage need the foundation's start-up.

#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  ov::initializeFoundation();
  Debug::setInteractive(false);
  return RUN_ALL_TESTS();
}
