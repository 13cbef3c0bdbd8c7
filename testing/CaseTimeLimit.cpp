// The time limit of each test case, linked into every test program
// (cmake/PosekitTestPrograms.cmake). CTest runs a whole test suite in one
// process, so its own time-out cannot tell which case hung; this listener
// arms an alarm of POSEKIT_TEST_CASE_TIME_LIMIT seconds (set by CTest, none
// when unset or 0) as each case starts and disarms it as the case ends. An
// alarm that goes off names the case on the standard error stream and ends
// the program with exit status 124, as timeout(1) does.
//
// Threading: the listener's calls come from GoogleTest's main thread; the
// signal handler only reads the text made before the alarm was armed and
// calls async-signal-safe functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

char g_timeoutText[512];
std::size_t g_timeoutLength = 0;

extern "C" void onCaseTimeLimit(int)
{
  (void)!::write(STDERR_FILENO, g_timeoutText, g_timeoutLength);
  ::_exit(124);
}

class CaseTimeLimit : public ::testing::EmptyTestEventListener
{
public:
  explicit CaseTimeLimit(unsigned seconds) : _seconds(seconds) {}

  void OnTestStart(const ::testing::TestInfo& test) override
  {
    const int length = std::snprintf(g_timeoutText, sizeof g_timeoutText,
                                      "\n[  TIMEOUT ] %s.%s did not end within its time limit of %u s\n",
                                      test.test_suite_name(), test.name(), _seconds);
    g_timeoutLength = length < 0 ? 0 : std::min<std::size_t>(length, sizeof g_timeoutText - 1);
    std::signal(SIGALRM, onCaseTimeLimit);
    ::alarm(_seconds);
  }

  void OnTestEnd(const ::testing::TestInfo&) override { ::alarm(0); }

private:
  unsigned _seconds;
};

// Installed before main: GoogleTest's listeners outlive every test program's own set-up.
const bool g_installed = [] {
  const char* text = std::getenv("POSEKIT_TEST_CASE_TIME_LIMIT");
  const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
  if (seconds > 0)
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new CaseTimeLimit(static_cast<unsigned>(seconds)));
  return true;
}();

} // namespace
