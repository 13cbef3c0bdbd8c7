/*
 * Checks how the debug logger turns a message and its code location into one line, and how that
 * line travels to the std::string listeners, the Qt listeners, the debugger output and, when
 * asked, stderr. The cases share the process-wide logger behind DebugLoggerHolder, so a case that
 * connects a slot or sets an output sink in this process takes it away again. Cases that tear down
 * singletons or could deadlock run in a child process through EXPECT_EXIT, which checks the exit
 * status and stderr.
 */
#include "posekit/diagnostics/DebugLogger.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/RunLog.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/foundation/String.h"
#include "platform/clock/WallClock.h"
#include "platform/debugoutput/DebugOutput.h"
#include "LogCapture.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace debug_logger_test {

using Debug::CodeLocation;
using Debug::Private::DebugLogger;

TEST(DebugLogger, LineFormat)
{
  const CodeLocation location(10, "a.cpp", "HeadTracker::start");
  const std::string thread = "<" + location.threadName() + ">HeadTracker::start";
  // The rows fix the format: 12.3454 seconds becomes 12.345 and 0.0004 becomes 0.000, an empty
  // message drops the " : " separator too, trailing newlines shrink to exactly one, and a newline
  // inside the text stays.
  const struct {
    double seconds;
    const char* message;
    std::string expected;
  } cases[] = {
      {12.3454, "Starting", "(12.345)" + thread + " : Starting\n"},
      {0.0004, "Starting", "(0.000)" + thread + " : Starting\n"},
      {1.0, "", "(1.000)" + thread + "\n"},
      {2.5, "ends in many\n\n\n", "(2.500)" + thread + " : ends in many\n"},
      {2.5, "ends in one\n", "(2.500)" + thread + " : ends in one\n"},
      {2.5, "inner\nline", "(2.500)" + thread + " : inner\nline\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DebugLogger::formatLine(c.seconds, QString::fromLatin1(c.message), location).toStdString(),
              c.expected)
        << c.message;
}

TEST(DebugLogger, EveryOverloadReachesTheListenersAsOneLine)
{
  testing_support::LogCapture capture;
  const CodeLocation location(7, "b.cpp", "Tests::overloads");
  Debug::logMessage(QStringLiteral("from a Qt string"), location);
  // A lone \xE9 byte is not valid UTF-8, so finding it unchanged in messages() below shows that
  // the text is not decoded as UTF-8 on the way.
  Debug::logMessage(std::string("from a std::string \xE9"), location);
  Debug::logMessage(ov::string::String(QStringLiteral("from a String")), location);
  Debug::logMessage("from a C string", location);

  // regex_match() must cover the whole line, and [^\n]* admits no newline in the message, so a
  // match means exactly one newline, at the end.
  const std::regex shape("\\([0-9]+\\.[0-9]{3}\\)<Main\\([0-9]+\\)>Tests::overloads : [^\n]*\n");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : lines)
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"from a Qt string", "from a std::string \xE9",
                                                          "from a String", "from a C string"}));
}

TEST(DebugLogger, TimeCountsFromTheLoggersCreation)
{
  testing_support::LogCapture capture;
  Debug::logMessage("first", CodeLocation(1, "c.cpp", "f"));
  Debug::logMessage("second", CodeLocation(1, "c.cpp", "f"));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // A line starts with its time, as in "(0.012)<", so substr(1) skips the bracket and stod() stops
  // at the closing one. With three decimals two quick messages may show the same time, hence the
  // check for less or equal.
  const double first = std::stod(lines[0].substr(1));
  const double second = std::stod(lines[1].substr(1));
  EXPECT_GE(first, 0.0);
  EXPECT_LE(first, second);
}

class QtLineListener {
public:
  void onLine(const QString& line) { lines.push_back(line); }
  std::vector<QString> lines;
};

