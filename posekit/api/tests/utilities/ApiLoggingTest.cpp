// Logging control through the exports: the callback and its lines, its
// registration (also before ovAPIInit and across shut-down), a throwing
// callback, the run-log folder and file output.
#include "UtilityTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace api_logging_test {

using api_test::LogCapture;
using api_test::Str;

/// One line that the library logs on the calling thread: the warning of an unknown string.
void logOneLine()
{
  // The null handle is refused with a single warning line, which is the line wanted here; the
  // length is never read.
  int32_t length = 0;
  ovStringLength(nullptr, &length);
}

// Reads the whole file into one string. A file that can't be opened gives an empty string, so a
// later search for a text in it fails rather than throws.
std::string fileText(const fs::path& file)
{
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The run logs in a folder.
std::vector<fs::path> runLogs(const fs::path& folder)
{
  // A folder that doesn't exist gives an empty list, because iterating over it would throw.
  std::vector<fs::path> found;
  if (fs::is_directory(folder))
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().rfind("runlog_", 0) == 0)
        found.push_back(entry.path());
  return found;
}

// Asks the library for its folder through a string handle. It needs an initialised library, since
// the path call answers OV_API_RC_NOT_INITIALIZED before that.
fs::path logFolder()
{
  Str path;
  EXPECT_EQ(ovLoggingGetPath(path.handle()), OV_API_RC_OK);
  return path.text();
}

/// Lines as the callback receives them, each with the length it was given.
struct Received {
  // Guards the lines, as the library may call receive from several logging threads. Tests read the
  // lines directly only when no other thread is logging to this object any more.
  std::mutex mutex;
  std::vector<std::pair<std::string, int32_t>> lines;
  // Static, so that it fits the C callback type; self is the pointer given at registration. The
  // text is copied up to its terminating zero and the reported length is kept beside it, so that a
  // test can compare the two.
  static void receive(void* self, const char* line, int32_t length)
  {
    auto* r = static_cast<Received*>(self);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->lines.emplace_back(line, length);
  }
  std::size_t count()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return lines.size();
  }
};

// Ends the child process of a death test. Failed expectations in the child don't count in the
// parent, so the child gathers its failures as text and passes the verdict on as exit code 0 or 1.
[[noreturn]] void finishChild(const std::string& failures)
{
  std::fprintf(stderr, "%s\n", failures.c_str());
  std::exit(failures.empty() ? 0 : 1);
}

// Needs a process in which ovAPIInit hasn't run yet; the calls made ahead of it are the ones under
// test.
void callbackBeforeInit()
{
  std::string failures;
  // Starts at a value that is neither on nor off, so an output the call left unwritten is told
  // apart from a reported 0.
  int32_t enabled = -1;
  if (ovLoggingGetFileOutputEnable(&enabled) != OV_API_RC_OK || enabled != 0)
    failures += "file output not reported off; ";
  // The null handle would be an invalid argument too; the expected code shows that the
  // initialisation check comes first.
  if (ovLoggingGetPath(nullptr) != OV_API_RC_NOT_INITIALIZED)
    failures += "path answered before initialisation; ";
  Received received;
  if (ovLoggingRegisterCallback(&received, &Received::receive) != OV_API_RC_OK)
    failures += "registration refused; ";
  ovLoggingSetFileOutputEnable(0);
  ovAPIInit();
  bool disabledSeen = false, initSeen = false;
  for (const auto& [line, length] : received.lines) {
    // The reported length includes the terminating zero: a line of 10 characters, its line break
    // among them, comes with length 11.
    if (static_cast<std::size_t>(length) != line.size() + 1)
      failures += "length " + std::to_string(length) + " for " + line;
    // The emptiness test comes first because back() on an empty string is undefined. The first
    // line break must also be the last character, so two lines joined in one call fail here.
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
      failures += "not one line break: " + line;
    disabledSeen = disabledSeen || line.find("Logging to file is disabled") != std::string::npos;
    initSeen = initSeen || line.find("Interface initialised") != std::string::npos;
  }
  if (!disabledSeen || !initSeen)
    failures += "lines missing; ";
  ovAPIQuit();
  finishChild(failures);
}

// A suite whose name ends in DeathTest is run by googletest ahead of fixture suites such as
// ApiLogging. That matters here: a child forked after their SetUp would inherit an initialised
// library.
TEST(ApiLoggingDeathTest, ACallbackRegisteredBeforeInitialisationReceivesWholeLinesWithTheirLengthPlusOne)
{
  EXPECT_EXIT(callbackBeforeInit(), ::testing::ExitedWithCode(0), "");
}

void fileOutputAsTheFirstCall()
{
  std::string failures;
  if (ovLoggingSetFileOutputEnable(1) != OV_API_RC_OK)
    failures += "switch refused; ";
  ovAPIInit();
  // Read only after ovAPIInit, as the folder can't be asked for earlier. Exactly one run log is
  // expected in it, so run logs left there by an earlier run would fail the check.
  const std::vector<fs::path> logs = runLogs(logFolder());
  if (logs.size() != 1)
    failures += std::to_string(logs.size()) + " run logs; ";
  else if (fileText(logs[0]).find("Logging to file is enabled") == std::string::npos)
    failures += "the run log lacks the switch: " + fileText(logs[0]);
  ovLoggingSetFileOutputEnable(0);
  ovAPIQuit();
  finishChild(failures);
}

