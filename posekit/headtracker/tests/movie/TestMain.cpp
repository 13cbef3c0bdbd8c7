// Test program of the head tracker on the sample movie: the foundation's start-up, the main
// thread registered as the library would register it, no message box, the movie framework
// started, and the per-user data folder in a temporary folder of the program's own.

#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headtracker/tests/support/TemporaryDataHome.h"
#include "posekit/image/movie/MovieFramework.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  const headtracker_testing::TemporaryDataHome data_home("pk-headtracker-movie");
  if (!data_home.made())
    return 2;
  ov::initializeFoundation();
  Debug::setInteractive(false);
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  ov::image::io::movie::initialize();
  return RUN_ALL_TESTS();
}
