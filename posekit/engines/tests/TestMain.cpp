// Test program of the engines: the foundation's pools and singletons need its
// start-up, the main thread is registered as the library would register it,
// no message box is ever shown, and the per-user data folder lies in a
// temporary folder of the program's own.

#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  std::string data_home = QDir::tempPath().toStdString() + "/pk-engines-XXXXXX";
  if (!mkdtemp(data_home.data()))
    return 2;
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  ov::initializeFoundation();
  Debug::setInteractive(false);
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  headmodel_test::installSyntheticHeadModel();
  const int result = RUN_ALL_TESTS();
  QDir(QString::fromStdString(data_home)).removeRecursively();
  return result;
}