TEST(ApiLoggingDeathTest, FileOutputSwitchedOnAsTheFirstCallOpensARunLog)
{
  EXPECT_EXIT(fileOutputAsTheFirstCall(), ::testing::ExitedWithCode(0), "");
}

class ApiLogging : public ::testing::Test
{
protected:
  void SetUp() override { api_test::initialise(); }
  // The registered Received objects are locals of the test bodies. Without this the library would
  // keep a pointer to a destroyed object after the test.
  void TearDown() override { ovLoggingRegisterCallback(nullptr, nullptr); }
};

TEST_F(ApiLogging, OnlyTheLatestRegistrationReceivesLinesAndANullOneStopsThemUntilTheNext)
{
  Received first, second;
  ASSERT_EQ(ovLoggingRegisterCallback(&first, &Received::receive), OV_API_RC_OK);
  ASSERT_EQ(ovLoggingRegisterCallback(&second, &Received::receive), OV_API_RC_OK);
  // Both registrations are in place by now, so one line is enough to show that the second replaced
  // the first instead of joining it.
  logOneLine();
  EXPECT_EQ(first.count(), 0u);
  EXPECT_EQ(second.count(), 1u);

  // A null function unregisters even when the context pointer isn't null. The sum below stays at 0
  // + 1, so neither object received the second line.
  ASSERT_EQ(ovLoggingRegisterCallback(&first, nullptr), OV_API_RC_OK);
  logOneLine();
  EXPECT_EQ(first.count() + second.count(), 1u);

  // Registering after a null registration delivers again.
  Received third;
  ASSERT_EQ(ovLoggingRegisterCallback(&third, &Received::receive), OV_API_RC_OK);
  logOneLine();
  // Has to be fatal, because the next line reads the first element.
  ASSERT_EQ(third.count(), 1u);
  EXPECT_NE(third.lines[0].first.find("WARNING: Invalid ovStringHandle."), std::string::npos);
}

int g_thrown = 0;
void throwingCallback(void*, const char*, int32_t)
{
  ++g_thrown;
  throw std::runtime_error("client failure");
}

