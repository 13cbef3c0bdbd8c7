// The engines' tests that draw, off screen on the software rasteriser: the foundation's
// start-up and the synthetic head model data.

#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  ov::initializeFoundation();
  Debug::setInteractive(false);
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  headmodel_test::installSyntheticHeadModel();
  return RUN_ALL_TESTS();
}
