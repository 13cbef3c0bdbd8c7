/*
 * Checks the singleton holder's lifetime rules: the order of destruction at exit, what a use after
 * destruction does, and how creation copes with failure, recursion and two threads. The holder is
 * a template over object type and lifetime, so its state belongs to that pair; the tests bring
 * their own types to start from an empty holder. Checks that need a process to end run as death
 * tests: a child function prints marks to stderr and calls exit, and the parent matches the text.
 * The other tests share one process, and what they create stays for the rest of the run.
 */
#include "posekit/diagnostics/SingletonHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace singleton_holder_test {

using namespace Pattern::Singleton;

// Each object says on stderr when it goes, so that a child process that exits
// shows the order of destruction.
template <int Id>
struct Announced {
  ~Announced() { std::fprintf(stderr, "[gone %d]", Id); }
};

// The creation order differs from the expected order, so neither plain creation order nor its
// reverse can pass. Default (1) goes before Lifetime (6) although it is older, which shows that
// the two rank differently. The two Critical objects, 2 and then 5, settle the tie: the newer 5
// goes first.
void createInMixedOrderAndExit()
{
  SingletonHolder<Announced<1>, Default>::instance();
  SingletonHolder<Announced<2>, Critical>::instance();
  SingletonHolder<Announced<3>, BeforeCritical>::instance();
  SingletonHolder<Announced<4>, Phoenix>::instance();
  SingletonHolder<Announced<5>, Critical>::instance();
  SingletonHolder<Announced<6>, Lifetime>::instance();
  SingletonHolder<Announced<7>, AfterCritical>::instance();
  // Exit runs the registered exit handlers, which destroy the singletons, and gives the code 0
  // that the parent expects.
  std::exit(0);
}

TEST(SingletonHolderDeathTest, ExitDestroysByLongevityThenNewestFirst)
{
  EXPECT_EXIT(createInMixedOrderAndExit(), ::testing::ExitedWithCode(0),
      "\\[gone 1\\]\\[gone 6\\]\\[gone 3\\]\\[gone 5\\]\\[gone 2\\]\\[gone 7\\]\\[gone 4\\]");
}

struct UsedAfterExit {};
struct Reborn {
  ~Reborn() { std::fprintf(stderr, "[reborn gone]"); }
};

void useAfterDestructionAndExit()
{
  SingletonHolder<UsedAfterExit, Lifetime>::instance();
  SingletonHolder<Reborn, Phoenix>::instance();
  // Does the destruction of exit early, while the process can still call the holders and print
  // what happens.
  Detail::destroyAllTrackers();
  try {
    SingletonHolder<UsedAfterExit, Lifetime>::instance();
    std::fprintf(stderr, "[no refusal]");
  } catch (const std::logic_error& error) {
    std::fprintf(stderr, "[%s]", error.what());
  }
  // A Phoenix object comes back, and goes again at exit.
  SingletonHolder<Reborn, Phoenix>::instance();
  std::fprintf(stderr, "[back]");
  std::exit(0);
}

// The first "[reborn gone]" comes from destroyAllTrackers() and the second from the real exit, so
// the recreated Phoenix object must have been registered for destruction again.
TEST(SingletonHolderDeathTest, UseAfterDestructionIsRefusedExceptForPhoenix)
{
  EXPECT_EXIT(useAfterDestructionAndExit(), ::testing::ExitedWithCode(0), "\\[reborn gone\\]\\[Dead Reference Detected\\]\\[back\\]\\[reborn gone\\]");
}

// What its constructor, and a use at exit, see of its own holder.
struct LooksAtItself {
  // Starts as true, so that the printed 0 can come only from a constructor that ran and was given
  // null.
  static inline bool sawItself = true;
  LooksAtItself() { sawItself = SingletonHolder<LooksAtItself, Lifetime>::availableInstance() != nullptr; }
};
struct LooksAtItselfReborn {};