TEST_F(ApiLogging, AThrowingCallbackNeverReachesTheLoggingCallAndIsReportedOnceOnStandardError)
{
  // Reset here so that a repeated run in the same process counts from zero again.
  g_thrown = 0;
  // Registration and logging both happen while standard error is captured, so the report of the
  // exception lands in the returned text.
  const std::string errors = api_test::stderrOf([] {
    ASSERT_EQ(ovLoggingRegisterCallback(nullptr, &throwingCallback), OV_API_RC_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([] {
        for (int i = 0; i < 20; ++i) {
          int32_t length = -1;
          // The logging call keeps its ordinary result; the exception thrown in the callback
          // neither escapes from it nor changes its code.
          EXPECT_EQ(ovStringLength(nullptr, &length), OV_API_RC_INVALID_ARGUMENT);
        }
      });
    for (std::thread& thread : threads)
      thread.join();
  });
  // Two threads with 20 calls each make 40, so a throw doesn't unregister the callback: it is
  // still called for the later lines.
  EXPECT_EQ(g_thrown, 40);
  std::size_t reports = 0;
  // Counts how often the exception's text occurs, moving on one character after each find. 40
  // throws must give one report.
  for (std::size_t at = errors.find("client failure"); at != std::string::npos; at = errors.find("client failure", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << errors;

  LogCapture log;
  logOneLine();
  EXPECT_TRUE(log.has("Invalid ovStringHandle."));
}

TEST_F(ApiLogging, LinesOfOtherThreadsArriveWholeWhileTheCallbackChanges)
{
  Received stable;
  ASSERT_EQ(ovLoggingRegisterCallback(&stable, &Received::receive), OV_API_RC_OK);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&go] {
      // Holds the threads until all three have been created, so that their lines really overlap.
      while (!go.load()) {
      }
      for (int i = 0; i < 100; ++i)
        logOneLine();
    });
  go = true;
  for (std::thread& thread : threads)
    thread.join();
  // Three threads with 100 lines each: none may be lost or delivered twice while the registration
  // stays the same.
  EXPECT_EQ(stable.count(), 300u);

  Received a, b;
  std::atomic<bool> done{false};
  // Logs without pause while the main thread swaps the callback, so a change can fall in the
  // middle of a delivery.
  std::thread logger([&done] {
    while (!done.load())
      logOneLine();
  });
  for (int i = 0; i < 50; ++i)
    ovLoggingRegisterCallback(i % 2 ? &a : &b, &Received::receive);
  // Unregisters while the logger is still running. Only afterwards is it told to stop, so removal
  // is exercised under load as well.
  ovLoggingRegisterCallback(nullptr, nullptr);
  done = true;
  logger.join();
  // How many lines each object got depends on timing, so only the total is kept, to show that the
  // next line reaches neither.
  const std::size_t before = a.count() + b.count();
  logOneLine();
  EXPECT_EQ(a.count() + b.count(), before);
  for (Received* r : {&a, &b})
    for (const auto& [line, length] : r->lines) {
      // No lock is needed for this reading: the logger has been joined and no callback is
      // registered.
      EXPECT_EQ(static_cast<std::size_t>(length), line.size() + 1);
      EXPECT_EQ(line.back(), '\n');
    }
}

TEST_F(ApiLogging, NullOutPointerIsRefusedSilently)
{
  LogCapture log;
  EXPECT_EQ(ovLoggingGetFileOutputEnable(nullptr), OV_API_RC_INVALID_ARGUMENT);
  // Not even a warning is logged, unlike the time functions, which log "NULL pointer passed." for
  // a null argument.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ApiLogging, SetPathRefusesAFileAndCreatesNestedAndRelativeFolders)
{
  const fs::path scratch = api_test::scratchFolder("logging-paths");
  LogCapture log;
  const fs::path file = scratch / "a-file.txt";
  // The temporary stream is closed at the end of this statement, so the file exists on disk before
  // the path call looks at it.
  std::ofstream(file) << "x";
  EXPECT_EQ(ovLoggingSetPath(Str(file.string()).handle()), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("Path parameter contains an existing filename:" + file.string()));
  ovStringHandle unknown = nullptr;
  EXPECT_EQ(ovLoggingSetPath(unknown), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovLoggingGetPath(unknown), OV_API_RC_INVALID_ARGUMENT);

  const fs::path nested = scratch / "one" / "two" / "three";
  EXPECT_EQ(ovLoggingSetPath(Str(nested.string()).handle()), OV_API_RC_OK);
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(logFolder(), nested);
  EXPECT_TRUE(log.has("OK. Logging path set to: " + nested.string()));

  const fs::path previous = fs::current_path();
  // The relative path has to be resolved against the folder that is current at the time of the
  // call. The working folder is put back before the path is read, so a path stored as relative
  // would not match.
  fs::current_path(scratch);
  EXPECT_EQ(ovLoggingSetPath(Str("relative/logs").handle()), OV_API_RC_OK);
  fs::current_path(previous);
  EXPECT_EQ(logFolder(), scratch / "relative" / "logs");
}

TEST_F(ApiLogging, WithFileOutputOnTheRunLogMovesAndANullRegistrationIsLogged)
{
  const fs::path scratch = api_test::scratchFolder("logging-move");
  // The folder is set before output is switched on, so the run log starts in "first" and the later
  // path call has to move it.
  ASSERT_EQ(ovLoggingSetPath(Str((scratch / "first").string()).handle()), OV_API_RC_OK);
  ASSERT_EQ(ovLoggingSetFileOutputEnable(1), OV_API_RC_OK);
  int32_t enabled = 0;
  EXPECT_EQ(ovLoggingGetFileOutputEnable(&enabled), OV_API_RC_OK);
  EXPECT_EQ(enabled, 1);
  logOneLine();
  ASSERT_EQ(ovLoggingSetPath(Str((scratch / "second").string()).handle()), OV_API_RC_OK);
  // The file is moved, not copied or started afresh: the old folder holds no run log, and the line
  // logged before the move is looked for in the new one.
  EXPECT_TRUE(runLogs(scratch / "first").empty());
  const std::vector<fs::path> moved = runLogs(scratch / "second");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(std::regex_match(moved[0].filename().string(),
                               std::regex(R"(runlog_\d{4}-\d{2}-\d{2}-\d{2}_\d{2}_\d{2}\.txt)")))
      << moved[0];
  ovLoggingRegisterCallback(nullptr, nullptr);
  // Switching off writes its own closing line to the file, so the text is read only after this
  // call.
  ASSERT_EQ(ovLoggingSetFileOutputEnable(0), OV_API_RC_OK);
  const std::string text = fileText(moved[0]);
  EXPECT_NE(text.find("Invalid ovStringHandle."), std::string::npos);
  EXPECT_NE(text.find("Logging callback unregistered"), std::string::npos);
  EXPECT_NE(text.find("Logging to file is disabled"), std::string::npos);
}

TEST_F(ApiLogging, ShutDownClearsTheCallbackAndALaterRegistrationReceivesLines)
{
  Received before, after;
  ASSERT_EQ(ovLoggingRegisterCallback(&before, &Received::receive), OV_API_RC_OK);
  ASSERT_EQ(ovAPIQuit(), OV_API_RC_OK);
  // Shut-down may itself log lines to the callback, so the count is taken after it and not before.
  const std::size_t atQuit = before.count();
  ovLoggingSetFileOutputEnable(0);
  api_test::initialise();
  logOneLine();
  EXPECT_EQ(before.count(), atQuit);
  ASSERT_EQ(ovLoggingRegisterCallback(&after, &Received::receive), OV_API_RC_OK);
  logOneLine();
  EXPECT_EQ(after.count(), 1u);
}

} // namespace api_logging_test
