// Test program of the trigger SVM tool: the foundation's start-up, no message boxes.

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
