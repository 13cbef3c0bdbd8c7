// The main of the test programs that use the C interface as a client of
// libposekit40.so. The home, data and configuration folders lie in a temporary
// folder of the program's own (the sample folder is found before they move).
// Cases that need a fresh library (before ovAPIInit, the first call of a
// process) run as death-test children, which re-run this program.

#include "UtilityTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  api_test::rememberSampleFolder();
  const test_programs::ProgramFolder home = api_test::useTemporaryHome("pk-api-client");
  if (!home.made())
    return 2;
  return RUN_ALL_TESTS();
}
