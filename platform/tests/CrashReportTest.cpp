#include "platform/crashreport/CrashReport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <ctime>
#include <functional>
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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace crash_report_test {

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

// The time a report's name gives (read as UTC seconds) and its counter field.
struct ReportName {
  std::int64_t seconds = 0;
  unsigned counter = 0;
};

ReportName parseReportName(const fs::path& file)
{
  std::smatch m;
  const std::string name = file.filename().string();
  if (!std::regex_match(name, m, std::regex(R"((\d{4})(\d\d)(\d\d)_(\d\d)(\d\d)(\d\d)_(\d\d)\.dmp)")))
    throw std::runtime_error("not a report name: " + name);
  std::tm t{};
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  return {static_cast<std::int64_t>(::timegm(&t)), static_cast<unsigned>(std::stoi(m[7]))};
}

// What the pipe gives until its writers have gone (or nothing more comes for
// ten seconds).
std::string readUntilClosed(int fd)
{
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 10000) != 1)
      break;
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// What a child that ran body left: how it ended and its standard error.
struct ChildEnd {
  int status = 0;
  std::string errorOutput;
};

ChildEnd runInChild(const std::function<void()>& body)
{
  int err[2];
  if (::pipe(err) != 0)
    throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0)
    throw std::runtime_error("fork");
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    body();
    ::_exit(4);
  }
  ::close(err[1]);
  ChildEnd end;
  end.errorOutput = readUntilClosed(err[0]);
  ::close(err[0]);
  ::waitpid(child, &end.status, 0);
  return end;
}

// The system call a thread is blocked in, with its first argument; number
// -1 while it runs.
struct SystemCall {
  long number = -1;
  unsigned long long firstArgument = 0;
};

SystemCall blockedIn(pid_t process, pid_t thread)
{
  std::ifstream file("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) +
                     "/syscall");
  SystemCall call;
  std::string number, argument;
  if (!(file >> number >> argument) || number == "running")
    return call;
  call.number = std::stol(number);
  call.firstArgument = std::stoull(argument, nullptr, 16);
  return call;
}

// Polls, bounded, until the thread is blocked in a call that `wanted` accepts.
bool waitUntilBlocked(pid_t process, pid_t thread, const std::function<bool(const SystemCall&)>& wanted)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!wanted(blockedIn(process, thread))) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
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

  fs::current_path(cwd);

  // Short nested folders: the path can be made and written to, but a report
  // name (32 bytes) no longer fits behind it and its "/" in the handler's
  // buffer, while the probe file (20 bytes) still fits the system's limit.
  std::string deep = base.string();
  const std::string part(40, 'd');
  const std::size_t length = PATH_MAX - 26;
  while (length - deep.size() > part.size() + 1)
    deep += "/" + part;
  deep += "/" + std::string(length - deep.size() - 1, 'e');
  ASSERT_EQ(deep.size(), length);
  EXPECT_FALSE(prepareFolder(deep));
  EXPECT_TRUE(fs::is_directory(deep)) << "refused for its length, not for an earlier step";
  EXPECT_EQ(folder(), "");
  fs::remove_all(base);
}

TEST(CrashReport, WriteReportSaysWhetherItsFileWasWritten)
{
  const fs::path dir = freshFolder("written");
  ASSERT_TRUE(prepareFolder(dir.string()));
  ASSERT_TRUE(writeReport(SIGSEGV, nullptr, nullptr));
  const auto files = filesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  // Stale entries (folders, which cannot be opened for writing) under the
  // names the next report may take in the next seconds.
  const ReportName first = parseReportName(files[0]);
  for (int later = -1; later <= 5; ++later) {
    char name[64];
    ASSERT_TRUE(formatReportName(name, sizeof(name), civilFromSeconds(first.seconds + later),
                                 first.counter + 2, false));
    fs::create_directory(dir / name);
  }
  EXPECT_FALSE(writeReport(SIGSEGV, nullptr, nullptr)) << "an entry of that name is no report";

  // The chosen folder has gone.
  fs::remove_all(dir);
  EXPECT_FALSE(writeReport(SIGSEGV, nullptr, nullptr));
  EXPECT_FALSE(fs::exists(dir));
}

