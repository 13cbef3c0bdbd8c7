// Test program of the head tracker: the foundation's pools and singletons
// need its start-up, the main thread is registered as the library would
// register it, and no message box is ever shown (a failed job's error is
// logged instead). Head model meshes are made of the small synthetic model,
// and the per-user data folder lies in a temporary folder of the program's
// own, so saved head models never reach the user's.

#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/headtracker/tests/support/TemporaryDataHome.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  const headtracker_testing::TemporaryDataHome data_home("pk-headtracker");
  if (!data_home.made())
    return 2;
  ov::initializeFoundation();
  Debug::setInteractive(false);
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  headmodel_test::installSyntheticHeadModel();
  return RUN_ALL_TESTS();
}
