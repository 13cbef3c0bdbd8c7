// Test program of the C interface. Nothing is started here that ovAPIInit
// starts itself: the diagnostics, the main thread and the Qt application are
// the interface's to make. Cases that need a fresh process (which Qt
// application exists, which thread came first) run as death-test children,
// which re-run this program. No message box is ever shown, and the per-user
// data folder lies in a temporary folder of the program's own.

#include "posekit/diagnostics/UserMessage.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string data_home = QDir::tempPath().toStdString() + "/pk-api-XXXXXX";
  if (!mkdtemp(data_home.data()))
    return 2;
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  Debug::setInteractive(false);
  const int result = RUN_ALL_TESTS();
  QDir(QString::fromStdString(data_home)).removeRecursively();
  return result;
}
