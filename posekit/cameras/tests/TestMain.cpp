// Test program of the cameras. The common application-data folder (where
// camfovs.txt and the "Cal" folder live) is found once per process, so every
// run gets fresh XDG folders of its own before anything asks for them; the
// working folder is the program's own unless a test changes it for a while.

#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "testing/ProgramFolder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");

  const test_programs::ProgramFolder folder("pk_cameras");
  if (!folder.made())
    return 2;
  const std::filesystem::path& root = folder.path();
  testing_support::setTestRoot(root);
  ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "common").c_str(), 1);

  ov::initializeFoundation();
  Debug::setInteractive(false);
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
