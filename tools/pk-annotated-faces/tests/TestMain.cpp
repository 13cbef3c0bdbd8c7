// Test program of the annotated faces: the foundation's start-up.

#include "posekit/foundation/FoundationStartup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  ov::initializeFoundation();
  return RUN_ALL_TESTS();
}
