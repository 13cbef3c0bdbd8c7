// Profiling as a process meets it: OV_PROFILE and OV_PROFILE_CONFIG are read
// once, when the first profiled region runs, so each case runs this test
// program again as a child, in a temporary folder of its own, with the
// variables set there.

#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/ProfileEventConsumer.h"
#include "posekit/foundation/ProfileEventLogger.h"
#include "posekit/foundation/ReadWriteMutex.h"
#include "posekit/foundation/ThreadRegistry.h"
#include "platform/processinfo/ProcessInfo.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace profiling_process_test {

using ov::debug::profiling::ProfileEventLogger;

// The child's part: profiled locks on two threads, then its view of the
// logger on stdout. Disabled, so only a parent below runs it.
TEST(DISABLED_ProfilingChild, LocksOnTwoThreads)
{
  // Guards against a run by hand that includes disabled tests; run() below sets the variable.
  if (!std::getenv("PK_PROFILING_CHILD"))
    GTEST_SKIP() << "run by the profiling process tests";
  ov::thread::Mutex mutex;
  ov::thread::ReadWriteMutex rw;
  {
    // The inner scope releases both locks before the worker starts, so the worker never waits for
    // this thread.
    ov::thread::Lock lock(mutex);
    ov::thread::ReadLock read(rw);
  }
  std::thread worker([&] {
    // The name given here is the one the trace test looks for in the thread table.
    ov::thread::ThreadRegistry::threadStarted(ov::string::String("Profiled worker"));
    ov::thread::Lock lock(mutex);
    ov::thread::ThreadRegistry::threadEnded();
  });
  // Joined before the logger is read, so the worker's events are in the count.
  worker.join();
  ProfileEventLogger* logger = ProfileEventLogger::instance();
  ASSERT_NE(logger, nullptr);
  // The parents search for "consumer=...\n" including the line end, so changing this layout breaks
  // them.
  std::cout << "consumer=" << (logger->activeConsumer() ? logger->activeConsumer()->name() : "none")
            << "\nevents=" << logger->events().size() << "\n";
}

// The exit code stays -1 unless the child ends normally, so a crash or timeout cannot pass for
// success.
struct Child
{
  int exitCode = -1;
  std::string out;
};

class ProfilingProcessTest : public ::testing::Test
{
protected:
  // A fatal failure here keeps the test body from running without a folder.
  void SetUp() override { ASSERT_TRUE(_dir.isValid()); }

