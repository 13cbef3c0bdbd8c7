// Test program of the head tracker: the foundation's pools and singletons
// need its start-up, the main thread is registered as the library would
// register it, and no message box is ever shown (a failed job's error is
// logged instead). The head model meshes are those of the small synthetic head.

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
