/*
 * Exercises the process-wide thread registry through its static functions, covering ids, names,
 * log lines and precondition failures. The registry's state carries over from test to test in one
 * process, so ids and counts are compared with each other and not with fixed numbers. Ordinary
 * registrations run on short-lived threads that have finished before their results are read, so
 * plain locals captured by reference are enough. Main-thread registration works once and only
 * before other registrations, so those tests use child processes that report through their exit
 * code.
 */
#include "posekit/foundation/ThreadRegistry.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "platform/threadname/ThreadName.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace thread_registry_test {

using ov::string::String;
using ov::thread::ThreadRegistry;
using testing::HasSubstr;
using testing::StartsWith;

// Must run on the thread whose registration is being tested, since the registry acts on the
// calling thread. Other exception types pass through, and the text returned without a failure
// contains none of the expected substrings, so a missing failure shows up in the test.
std::string failureOf(const std::function<void()>& f)
{
  try {
    f();
  } catch (const ov::exception::InternalException& e) {
    return e.what();
  }
  return "(no failure)";
}

// Runs f on a new thread and waits for it.
template <class F>
void onThread(F f)
{
  // The join makes everything f wrote visible to the caller. An exception leaving f would
  // terminate the program, so expected failures have to be caught inside it.
  std::thread(f).join();
}

TEST(ThreadRegistry, AThreadKnownByItsDefaultNameKeepsItsIdWhenItStarts)
{
  int early = 0;
  int started = 0;
  std::string defaultName;
  std::string systemName;
  onThread([&] {
    // Asking for the id comes first on purpose: it enters the still unknown thread under a default
    // name. threadStarted must then rename that entry instead of adding a second one.
    early = ThreadRegistry::threadId();
    defaultName = ThreadRegistry::name(early).toStdString();
    started = ThreadRegistry::threadStarted(String("FrameGrabberWorkerThread"));
    systemName = platform::threadname::currentThreadName();
    ThreadRegistry::threadEnded();
  });
  EXPECT_GT(early, 0);
  EXPECT_THAT(defaultName, StartsWith("Thread "));
  EXPECT_EQ(started, early);
  EXPECT_EQ(ThreadRegistry::name(early).toStdString(), "FrameGrabberWorkerThread")
      << "names of ended threads stay";
  // The system name is cut to its first 15 characters, while the registry keeps all 24 of
  // "FrameGrabberWorkerThread".
  EXPECT_EQ(systemName, "FrameGrabberWor");
}

TEST(ThreadRegistry, IdsAreNeverReusedAndNamesMayRepeat)
{
  // Needs no lock: the threads that append to it run strictly one after another.
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i)
    onThread([&] {
      ids.push_back(ThreadRegistry::threadStarted(String("Twin")));
      ThreadRegistry::threadEnded();
    });
  onThread([&] {
    ids.push_back(ThreadRegistry::threadStarted(String("Again")));
    ThreadRegistry::threadEnded();
    // Registering again after the end gives a new id.
    ids.push_back(ThreadRegistry::threadStarted(String("Again")));
    ThreadRegistry::threadEnded();
  });
  // Five ids are collected, three for "Twin" and two for "Again". They must rise strictly, but
  // gaps are allowed.
  for (std::size_t i = 1; i < ids.size(); ++i)
    EXPECT_LT(ids[i - 1], ids[i]);
  EXPECT_EQ(ThreadRegistry::name(ids[0]), ThreadRegistry::name(ids[2]));
  // Ended threads still count, so the newest id can't exceed the total.
  EXPECT_LE(ids.back(), ThreadRegistry::threadCount());
}

TEST(ThreadRegistry, EndingAThreadThatIsNotRegisteredLeavesNothingBehind)
{
  const posekit::test::LogRecorder log(2);
  // Earlier tests may have registered threads already, so only the difference matters.
  const int before = ThreadRegistry::threadCount();
  onThread([] { ThreadRegistry::threadEnded(); });
  EXPECT_EQ(ThreadRegistry::threadCount(), before) << "no id was given out";
  EXPECT_TRUE(log.texts().empty());
}

TEST(ThreadRegistry, MisuseFailsWithTheRegistrysPreconditions)
{
  std::string twice;
  onThread([&] {
    ThreadRegistry::threadStarted(String("Once"));
    // Fails because the same thread is still registered as "Once"; that first registration stays
    // valid and is ended normally on the next line.
    twice = failureOf([] { ThreadRegistry::threadStarted(String("Twice")); });
    ThreadRegistry::threadEnded();
  });
  EXPECT_THAT(twice, HasSubstr("registerThreadNoLock"));
  EXPECT_THAT(twice, HasSubstr("Precondition failed: false && \"Thread already registered\""));

  // Id 0 is not refused like other bad ids but has a fixed name of its own.
  EXPECT_EQ(ThreadRegistry::name(0).toStdString(), "<UnregisteredThread>");
  // Valid ids run from 1 to threadCount(), with id n stored at index n - 1. With 5 entries, id 6
  // gives index 5, and 5 < 5 is false; -1 already fails thread_id > 0.
  for (int bad : {-1, ThreadRegistry::threadCount() + 1})
    EXPECT_THAT(failureOf([bad] { ThreadRegistry::name(bad); }),
                HasSubstr("Precondition failed: thread_id > 0 && thread_id - 1 < _identifiers.size()"))
        << bad;
}

