// The shape model reader allocates from the foundation's pools, which exist only after
// its start-up.

#include "posekit/foundation/FoundationStartup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  ov::initializeFoundation();
  return RUN_ALL_TESTS();
}
