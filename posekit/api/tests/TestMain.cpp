// Test program of the C interface. Nothing is started here that ovAPIInit
// starts itself: the diagnostics, the main thread and the Qt application are
// the interface's to make. Cases that need a fresh process (which Qt
// application exists, which thread came first) run as death-test children,
// which re-run this program. No message box is ever shown, and the per-user
// data folder lies in a temporary folder of the program's own.

#include "posekit/diagnostics/UserMessage.h"
#include "testing/ProgramFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const test_programs::ProgramFolder data_home("pk-api");
  if (!data_home.made())
    return 2;
  setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
  Debug::setInteractive(false);
  return RUN_ALL_TESTS();
}
