// Start-up happens once per process and keeps what it did: each case runs in
// a fresh child process (death-test style "threadsafe" re-runs the program)
// with the data folders pointed at a folder of its own.
#include "posekit/diagnostics/DebugLogger.h"
#include "posekit/diagnostics/DebugStartup.h"
#include "posekit/diagnostics/RunLog.h"
#include "posekit/diagnostics/tests/ChildCheck.h"
#include "posekit/foundation/CpuInfo.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/foundation/OpenMpDefaults.h"
#include "platform/crashreport/CrashReport.h"
#include "platform/openmp/OpenMpRuntime.h"
#include "QtStrings.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace debug_startup_test {

namespace fs = std::filesystem;
using ov::string::String;

using testing_support::q;

fs::path scratch(const char* name)
{
  const fs::path root = fs::path(PK_TEST_BINARY_DIR) / name;
  fs::remove_all(root);
  return root;
}

void pointDataFoldersAt(const fs::path& root)
{
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "shared").c_str(), 1);
  ::unsetenv("OMP_NUM_THREADS");
  ::unsetenv("KMP_BLOCKTIME");
}

QStringList runLogs(const QString& folder)
{
  return QDir(folder).entryList(QStringList{QStringLiteral("runlog_*.txt")}, QDir::Files, QDir::Name);
}

QByteArray contents(const QString& file)
{
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LineCollector {
public:
  void onLine(const std::string& line)
  {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
  /// Index of the first line containing text, -1 when none.
  int find(const std::string& text)
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos)
        return static_cast<int>(i);
    return -1;
  }
  int count(const std::string& text)
  {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const std::string& line : lines)
      n += line.find(text) != std::string::npos;
    return n;
  }

  std::mutex mutex;
  std::vector<std::string> lines;
  Debug::LineSlot slot{this, &LineCollector::onLine};
};

void startWithFileLogging(const fs::path& root)
{
  pointDataFoldersAt(root);
  ov::debug::log::testing::ScopedLoggingLevel level(2);
  const QString temp = q(root / "data/Orvane/Temp/Run Logs");
  const QString product = q(root / "data/Orvane/Test Product-V1.2/Run Logs");

  // Switched on before start-up, the run log begins in the default folder.
  CHILD_CHECK(Debug::logFileDirectory() == temp);
  Debug::enableLoggingToFile();
  CHILD_CHECK(runLogs(temp).size() == 1);

  LineCollector collector;
  CHILD_CHECK(Debug::initialize(String("Test Product-V1.2"), false, false, &collector.slot));
  CHILD_CHECK(Debug::isInitialized());
  CHILD_CHECK(Debug::productName() == String("Test Product-V1.2"));
  CHILD_CHECK(Debug::isLoggingToFileEnabled());

  // ... and ends up in the product's folder, with the crash reports beside it.
  CHILD_CHECK(Debug::logFileDirectory() == product);
  CHILD_CHECK(runLogs(temp).isEmpty());
  const QStringList moved = runLogs(product);
  CHILD_CHECK(moved.size() == 1);
  const QByteArray log = contents(product + QLatin1Char('/') + moved.front());
  CHILD_CHECK(log.startsWith("LOGFILE BEGIN: "));
  CHILD_CHECK(log.contains(" : Attempting to move logfile to the directory: " + product.toLocal8Bit() + "/runlog_"));
  CHILD_CHECK(log.contains(" : Moved logfile ok\n"));
  CHILD_CHECK(platform::crashreport::folder() == (product + QLatin1Char('/')).toStdString());

  // The foundation's messages of the start-up reach the slot afterwards, in order.
  const int registered = collector.find(" : Main Thread '");
  const int openMp = collector.find("ov::thread::openmp::setDefaults : Setting OpenMP defaults to KMP_BLOCKTIME=0|");
  CHILD_CHECK(registered >= 0);
  CHILD_CHECK(openMp > registered);
  CHILD_CHECK(log.contains("ov::thread::openmp::setDefaults : Setting OpenMP defaults to KMP_BLOCKTIME=0|"));
  const ov::platform::CpuInfo* cpu = ov::platform::cpuInfo();
  const auto defaults = ov::thread::openmp::libraryDefaults(cpu->numberOfCores(), cpu->numberOfProcessors());
  CHILD_CHECK(platform::openmp::defaultTeamSize() == static_cast<int>(defaults.threadCount));

  // From now on every newer-layer message goes to the debug logger.
  OV_LOG(2, String("after start-up"));
  CHILD_CHECK(collector.count(" : after start-up\n") == 1);

  // A second call changes nothing.
  CHILD_CHECK(Debug::initialize(String("Other"), true, true));
  CHILD_CHECK(Debug::productName() == String("Test Product-V1.2"));
  CHILD_CHECK(Debug::isLoggingToFileEnabled());
  CHILD_CHECK(collector.count("Setting OpenMP defaults to") == 1);

  Debug::Private::DebugLoggerHolder::instance().lineSignal().disconnect(collector.slot);
  std::fflush(stderr);
  std::exit(0);
}

TEST(DebugStartupDeathTest, MovesTheRunLogIntoTheProductFolder)
{
  const fs::path root = scratch("startup_product");
  EXPECT_EXIT(startWithFileLogging(root), ::testing::ExitedWithCode(0), "");
  // The logger closed the run log when the child ended.
  const QString product = q(root / "data/Orvane/Test Product-V1.2/Run Logs");
  const QStringList logs = runLogs(product);
  ASSERT_EQ(logs.size(), 1);
  EXPECT_TRUE(contents(product + QLatin1Char('/') + logs.front()).endsWith("LOGFILE END"));
  fs::remove_all(root);
}

void startOnTheWrongThread(const fs::path& root)
{
  pointDataFoldersAt(root);
  ov::debug::log::testing::ScopedLoggingLevel level(2);
  const QString product = q(root / "data/Orvane/P/Run Logs");
  LineCollector collector;

  // The test program registered its main thread; the foundation started there too.
  ov::initializeFoundation();
  bool result = true;
  std::thread([&] { result = Debug::initialize(String("P"), false, true, &collector.slot); }).join();
  CHILD_CHECK(!result);
  CHILD_CHECK(!Debug::isInitialized());
  CHILD_CHECK(collector.count("Setting OpenMP defaults to") == 1);

  // It may be tried again; the messages of the second try arrive once.
  CHILD_CHECK(Debug::initialize(String("P"), false, true, &collector.slot));
  CHILD_CHECK(Debug::isInitialized());
  CHILD_CHECK(collector.count("Setting OpenMP defaults to") == 2);

  // Without file logging no run log is written; the crash reports still go there.
  CHILD_CHECK(!Debug::isLoggingToFileEnabled());
  CHILD_CHECK(Debug::logFileDirectory() == product);
  CHILD_CHECK(runLogs(product).isEmpty());
  CHILD_CHECK(platform::crashreport::folder() == (product + QLatin1Char('/')).toStdString());

  Debug::Private::DebugLoggerHolder::instance().lineSignal().disconnect(collector.slot);
  std::fflush(stderr);
  std::exit(0);
}

TEST(DebugStartupDeathTest, AnotherThreadThanTheMainThreadIsRefused)
{
  const fs::path root = scratch("startup_thread");
  EXPECT_EXIT(startOnTheWrongThread(root), ::testing::ExitedWithCode(0), "");
  fs::remove_all(root);
}

} // namespace debug_startup_test
