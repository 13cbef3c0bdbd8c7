// The main of the test programs that use the C interface as a client of
// libposekit40.so. The home, data and configuration folders lie in a temporary
// folder of the program's own (the sample folder is found before they move).
// Cases that need a fresh library (before ovAPIInit, the first call of a
// process) run as death-test children, which re-run this program.

#include "UtilityTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  api_test::rememberSampleFolder();
  std::string home = (std::filesystem::temp_directory_path() / "pk-api-client-XXXXXX").string();
  if (!mkdtemp(home.data()))
    return 2;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(home);
  return result;
}
