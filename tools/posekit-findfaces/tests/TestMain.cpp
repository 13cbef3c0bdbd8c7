// The sample folder and the bundle registry come from the foundation, which
// must be started first.

#include "posekit/foundation/FoundationStartup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  ov::initializeFoundation();
  return RUN_ALL_TESTS();
}
