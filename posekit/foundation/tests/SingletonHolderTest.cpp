/*
 * Checks when SingletonHolder creates its object, what it does when creation is refused or fails,
 * and in which order objects die at exit. The object is built on the first call of instance(),
 * which requires the foundation to have been started, and later calls return the same address. A
 * holder belongs to its type and keeps its state for the whole process, so the tests use types of
 * their own. Behaviour at exit is observed in child processes, through what the destructors print.
 */
#include "posekit/foundation/SingletonHolder.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/tests/TestMain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace singleton_holder_test {

namespace lifetime = ov::pattern::singleton::lifetime;
using ov::pattern::singleton::SingletonHolder;

TEST(SingletonHolder, RefusesFirstUseBeforeTheFoundationStarts)
{
  // The early attempts cannot be made here, as the foundation is already running; this returns the
  // messages recorded when they were made.
  const auto& seen = posekit::test::useBeforeStartup();
  EXPECT_FALSE(seen.initializedBefore);
  const char* expected = "Foundation library not initialized before Singleton was accessed";
  EXPECT_EQ(seen.singleton, expected);
  EXPECT_EQ(seen.allocator, expected);
  EXPECT_EQ(seen.criticalPools, expected);

  // Started now: the same holder creates its object.
  ASSERT_TRUE(ov::isFoundationInitialized());
  // The earlier refusal left the holder usable: this call creates the object, and the next returns
  // the same one.
  auto& probe = SingletonHolder<posekit::test::ProbeBeforeStartup>::instance();
  EXPECT_EQ(&probe, &SingletonHolder<posekit::test::ProbeBeforeStartup>::instance());
}

TEST(SingletonHolder, SecondStartUpChangesNothing)
{
  ov::initializeFoundation();
  EXPECT_TRUE(ov::isFoundationInitialized());
}

struct SlowToBuild
{
  static inline std::atomic<int> constructions{0};
  SlowToBuild()
  {
    ++constructions;
    // Keeps construction going long enough for the other threads to arrive while it is unfinished.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

TEST(SingletonHolder, ConcurrentFirstUseConstructsOnce)
{
  constexpr int kThreads = 8;
  // Holds the threads back until they have all been started, so that their first uses collide.
  std::atomic<bool> go{false};
  std::vector<SlowToBuild*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      while (!go.load())
        std::this_thread::yield();
      // Each thread writes its own element, so the vector needs no lock; joining makes the results
      // readable.
      seen[i] = &SingletonHolder<SlowToBuild>::instance();
    });
  go = true;
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(SlowToBuild::constructions.load(), 1);
  for (auto* p : seen)
    EXPECT_EQ(p, seen[0]);
}

struct AsksForItself
{
  // The inner call throws out of this constructor and on through the outer instance(), so no
  // object is ever completed.
  AsksForItself() { SingletonHolder<AsksForItself>::instance(); }
};

TEST(SingletonHolder, ConstructorAskingForItselfLeavesHolderEmpty)
{
  // The second round shows that the first left no half-built object behind to be handed out.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      SingletonHolder<AsksForItself>::instance();
      FAIL() << "re-entry was not refused";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Already creating instance of class");
    }
  }
}

struct FailsOnce
{
  static inline int attempts = 0;
  FailsOnce()
  {
    // Counted before throwing, so the failed attempt is included in the total of 2.
    if (++attempts == 1)
      throw std::runtime_error("first construction fails");
  }
};

TEST(SingletonHolder, FailedConstructionIsRetriedOnNextUse)
{
  EXPECT_THROW(SingletonHolder<FailsOnce>::instance(), std::runtime_error);
  EXPECT_NO_THROW(SingletonHolder<FailsOnce>::instance());
  EXPECT_EQ(FailsOnce::attempts, 2);
}

// Objects that report their destruction at exit on stderr, and what their
// destructors do there.
template <char Name>
struct Reporter
{
  ~Reporter() { std::fprintf(stderr, "[%c]", Name); }
};

// Each letter makes a separate type, and with it a separate holder and object.
template <char Name>
struct DefaultReporter : Reporter<Name>
{
};
template <char Name>
struct CriticalReporter : Reporter<Name>
{
};

template <char Name>
void makeDefault()
{
  SingletonHolder<DefaultReporter<Name>, lifetime::Default>::instance();
}
template <char Name>
void makeCritical()
{
  SingletonHolder<CriticalReporter<Name>, lifetime::Critical>::instance();
}

TEST(SingletonHolderDeathTest, ExitDestroysDefaultBeforeCriticalLastCreatedFirst)
{
  // The statement runs in a child process, where std::exit triggers the destruction. Created as X,
  // a, Y, b, c, the default objects go first in reverse order, c, b, a, followed by the critical
  // ones, Y, X.
  EXPECT_EXIT(
      {
        makeCritical<'X'>();
        makeDefault<'a'>();
        makeCritical<'Y'>();
        makeDefault<'b'>();
        makeDefault<'c'>();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "\\[c\\]\\[b\\]\\[a\\]\\[Y\\]\\[X\\]");
}

struct LateComer
{
  ~LateComer() { std::fprintf(stderr, "[late destroyed]"); }
};

struct Victim
{
  ~Victim() { std::fprintf(stderr, "[victim destroyed]"); }
};

// Created before `Victim`, so destroyed after it: its destructor meets the
// dead reference and creates a singleton for the first time.
struct Survivor
{
  ~Survivor()
  {
    try {
      // Victim is already gone, so the holder must throw rather than return a dangling reference
      // or build a new object.
      SingletonHolder<Victim>::instance();
      std::fprintf(stderr, "[no dead reference]");
    } catch (const std::logic_error& e) {
      std::fprintf(stderr, "[%s]", e.what());
    }
    // First use during exit: the object is still created, and still destroyed before the process
    // ends.
    SingletonHolder<LateComer>::instance();
  }
};

// The order of the two calls sets up the case. Survivor is created first and so destroyed last,
// which means Victim's message precedes the refusal, and LateComer's destruction comes at the end.
TEST(SingletonHolderDeathTest, ExitTimeUseMeetsDeadReferenceAndNewcomersAreDestroyedToo)
{
  EXPECT_EXIT(
      {
        SingletonHolder<Survivor>::instance();
        SingletonHolder<Victim>::instance();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[victim destroyed\\]\\[Dead Reference Detected\\]\\[late destroyed\\]");
}

} // namespace singleton_holder_test
