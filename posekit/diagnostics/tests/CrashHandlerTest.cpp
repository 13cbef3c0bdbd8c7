#include "posekit/diagnostics/CrashHandler.h"

#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QString>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>

namespace crash_handler_test {

namespace fs = std::filesystem;

stack_t alternateStack()
{
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0)
    current.ss_flags = SS_DISABLE;
  return current;
}

bool enabled(const stack_t& stack)
{
  return !(stack.ss_flags & SS_DISABLE) && stack.ss_size > 0;
}

TEST(CrashHandler, RegisteredThreadsGetAnAlternateSignalStack)
{
  stack_t before{}, during{};
  std::thread([&] {
    before = alternateStack();
    Thread::ThreadRegistryHolder::instance().registerThisThread("Stacked");
    during = alternateStack();
    Thread::ThreadRegistryHolder::instance().unregisterThisThread();
  }).join();
  EXPECT_TRUE(enabled(during));
  EXPECT_GE(during.ss_size, 64u * 1024u);
#if defined(POSEKIT_SANITIZE)
  // The sanitizers give every thread an alternate stack of their own; the
  // registration replaces it with the crash handler's.
  EXPECT_NE(during.ss_sp, before.ss_sp);
#else
  EXPECT_FALSE(enabled(before));
#endif
}

void (*volatile raiseError)() = [] { throw std::runtime_error("promise broken"); };

void breakPromise() noexcept
{
  // A noexcept function that lets an exception out ends in std::terminate,
  // this language's form of the unexpected exception.
  raiseError();
}

// An exception leaves a noexcept function on a registered thread: one report,
// and the message, the stand-in for the message box, when interactive.
void crashThroughABrokenPromise(bool interactive)
{
  const fs::path folder = fs::path(PK_TEST_BINARY_DIR) /
                          (interactive ? "crashhandler_unexpected" : "crashhandler_quiet");
  if (!::testing::internal::InDeathTestChild())
    fs::remove_all(folder);
  const auto crash = [&folder, interactive] {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    Debug::setInteractive(interactive);
    Debug::installCrashHandler();
    if (!Debug::selectCrashDumpFolder(QString::fromLocal8Bit(folder.c_str())))
      std::_Exit(3);
    std::thread([] {
      Thread::ThreadRegistryHolder::instance().registerThisThread("Breaking");
      Debug::installUnexpectedHandler();
      breakPromise();
    }).join();
    std::_Exit(4);
  };
  const auto message = ::testing::HasSubstr("A fatal error has occurred");
  if (interactive)
    EXPECT_EXIT(crash(), ::testing::KilledBySignal(SIGABRT), message);
  else
    EXPECT_EXIT(crash(), ::testing::KilledBySignal(SIGABRT), ::testing::Not(message));
  ASSERT_TRUE(fs::is_directory(folder));
  int reports = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++reports;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("Cause: uncaught C++ exception of type std::runtime_error"),
              std::string::npos);
  }
  EXPECT_EQ(reports, 1);
  fs::remove_all(folder);
}

TEST(CrashHandlerDeathTest, ExceptionLeavingANoexceptFunctionWritesAReportAndTellsTheUser)
{
  crashThroughABrokenPromise(true);
}

TEST(CrashHandlerDeathTest, WithoutTheInteractiveFlagTheReportIsWrittenWithoutAMessage)
{
  crashThroughABrokenPromise(false);
}

} // namespace crash_handler_test
