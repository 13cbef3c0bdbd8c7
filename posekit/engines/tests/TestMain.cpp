// Test program of the engines: the foundation's pools and singletons need its
// start-up, the main thread is registered as the library would register it,
// no message box is ever shown, and the per-user data folder lies in a
// temporary folder of the program's own.

#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "testing/ProgramFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  const test_programs::ProgramFolder data_home("pk-engines");
  if (!data_home.made())
    return 2;
  setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
  ov::initializeFoundation();
  Debug::setInteractive(false);
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  headmodel_test::installSyntheticHeadModel();
  return RUN_ALL_TESTS();
}
