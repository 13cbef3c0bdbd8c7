// Test program of the rendering layer: the shape models' dynamic weight vectors need
// the foundation's pools, which exist only after the foundation's start-up.

#include "posekit/foundation/FoundationStartup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  ov::initializeFoundation();
  return RUN_ALL_TESTS();
}
