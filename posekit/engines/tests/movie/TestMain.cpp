// The head tracking engine on the sample movie: Qt's offscreen platform, the foundation's
// start-up, the main thread registered as the library registers it, no message box, and
// the per-user data folder in a temporary folder of the program's own.

#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headtracker/tests/support/TemporaryDataHome.h"
#include "posekit/image/movie/MovieFramework.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const headtracker_testing::TemporaryDataHome data_home("pk-engines-movie");
  if (!data_home.made())
    return 2;
  QApplication application(argc, argv);
  ov::initializeFoundation();
  Debug::setInteractive(false);
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  std::setlocale(LC_NUMERIC, "C");
  ov::image::io::movie::initialize();
  return RUN_ALL_TESTS();
}