TEST(DebugLogger, QtListenersAndDebuggerOutputGetTheSameLine)
{
  std::vector<std::string> debugOutput;
  platform::debugoutput::setDebugOutputSink([&](std::string_view text) { debugOutput.emplace_back(text); });
  QtLineListener listener;
  ov::pattern::signalslot::Slot<void(const QString&)> slot(&listener, &QtLineListener::onLine);
  auto& logger = Debug::Private::DebugLoggerHolder::instance();
  logger.qtLineSignal().connect(slot, ov::pattern::signalslot::policy::DirectConnection());

  Debug::logMessage(QString::fromUtf8("caf\xC3\xA9"), CodeLocation(3, "d.cpp", "g"));

  // Both undo steps come before the ASSERT lines: a failed ASSERT returns at once, and the sink
  // would keep its reference to the dead debugOutput.
  logger.qtLineSignal().disconnect(slot);
  platform::debugoutput::setDebugOutputSink(nullptr);
  ASSERT_EQ(listener.lines.size(), 1u);
  ASSERT_EQ(debugOutput.size(), 1u);
  EXPECT_TRUE(listener.lines[0].endsWith(QString::fromUtf8(">g : caf\xC3\xA9\n")));
  EXPECT_EQ(debugOutput[0], listener.lines[0].toUtf8().toStdString());
}

TEST(DebugLogger, UnregisteredThreadIsShownByItsId)
{
  testing_support::LogCapture capture;
  std::string id;
  std::thread([&] {
    id = std::to_string(Thread::ThreadRegistry::currentThreadId());
    Debug::logMessage("from a worker", DEBUG_CODE_LOCATION);
  }).join();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(")<" + id + ">"), std::string::npos) << lines[0];
}

class LoggingListener {
public:
  void onLine(const std::string& line)
  {
    lines.push_back(line);
    // Only the first line triggers a nested one, so the recursion ends even if the listener hears
    // its own line. The line is stored before that, which keeps "outer" at index 0.
    if (lines.size() == 1)
      Debug::logMessage("logged by a listener", CodeLocation(5, "e.cpp", "listener"));
  }
  std::vector<std::string> lines;
};

TEST(DebugLogger, ListenersMayLogThemselves)
{
  LoggingListener listener;
  ov::pattern::signalslot::Slot<void(const std::string&)> slot(&listener, &LoggingListener::onLine);
  auto& logger = Debug::Private::DebugLoggerHolder::instance();
  logger.lineSignal().connect(slot, ov::pattern::signalslot::policy::DirectConnection());
  Debug::logMessage("outer", CodeLocation(5, "e.cpp", "test"));
  logger.lineSignal().disconnect(slot);
  // The nested line does not deadlock; whether the listener hears its own
  // line is the signal's rule for nested sends.
  ASSERT_GE(listener.lines.size(), 1u);
  EXPECT_NE(listener.lines[0].find("outer"), std::string::npos);
}

TEST(DebugLogger, LinesFromManyThreadsNeverInterleave)
{
  testing_support::LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        Debug::logMessage("thread " + std::to_string(t) + " line " + std::to_string(i), DEBUG_CODE_LOCATION);
    });
  for (auto& thread : threads)
    thread.join();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 200u);
  // These threads are not registered, so digits alone stand between the angle brackets. Two lines
  // mixed together do not fit the pattern.
  const std::regex shape("\\([0-9]+\\.[0-9]{3}\\)<[0-9]+>[^ ]+ : thread [0-3] line [0-9]+\n");
  for (const auto& line : lines)
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

TEST(DebugLogger, EchoWritesTheBareMessageOnlyWhileLoggingToFile)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // With logging to file off only the folder is taken.
  Debug::Private::DebugLoggerHolder::instance().setLogfilePath(dir.path(), QStringLiteral("runlog_"), 1);
  // Switched on before the capture starts, so whatever this call logs is not among the messages
  // compared below.
  Debug::enableLoggingToFile();
  testing_support::LogCapture capture;
  ::testing::internal::CaptureStderr();
  Debug::logMessageAndEcho("echoed\n\n", CodeLocation(1, "f.cpp", "echo"));
  // Switching off logs a line of its own, the middle one expected below. The message after it
  // still reaches the listeners but not stderr.
  Debug::disableLoggingToFile();
  Debug::logMessageAndEcho("not echoed\n", CodeLocation(1, "f.cpp", "echo"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "echoed\n");
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"echoed", "Logging to file is disabled", "not echoed"}));
}