TEST(CrashReport, TheMessageComesAfterAWrittenReportWhenMessagesAreShown)
{
  struct Case {
    const char* what;
    bool shown;
    bool folderGone;
  };
  const Case cases[] = {
      {"shown", true, false},
      {"not shown", false, false},
      {"no report written", true, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = freshFolder("message" + std::to_string(index++));
    const ChildEnd end = runInChild([&] {
      install();
      if (!prepareFolder(dir.string()))
        ::_exit(3);
      setMessage("report written\n");
      setMessageShown(c.shown);
      if (c.folderGone)
        fs::remove_all(dir);
      ::raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "exit status " << WEXITSTATUS(end.status);
    EXPECT_EQ(WTERMSIG(end.status), SIGSEGV);
    const bool reported = fs::exists(dir) && filesIn(dir).size() == 1;
    EXPECT_EQ(reported, !c.folderGone);
    EXPECT_EQ(end.errorOutput == "report written\n", c.shown && !c.folderGone) << end.errorOutput;
  }
}

TEST(CrashReport, NamesTakeTheUtcOffsetReadByTheLastPreparingCall)
{
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
  };
  const Case cases[] = {
      {"prepareFolder", [](const fs::path& dir) { prepareFolder(dir.string()); }},
      {"setMessage", [](const fs::path&) { setMessage("message\n"); }},
      {"install", [](const fs::path&) { install(); }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = freshFolder("offset" + std::to_string(index++));
    const ChildEnd end = runInChild([&] {
      ::setenv("TZ", "UTC0", 1);
      if (!prepareFolder(dir.string()))
        ::_exit(3);
      ::setenv("TZ", "XYZ-5:30", 1); // five and a half hours east of UTC
      c.prepare(dir);
      ::_exit(writeReport(SIGSEGV, nullptr, nullptr) ? 0 : 5);
    });
    ASSERT_TRUE(WIFEXITED(end.status));
    ASSERT_EQ(WEXITSTATUS(end.status), 0);
    const auto files = filesIn(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::int64_t offset = parseReportName(files[0]).seconds - std::time(nullptr);
    EXPECT_NEAR(static_cast<double>(offset), 5.5 * 3600, 10.0) << files[0].filename();
  }
}

// The offsets are read ahead: a report written after a daylight saving change that came
// after the last preparing call is named in the new local time. The clock is faked by
// asking for the name's time at every hour (and the second before it) of the next two
// years, against the C library's local time.
TEST(CrashReport, NamesFollowDaylightSavingChangesAfterThePreparingCall)
{
  const ChildEnd end = runInChild([] {
    for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3",
                             "XYZ-5:30"}) {
      ::setenv("TZ", zone, 1);
      setMessage("prepared\n");
      const std::int64_t start = std::time(nullptr) / 3600 * 3600;
      int changes = 0;
      for (std::int64_t t = start + 3600; t < start + 730 * 86400; t += 3600) {
        for (const std::int64_t probe : {t - 1, t}) {
          const auto when = static_cast<std::time_t>(probe);
          std::tm local{};
          ::localtime_r(&when, &local);
          if (localSeconds(probe) != probe + local.tm_gmtoff) {
            std::fprintf(stderr, "%s at %lld: %lld, not %lld\n", zone,
                         static_cast<long long>(probe),
                         static_cast<long long>(localSeconds(probe) - probe),
                         static_cast<long long>(local.tm_gmtoff));
            ::_exit(6);
          }
        }
        const auto before = static_cast<std::time_t>(t - 3600), now = static_cast<std::time_t>(t);
        std::tm a{}, b{};
        ::localtime_r(&before, &a);
        ::localtime_r(&now, &b);
        changes += a.tm_gmtoff != b.tm_gmtoff;
      }
      // Both zones with daylight saving change four times in two years.
      if (changes != (zone[0] == 'X' ? 0 : 4))
        ::_exit(7);
    }
    ::_exit(0);
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 0) << end.errorOutput;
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

// A child whose first crashing thread is held inside the handler by a full
// standard error pipe (err, filled here), on which it writes its message
// after the report; once it is stuck there, the child's main thread runs
// `then` (which must not return). The threads' system calls show where each
// one is.
pid_t forkWithACrashHeldInTheHandler(const fs::path& dir, int err[2],
                                     const std::function<void(pid_t first)>& then)
{
  ::fcntl(err[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (::write(err[1], filler.data(), filler.size()) > 0) {
  }
  ::fcntl(err[1], F_SETFL, 0);

  const pid_t child = ::fork();
  if (child != 0)
    return child;
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::dup2(err[1], STDERR_FILENO);
  install();
  if (!prepareFolder(dir.string()))
    ::_exit(3);
  setMessage("first report written\n");
  static std::atomic<pid_t> first{0};
  std::thread([] {
    first = static_cast<pid_t>(::syscall(SYS_gettid));
    ::raise(SIGSEGV);
  }).detach();
  while (first.load() == 0)
    std::this_thread::yield();
  // The first thread, its report done, is stuck writing its message.
  if (!waitUntilBlocked(::getpid(), first.load(), [](const SystemCall& call) {
        return call.number == SYS_write && call.firstArgument == STDERR_FILENO;
      }))
    ::_exit(5);
  then(first.load());
  ::_exit(4);
}

// A second thread that crashes while the first is still inside the handler
// waits for it: the first report is finished before the process dies, and
// no second one is begun meanwhile.
TEST(CrashReport, ASecondCrashingThreadWaitsForTheFirst)
{
  ASSERT_TRUE(fs::exists("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/syscall"));
  const fs::path dir = freshFolder("second_thread");
  int err[2], raised[2];
  ASSERT_EQ(::pipe(err), 0);
  ASSERT_EQ(::pipe(raised), 0);
  const pid_t child = forkWithACrashHeldInTheHandler(dir, err, [&](pid_t) {
    (void)!::write(raised[1], "r", 1);
    ::raise(SIGSEGV);
  });
  ASSERT_GE(child, 0);
  ::close(err[1]);
  ::close(raised[1]);

  pollfd ready{raised[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  // The second crash (the child's main thread) polls for the handler's lock.
  EXPECT_TRUE(waitUntilBlocked(child, child, [](const SystemCall& call) {
    return call.number == SYS_nanosleep || call.number == SYS_clock_nanosleep;
  })) << "the second thread does not wait for the first";
  EXPECT_EQ(filesIn(dir).size(), 1u) << "only the first report is being written";
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the second crash ended the process";

  const std::string output = readUntilClosed(err[0]);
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

// A second fatal signal that reaches a thread inside the handler ends the process at once,
// without a second report: the thread held inside the handler is sent SIGABRT there by the
// child's main thread.
TEST(CrashReport, ASecondSignalInsideTheHandlerOfTheSameThreadEndsTheProcess)
{
  const fs::path dir = freshFolder("same_thread");
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t child = forkWithACrashHeldInTheHandler(dir, err, [](pid_t first) {
    ::syscall(SYS_tgkill, ::getpid(), first, SIGABRT);
    for (;;)
      ::pause();
  });
  ASSERT_GE(child, 0);
  ::close(err[1]);
  int status = 0;
  bool ended = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(ended = ::waitpid(child, &status, WNOHANG) == child) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::close(err[0]);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child did not end";
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const auto files = filesIn(dir);
  ASSERT_EQ(files.size(), 1u) << "a second report was written";
  EXPECT_NE(readAll(files[0]).find("Signal: SIGSEGV"), std::string::npos);
}

void ownCrashHandler(int) {}
[[noreturn]] void ownTerminate() { std::abort(); }

TEST(CrashReport, UninstallPutsBackWhatTheFirstInstallReplaced)
{
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction own {};
    own.sa_handler = &ownCrashHandler;
    sigemptyset(&own.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
      ::sigaction(signal, &own, nullptr);
    std::set_terminate(&ownTerminate);
    // Installed twice: the second install must not take the first one's handler for the
    // one to put back.
    install();
    install();
    uninstall();
    uninstall();
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
      struct sigaction now {};
      ::sigaction(signal, nullptr, &now);
      if (now.sa_handler != &ownCrashHandler || (now.sa_flags & SA_SIGINFO))
        ::_exit(10 + signal);
    }
    ::_exit(std::get_terminate() == &ownTerminate ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace crash_report_test