  // Runs the child test in a new process and returns its exit code and standard output. A null
  // profile or config leaves that variable unset, which differs from setting it to an empty text.
  Child run(const char* profile, const char* config = nullptr)
  {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables are removed first, so settings inherited from the surrounding environment
    // cannot decide a case.
    env.remove(QStringLiteral("OV_PROFILE"));
    env.remove(QStringLiteral("OV_PROFILE_CONFIG"));
    env.insert(QStringLiteral("PK_PROFILING_CHILD"), QStringLiteral("1"));
    if (profile)
      env.insert(QStringLiteral("OV_PROFILE"), QString::fromUtf8(profile));
    if (config) {
      // The file object goes out of scope at the end of this block, which flushes and closes it
      // before the child starts.
      QFile file(_dir.filePath(QStringLiteral("profile.config")));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(config);
      env.insert(QStringLiteral("OV_PROFILE_CONFIG"), file.fileName());
    }
    QProcess child;
    child.setProcessEnvironment(env);
    // Relative paths in the child resolve inside the temporary folder, where trace() looks for
    // tracing.txt.
    child.setWorkingDirectory(_dir.path());
    // Starts this same executable. The filter picks the single child test, and without the first
    // flag GoogleTest would skip it because of its DISABLED_ prefix.
    child.start(QString::fromStdString(platform::processinfo::executablePath()),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=DISABLED_ProfilingChild.LocksOnTwoThreads")});
    Child result;
    // The limit is 60 s. A child that hangs is killed and waited for, so that it is not left
    // running when the QProcess is destroyed.
    if (!child.waitForFinished(60000)) {
      child.kill();
      child.waitForFinished(5000);
      ADD_FAILURE() << "the child did not finish";
      return result;
    }
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.out = child.readAllStandardOutput().toStdString();
    return result;
  }

  // Gives an empty text when the file cannot be opened, so a missing trace shows up in the
  // caller's first assertion.
  std::string trace() const
  {
    QFile file(_dir.filePath(QStringLiteral("tracing.txt")));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  }

  QTemporaryDir _dir;
};

TEST_F(ProfilingProcessTest, WithoutProfileEventsAreOnlyNumbered)
{
  const Child child = run(nullptr);
  EXPECT_EQ(child.exitCode, 0) << child.out;
  EXPECT_NE(child.out.find("consumer=none\n"), std::string::npos) << child.out;
  EXPECT_FALSE(QFile::exists(_dir.filePath(QStringLiteral("tracing.txt"))));
}

TEST_F(ProfilingProcessTest, TextFileConsumerWritesTheTraceAtExit)
{
  // The second line overrides the first for the lock alone, so the read lock's event is registered
  // but must produce no records.
  const Child child = run("TextFileCodeRegion",
                          "foundation!* = off\nfoundation!thread/lock!* = yes\n");
  ASSERT_EQ(child.exitCode, 0) << child.out;
  EXPECT_NE(child.out.find("consumer=textfilecoderegion\n"), std::string::npos) << child.out;
  const std::string t = trace();
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  ASSERT_EQ(t.rfind("ThreadID    Name\n1           ", 0), 0u) << t;
  EXPECT_NE(t.find("           Profiled worker\n"), std::string::npos) << t;

  // The lock's event id, from its line in the event table.
  const std::string lockName = "         foundation!thread/lock!Lock::lock!\n";
  const auto at = t.find(lockName);
  ASSERT_NE(at, std::string::npos) << t;
  // The id is the text between the preceding line break and the blanks before the name: a line
  // starting "3         foundation!" yields "3".
  const auto lineStart = t.rfind('\n', at) + 1;
  const std::string lockId = t.substr(lineStart, at - lineStart);
  EXPECT_NE(t.find("         foundation!thread/readwritemutex!ReadLock::ReadLock!\n"), std::string::npos)
      << "disabled events are listed too";

  const std::string header = "\nTime(ms) ThreadID EventID Direction\n";
  const auto records = t.find(header);
  ASSERT_NE(records, std::string::npos) << t;
  int entries = 0, exits = 0;
  // Only the text after the header is split into lines, so the tables before it are not mistaken
  // for records.
  std::istringstream in(t.substr(records + header.size()));
  for (std::string line; std::getline(in, line);) {
    // Four fields of at least one character and three blanks make 7, so the searches from the
    // right below will find their blanks.
    ASSERT_GE(line.size(), 7u) << line;
    // The event id is the field before the last one: in "12 1 3 >" the last blank precedes ">" and
    // the one before it precedes "3".
    const auto last = line.rfind(' ');
    const auto eventStart = line.rfind(' ', last - 1) + 1;
    EXPECT_EQ(line.substr(eventStart, last - eventStart), lockId) << "only the lock is on: " << line;
    (line.back() == '>' ? entries : exits)++;
  }
  // At least two, because other code in the child may take locks as well.
  EXPECT_GE(entries, 2) << "the locks of both threads";
  EXPECT_EQ(entries, exits);
}

TEST_F(ProfilingProcessTest, UnavailableThreadProfilerLeavesLocksWorking)
{
  // The exit code shows that the child's locks and assertions got through although no consumer
  // became active.
  const Child child = run("itp");
  EXPECT_EQ(child.exitCode, 0) << child.out;
  EXPECT_NE(child.out.find("consumer=none\n"), std::string::npos) << child.out;
  EXPECT_FALSE(QFile::exists(_dir.filePath(QStringLiteral("tracing.txt"))));
}

} // namespace profiling_process_test
