#include "platform/crashreport/CrashReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace platform::crashreport;

fs::path freshFolder(const std::string& name)
{
  const fs::path folder = fs::path(PK_TEST_BINARY_DIR) / "crashreport" /
                          (name + "_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::vector<fs::path> filesIn(const fs::path& folder)
{
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string readAll(const fs::path& path)
{
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(CrashReport, CivilTimeMatchesTheCLibrary)
{
  const std::int64_t cases[] = {
      0,           // the epoch
      951782400,   // 2000-02-29, a leap day of a century divisible by 400
      1797218185,  // 2026-12-14 03:16:25
      4107542399,  // 2100-02-28 23:59:59, the century year that is no leap year
      4107542400,  // 2100-03-01
      -1,          // one second before the epoch
      -86400 * 366 // a day in 1968
  };
  for (std::int64_t seconds : cases) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm expected{};
    ASSERT_NE(::gmtime_r(&t, &expected), nullptr);
    const CivilTime got = civilFromSeconds(seconds);
    SCOPED_TRACE(seconds);
    EXPECT_EQ(got.year, expected.tm_year + 1900);
    EXPECT_EQ(got.month, expected.tm_mon + 1);
    EXPECT_EQ(got.day, expected.tm_mday);
    EXPECT_EQ(got.hour, expected.tm_hour);
    EXPECT_EQ(got.minute, expected.tm_min);
    EXPECT_EQ(got.second, expected.tm_sec);
  }
}

TEST(CrashReport, ReportNamesCarryTimeAndCounter)
{
  struct Case {
    const char* what;
    CivilTime time;
    unsigned counter;
    bool full;
    const char* expected;
  };
  const Case cases[] = {
      {"first report", {2026, 12, 14, 3, 16, 25}, 0, false, "20261214_031625_00.dmp"},
      {"its full dump", {2026, 12, 14, 3, 16, 25}, 1, true, "20261214_031625_01_full.dmp"},
      {"counter wraps after 99", {2026, 1, 2, 3, 4, 5}, 123, false, "20260102_030405_23.dmp"},
      {"year kept to four digits", {12345, 6, 7, 8, 9, 10}, 2, false, "23450607_080910_02.dmp"},
  };
  for (const Case& c : cases) {
    char name[64];
    ASSERT_TRUE(formatReportName(name, sizeof(name), c.time, c.counter, c.full)) << c.what;
    EXPECT_STREQ(name, c.expected) << c.what;
  }
  char small[22]; // one short of "20261214_031625_00.dmp" and its terminator
  EXPECT_FALSE(formatReportName(small, sizeof(small), {2026, 12, 14, 3, 16, 25}, 0, false));
}

TEST(CrashReport, ReportsOfOneProcessTakeEvenNumbers)
{
  const fs::path dir = freshFolder("numbers");
  ASSERT_TRUE(prepareFolder(dir.string()));
  EXPECT_EQ(folder(), dir.string() + "/");
  EXPECT_FALSE(fs::exists(dir / "check_can_write.txt"));

  ASSERT_TRUE(writeReport(SIGSEGV, nullptr, nullptr));
  ASSERT_TRUE(writeReport(SIGSEGV, nullptr, nullptr));
  const auto files = filesIn(dir);
  ASSERT_EQ(files.size(), 2u);
  const std::regex pattern(R"(\d{8}_\d{6}_(\d\d)\.dmp)");
  std::vector<std::string> counters;
  for (const auto& file : files) {
    std::smatch match;
    const std::string name = file.filename().string();
    ASSERT_TRUE(std::regex_match(name, match, pattern)) << name;
    counters.push_back(match[1]);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  std::sort(counters.begin(), counters.end());
  EXPECT_EQ(counters, (std::vector<std::string>{"00", "02"}));
}

TEST(CrashReport, UnusableFolderFallsBackAndSaysSo)
{
  const fs::path base = freshFolder("fallback");
  std::ofstream(base / "plainfile") << "x";
  const fs::path cwd = fs::current_path();
  fs::current_path(base);
  // A folder below a plain file can never be made.
  EXPECT_FALSE(selectFolder((base / "plainfile" / "reports").string()));
  EXPECT_EQ(folder(), base.string() + "/");

  EXPECT_FALSE(prepareFolder((base / std::string(5000, 'a')).string()));
  EXPECT_EQ(folder(), "");
  fs::current_path(cwd);
}

// Each case crashes a child process with the handler installed; the parent
// checks that the child died of the expected signal and left one report.
struct CrashCase {
  const char* what;
  int signal;
  void (*crash)();
  const char* mustContain;
};

[[noreturn]] void throwOutOfNoexcept() noexcept(false)
{
  throw std::runtime_error("never caught");
}

void crashUncaught() noexcept { throwOutOfNoexcept(); }

const CrashCase kCrashes[] = {
    {"write near address 0", SIGSEGV, [] {
       volatile std::uintptr_t address = 0x10; // read at run time: no compiler sees the fault
       *reinterpret_cast<volatile int*>(address) = 1;
     },
     "Signal: SIGSEGV (11)\nCode: 1\nFault address: 0x0000000000000010"},
    {"abort", SIGABRT, [] { std::abort(); }, "Signal: SIGABRT"},
    {"integer division by zero", SIGFPE,
     [] {
       // The processor's own division fault, without the undefined C++ division
       // that the undefined-behaviour sanitizer would report first.
       volatile int zero = 0;
       const int divisor = zero;
       int quotient = 7;
       asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "edx", "cc");
       (void)quotient;
     },
     "Signal: SIGFPE (8)\nCode: 1\n"},
    {"trap instruction", SIGILL, [] { __builtin_trap(); }, "Signal: SIGILL"},
    {"bus error sent", SIGBUS, [] { ::raise(SIGBUS); }, "Signal: SIGBUS"},
    {"uncaught exception", SIGABRT, &crashUncaught,
     "Cause: uncaught C++ exception of type std::runtime_error"},
};

TEST(CrashReport, CrashingChildLeavesAReportAndDiesOfItsSignal)
{
  int index = 0;
  for (const CrashCase& c : kCrashes) {
    SCOPED_TRACE(c.what);
    const fs::path dir = freshFolder("child" + std::to_string(index++));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      install();
      if (!prepareFolder(dir.string()))
        ::_exit(3);
      setMessage("crash report written\n");
      c.crash();
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);

    const auto files = filesIn(dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(R"(\d{8}_\d{6}_\d[02468]\.dmp)")));
    const std::string report = readAll(files[0]);
    EXPECT_NE(report.find(c.mustContain), std::string::npos) << report.substr(0, 400);
    for (const char* section : {"Fault address: ", "\nRegisters\n", "RIP: 0x", "\nBacktrace\n",
                                "\nMemory map\n", "[stack]"})
      EXPECT_NE(report.find(section), std::string::npos) << section;
  }
}

// A second thread that crashes while the first is still inside the handler
// waits for it: the first report is finished before the process dies. The
// first thread is held inside the handler by a full standard error pipe, on
// which it writes its message after the report.
TEST(CrashReport, ASecondCrashingThreadWaitsForTheFirst)
{
  const fs::path dir = freshFolder("second_thread");
  int err[2], raised[2];
  ASSERT_EQ(::pipe(err), 0);
  ASSERT_EQ(::pipe(raised), 0);
  // Fill the pipe: the handler's message then blocks until the parent reads.
  ::fcntl(err[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (::write(err[1], filler.data(), filler.size()) > 0) {
  }
  ::fcntl(err[1], F_SETFL, 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(err[1], STDERR_FILENO);
    install();
    if (!prepareFolder(dir.string()))
      ::_exit(3);
    setMessage("first report written\n");
    std::thread([] { ::raise(SIGSEGV); }).detach();
    // Once the first report is there, its thread is stuck on the message.
    for (int i = 0; i < 1000 && fs::is_empty(dir); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)!::write(raised[1], "r", 1);
    ::raise(SIGSEGV);
    ::_exit(4);
  }
  ::close(err[1]);
  ::close(raised[1]);

  pollfd ready{raised[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  // The second crash must wait, not end the process under the first one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the second crash ended the process at once";

  std::string output;
  char buffer[4096];
  for (;;) {
    pollfd readable{err[0], POLLIN, 0};
    if (::poll(&readable, 1, 10000) != 1)
      break;
    const ssize_t n = ::read(err[0], buffer, sizeof(buffer));
    if (n <= 0)
      break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  ::close(raised[0]);
  if (status == 0) {
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_NE(output.find("first report written\n"), std::string::npos);
  const auto files = filesIn(dir);
  ASSERT_GE(files.size(), 1u);
  EXPECT_NE(readAll(files[0]).find("\nMemory map\n"), std::string::npos);
}

} // namespace
