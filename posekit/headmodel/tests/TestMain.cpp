// Test program of the head model folder: the record pool and the numeric
// storage need the foundation's start-up, the head model meshes their model data.

#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "support/SyntheticHeadModel.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  ov::initializeFoundation();
  Debug::setInteractive(false);
  // Every head model mesh of this program is made of the small synthetic model.
  headmodel_test::installSyntheticHeadModel();
  return RUN_ALL_TESTS();
}