TEST(ThreadRegistry, RegistrationsAreLoggedAfterTheLockIsReleased)
{
  // The slot asks the registry while a registration is being logged: if the
  // registry still held its lock, this would never return.
  struct AsksTheRegistry
  {
    void onLog(const ov::debug::log::Context& context, const String& message)
    {
      lines.push_back(message.toStdString() + " / " +
                      ThreadRegistry::name(context.threadId).toStdString());
      counts.push_back(ThreadRegistry::threadCount());
    }
    std::vector<std::string> lines;
    std::vector<int> counts;
    // Declared after the vectors, so it is built after them and destroyed before them. It keeps a
    // pointer to this object, which therefore must stay where it is.
    ov::debug::log::LogSlot slot{this, &AsksTheRegistry::onLog};
  } listener;
  ov::debug::log::testing::ScopedLoggingLevel level(2);
  ov::debug::log::connectToLogSignal(listener.slot);

  int id = 0;
  // The async launch policy guarantees a separate thread, so the registration is not made for the
  // test's own thread.
  auto done = std::async(std::launch::async, [&] {
    id = ThreadRegistry::threadStarted(String("Logged"));
    ThreadRegistry::threadEnded();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Rethrows whatever the task threw, which would otherwise be lost.
  done.get();
  const std::string n = std::to_string(id);
  // The part after the slash is looked up during logging. In the second line it shows that the
  // name still resolves while the end is being reported.
  EXPECT_THAT(listener.lines,
              testing::ElementsAre("Thread 'Logged' has been registered (" + n + "). / Logged",
                                   "Thread 'Logged' has ended (" + n + "). / Logged"));
}

TEST(ThreadRegistry, LogLinesNameTheRegistrysFunctions)
{
  const posekit::test::LogRecorder capture(2);
  onThread([] {
    ThreadRegistry::threadStarted(String("Named"));
    ThreadRegistry::threadEnded();
  });
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].function, "ov::thread::ThreadRegistry::threadStarted");
  EXPECT_EQ(entries[1].function, "ov::thread::ThreadRegistry::threadEnded");
}

TEST(ThreadRegistry, TheMainThreadIsRegisteredOnceAndBeforeOthers)
{
  // The threadsafe style starts the test binary again for the child, so registrations made by
  // earlier tests in this process are not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: nothing registered as main yet, unless the start-up of
  // the foundation did it already.
  EXPECT_EXIT(
      {
        int id = 0;
        if (!ThreadRegistry::isMainThread())
          id = ThreadRegistry::registerMainThread();
        else
          id = ThreadRegistry::threadId();
        bool otherIsMain = true;
        std::thread([&] { otherIsMain = ThreadRegistry::isMainThread(); }).join();
        const std::string second = failureOf([] { ThreadRegistry::registerMainThread(); });
        const bool ok = ThreadRegistry::isMainThread() && !otherIsMain &&
                        ThreadRegistry::name(id).toStdString() == "Main" &&
                        second.find("Precondition failed: !is_main_thread || _main_thread_id == "
                                    "INVALID_THREAD_ID") != std::string::npos;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");

  // The "Early" thread returns without calling threadEnded, so its entry stays in the map after
  // the join. registerMainThread must then fail on its empty-map precondition.
  EXPECT_EXIT(
      {
        if (ThreadRegistry::isMainThread())
          std::exit(0); // already registered by the start-up: nothing to show here
        std::thread([] { ThreadRegistry::threadStarted(String("Early")); }).join();
        const std::string late = failureOf([] { ThreadRegistry::registerMainThread(); });
        std::exit(late.find("_boost_thread_map.empty()") != std::string::npos ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ThreadRegistry, MainThreadRegistrationIsLogged)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The recorder is created just before the registration, so exactly one entry is expected. The id
  // is taken from the return value because the log text contains it.
  EXPECT_EXIT(
      {
        if (ThreadRegistry::isMainThread())
          std::exit(0);
        const posekit::test::LogRecorder capture(2);
        const int id = ThreadRegistry::registerMainThread();
        const auto entries = capture.entries();
        const bool ok =
            entries.size() == 1 &&
            entries[0].text ==
                "Main Thread 'Main' has been registered (" + std::to_string(id) + ")." &&
            entries[0].function ==
                "ov::thread::ThreadRegistry::registerMainThread";
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

} // namespace thread_registry_test
