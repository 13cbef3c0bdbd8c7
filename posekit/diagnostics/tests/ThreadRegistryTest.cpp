/*
 * Checks that the registry gives threads readable names, allows a thread one registration at a
 * time, knows the single main thread and copes with several threads at once. The registry is one
 * object for the whole test program, so the tests register short-lived worker threads and remove
 * them again. Workers store what they see in locals of the test, which are compared after join().
 */
#include "posekit/diagnostics/ThreadRegistry.h"

#include "posekit/diagnostics/ProgramError.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace thread_registry_test {

using Thread::ThreadRegistry;

ThreadRegistry& registry() { return Thread::ThreadRegistryHolder::instance(); }

TEST(ThreadRegistry, ThreadsAreNamedWithTheirIdWhileRegistered)
{
  testing_support::LogCapture capture;
  std::string id, before, during, after, ownName;
  std::thread([&] {
    id = std::to_string(ThreadRegistry::currentThreadId());
    before = registry().currentThreadName();
    registry().registerThisThread("Worker");
    during = registry().currentThreadName();
    // A code location takes the name of the thread that creates it, so it has to be created here,
    // between registration and removal.
    ownName = Debug::CodeLocation(1, "", "").threadName();
    registry().unregisterThisThread();
    after = registry().currentThreadName();
  }).join();
  EXPECT_EQ(before, id);
  EXPECT_EQ(during, "Worker(" + id + ")");
  EXPECT_EQ(ownName, during);
  EXPECT_EQ(after, id);
  // Asks from another thread and after the worker has ended: an id without an entry gives the bare
  // number instead of an error.
  EXPECT_EQ(registry().nameOf(static_cast<std::uint32_t>(std::stoul(id))), id);
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"Thread \"Worker\" has started (id=" + id + ")",
                                      "Thread \"Worker(" + id + ")\" has ended"}));
  // Both lines carry the registered name.
  for (const auto& line : capture.lines())
    EXPECT_NE(line.find("<Worker(" + id + ")>"), std::string::npos) << line;
}

TEST(ThreadRegistry, DoubleRegistrationIsFatalAndDoubleRemovalIsLogged)
{
  testing_support::LogCapture capture;
  std::string id, details, message;
  std::thread([&] {
    id = std::to_string(ThreadRegistry::currentThreadId());
    registry().registerThisThread("Twice");
    // Caught inside the thread, since an exception leaving a thread's function ends the whole
    // program.
    try {
      registry().registerThisThread("Again");
    } catch (const Debug::FatalProgramError& error) {
      message = error.message();
      details = error.details();
    }
    registry().unregisterThisThread();
    registry().unregisterThisThread();
  }).join();
  EXPECT_EQ(message, "Thread already registered: ");
  EXPECT_EQ(details, "Again");
  const auto messages = capture.messages();
  // The four lines are start, end, warning and a second end. The refused "Again" therefore logs no
  // start, and the second removal warns but still reports an end, with the bare id because the
  // name is gone.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2], "WARNING: Calling thread not found in thread registry:" + id);
  EXPECT_EQ(messages[3], "Thread (" + id + ") has ended");
}

TEST(ThreadRegistry, OneMainThread)
{
  // The test program registered its main thread at start-up.
  EXPECT_TRUE(registry().hasMainThread());
  // Holds because GoogleTest runs the test bodies on the thread that called RUN_ALL_TESTS(), the
  // same one that main() registered.
  EXPECT_TRUE(registry().isMainThread());
  try {
    registry().registerMainThread();
    FAIL() << "second main thread accepted";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "Fatal Error");
    EXPECT_EQ(error.message(), "Main thread already registered");
  }
  // Starts as true, so the check passes only if the worker really wrote its answer.
  bool workerIsMain = true;
  std::thread([&] { workerIsMain = registry().isMainThread(); }).join();
  EXPECT_FALSE(workerIsMain);
}

TEST(ThreadRegistry, ManyThreadsRegisterAtOnce)
{
  constexpr int count = 8;
  // Sized before the threads start: each one writes only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<std::string> names(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&names, i] {
      registry().registerThisThread("T" + std::to_string(i));
      names[static_cast<std::size_t>(i)] = Debug::CodeLocation(1, "", "").threadName();
      registry().unregisterThisThread();
    });
  for (auto& thread : threads)
    thread.join();
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(count));
  // A search from position 0 that must return 0 tests for a prefix. The bracket ends the number,
  // so "T1" could not match a name such as "T10(...)".
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(names[static_cast<std::size_t>(i)].rfind("T" + std::to_string(i) + "(", 0), 0u);
}

} // namespace thread_registry_test