void logAfterExitDestruction()
{
  // The brackets mark where each piece of debugger output ends. The length is passed along because
  // a string_view need not end in a null character.
  platform::debugoutput::setDebugOutputSink([](std::string_view text) {
    std::fprintf(stderr, "[out:%.*s]", static_cast<int>(text.size()), text.data());
  });
  Debug::logMessage("before", CodeLocation(1, "h.cpp", "h"));
  Pattern::Singleton::Detail::destroyAllTrackers();
  Debug::logMessage("after", CodeLocation(1, "h.cpp", "h"));
  // With the registry gone a thread is known by its id.
  const bool byId = CodeLocation(1, "h.cpp", "h").threadName() == std::to_string(Thread::ThreadRegistry::currentThreadId());
  std::fprintf(stderr, "[by id: %d]", byId ? 1 : 0);
  std::exit(0);
}

TEST(DebugLoggerDeathTest, LoggingAfterTheLoggerWentIsIgnored)
{
  // The pattern needs "[by id: 1]" straight after the bracket that closes "before"; an "[out:...]"
  // for "after" would stand between them and fail the match.
  EXPECT_EXIT(logAfterExitDestruction(), ::testing::ExitedWithCode(0), "h : before\n\\]\\[by id: 1\\]");
}

// What runs under the logger's lock (a line of the run log as it opens or
// moves the file, a listener that logs, the run log finding its first folder)
// and a thread that logs while it makes a process-wide object (a thread
// registering, say) must not wait for each other. Run in a child with a
// watchdog: a deadlock ends it with status 1 instead of hanging the test.
void underTheLoggersLockAgainstACreatingThread(void (*nested)(DebugLogger&))
{
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::_Exit(1);
  }).detach();
  DebugLogger& logger = Debug::Private::DebugLoggerHolder::instance();
  // Step 1 means the holder has the logger's lock, step 2 that the creator has the creation lock
  // and is about to log. Going through both ensures that each thread holds its lock before
  // nested() runs.
  std::atomic<int> step{0};
  const auto waitFor = [&step](int wanted) {
    while (step.load() < wanted)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::thread holder([&] {
    // The mutex is recursive, so nested() may log on this thread and take the same lock again.
    std::lock_guard<std::recursive_mutex> lock(logger.mutex());
    step.store(1);
    waitFor(2);
    // The creating thread waits for the logger's lock by now, or soon will.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    nested(logger);
  });
  std::thread creator([&] {
    waitFor(1);
    Pattern::Singleton::Detail::CreationLock creating;
    step.store(2);
    Debug::logMessage("line of a constructor", CodeLocation(2, "b.cpp", "creator"));
  });
  holder.join();
  creator.join();
  // Reached only when both threads got through. _Exit() runs no static destructors and ends the
  // sleeping watchdog with the process.
  std::_Exit(0);
}

TEST(DebugLoggerDeathTest, NestedLinesDoNotWaitForSingletonCreation)
{
  EXPECT_EXIT(underTheLoggersLockAgainstACreatingThread([](DebugLogger&) {
                Debug::logMessage("nested line", CodeLocation(1, "a.cpp", "holder"));
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(DebugLoggerDeathTest, TheRunLogFolderIsFoundWithoutWaitingForSingletonCreation)
{
  // The folder returned does not matter; the case passes if the call comes back while the other
  // thread holds the creation lock.
  EXPECT_EXIT(
      underTheLoggersLockAgainstACreatingThread([](DebugLogger& logger) { logger.logFileDirectory(); }),
      ::testing::ExitedWithCode(0), "");
}

TEST(DebugLogger, SystemErrorTextsComeFromTheSystem)
{
  EXPECT_EQ(Debug::Private::systemErrorString(ENOENT).toStdString(), "No such file or directory");
  // Set right before the call, since a library call in between may change errno.
  errno = EACCES;
  EXPECT_EQ(Debug::Private::lastSystemErrorString().toStdString(), "Permission denied");
}

} // namespace debug_logger_test