void availabilityThroughALifeAndExit()
{
  using Holder = SingletonHolder<LooksAtItself, Lifetime>;
  using Reborn = SingletonHolder<LooksAtItselfReborn, Phoenix>;
  // This first call makes the object itself; availableInstance() is more than a look at what
  // exists. It gives null where instance() would throw, as during construction or after
  // destruction.
  LooksAtItself* const made = Holder::availableInstance();
  std::fprintf(stderr, "[made %d][while making %d][same %d]", made != nullptr,
               LooksAtItself::sawItself, made == &Holder::instance());
  // The Phoenix object has to be made before the destruction, or its null afterwards would not
  // show that a destroyed one is kept gone.
  Reborn::instance();
  Detail::destroyAllTrackers();
  // After destruction nothing is made again, not even a Phoenix object.
  std::fprintf(stderr, "[after %d %d][phoenix kept gone %d]", Holder::availableInstance() != nullptr,
               Reborn::availableInstance() != nullptr, !Reborn::exists());
  std::exit(0);
}

TEST(SingletonHolderDeathTest, AvailableInstanceIsNullWhileMadeAndAfterDestruction)
{
  EXPECT_EXIT(availabilityThroughALifeAndExit(), ::testing::ExitedWithCode(0),
              "\\[made 1\\]\\[while making 0\\]\\[same 1\\]\\[after 0 0\\]\\[phoenix kept gone 1\\]");
}

struct FailsOnce {
  static inline int attempts = 0;
  FailsOnce()
  {
    // Counts before throwing, so the failed attempt is included: one failure and one success make
    // 2, and a further construction by the later instance() call would show as 3.
    if (++attempts == 1)
      throw std::runtime_error("first attempt fails");
  }
};

TEST(SingletonHolder, ConstructorFailureLeavesHolderEmptyAndRetries)
{
  using Holder = SingletonHolder<FailsOnce, Default>;
  EXPECT_THROW(Holder::instance(), std::runtime_error);
  EXPECT_FALSE(Holder::exists());
  // The mark for a running creation must be cleared on failure too, or the retry below could be
  // taken for a constructor asking for itself.
  EXPECT_FALSE(Holder::isCreating());
  FailsOnce& object = Holder::instance();
  EXPECT_EQ(&object, &Holder::instance());
  EXPECT_EQ(FailsOnce::attempts, 2);
}

// The inner instance() call throws while the outer one is still constructing. The exception leaves
// this constructor, so the outer call fails with the same error and the holder stays empty.
struct AsksForItself {
  AsksForItself() { SingletonHolder<AsksForItself, Default>::instance(); }
};

TEST(SingletonHolder, ConstructorAskingForItselfIsRefused)
{
  try {
    SingletonHolder<AsksForItself, Default>::instance();
    FAIL() << "no refusal";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "Already creating instance of class");
  }
  EXPECT_FALSE((SingletonHolder<AsksForItself, Default>::exists()));
}

struct Used {};
struct UsesAnother {
  UsesAnother() : other(&SingletonHolder<Used, Critical>::instance()) {}
  Used* other;
};

// Refusal of recursion is per holder: a constructor may make a different singleton on the same
// thread, so whatever guards creation must let that nested call through.
TEST(SingletonHolder, ConstructionMayUseOtherHolders)
{
  UsesAnother& object = SingletonHolder<UsesAnother, Default>::instance();
  EXPECT_EQ(object.other, &(SingletonHolder<Used, Critical>::instance()));
}

// Made slowly, once the test lets it finish, counting how often it is made.
struct MadeSlowly {
  static inline std::atomic<int> made{0};
  static inline std::atomic<bool> inside{false};
  static inline std::atomic<bool> mayFinish{false};
  MadeSlowly()
  {
    ++made;
    // Tells the test that the maker thread is in the constructor; only then is the second thread
    // started, so it cannot become the maker.
    inside = true;
    while (!mayFinish)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST(SingletonHolder, TwoThreadsAskingAtOnceGetTheOneObjectMadeOnce)
{
  using Holder = SingletonHolder<MadeSlowly, Lifetime>;
  MadeSlowly* first = nullptr;
  MadeSlowly* second = nullptr;
  std::atomic<bool> secondAsking{false};
  std::thread maker([&] { first = &Holder::instance(); });
  while (!MadeSlowly::inside)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The second asks while the first is still inside the constructor: it must wait for it.
  std::thread asker([&] {
    // Set just before the call, so it shows only that the thread is about to ask. The 50 ms sleep
    // below gives it time to get into instance().
    secondAsking = true;
    second = &Holder::instance();
  });
  while (!secondAsking)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Must come before the joins: the maker loops in the constructor until this is set, and join()
  // would wait for ever.
  MadeSlowly::mayFinish = true;
  maker.join();
  asker.join();
  EXPECT_EQ(MadeSlowly::made, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
}

} // namespace singleton_holder_test
