/*
 * Checks which kinds of ownership of one mutex can exist together, by taking locks on helper
 * threads and watching futures for their success. A lock that is due returns as soon as it is
 * held, while each one that must block costs the full short wait. The steps build on each other:
 * locks left waiting early in a test are the ones expected to succeed once the main thread
 * releases its own.
 */
#include "posekit/foundation/ReadWriteMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace read_write_mutex_test {

using namespace ov::thread;
using namespace std::chrono_literals;

// Starts taking a lock of type L on another thread and holds it until letGo.
template <class L>
struct Taker
{
  explicit Taker(ReadWriteMutex& m)
      : thread([this, &m] {
          L lock(m);
          acquired.set_value();
          released.wait();
        })
  {
  }
  // Joining waits for the thread to get its lock first, so whatever blocks it must be released
  // before a Taker is destroyed.
  ~Taker()
  {
    letGo();
    thread.join();
  }
  bool holdsWithin(std::chrono::milliseconds t)
  {
    return done.wait_for(t) == std::future_status::ready;
  }
  void letGo()
  {
    // Setting a promise twice throws, and the destructor calls this again after an explicit
    // release.
    if (!gone) {
      gone = true;
      release.set_value();
    }
  }

  std::promise<void> acquired;
  std::future<void> done = acquired.get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool gone = false;
  // Declared last so that it starts after the promises and futures its body uses have been
  // constructed; moving it up would break that.
  std::thread thread;
};

// Long enough to be sure on a loaded machine; only reached when the lock is due.
constexpr auto due = 30s;
// How long a lock that must block is given to (wrongly) succeed.
constexpr auto blocked = 50ms;

TEST(ReadWriteMutex, ReadersShareAndWritersExcludeEveryone)
{
  ReadWriteMutex m;
  // Held through a pointer so that it can be released in the middle of the test.
  auto mine = std::make_unique<ReadLock>(m);
  auto reader = std::make_unique<Taker<ReadLock>>(m);
  EXPECT_TRUE(reader->holdsWithin(due));
  Taker<WriteLock> writer(m);
  EXPECT_FALSE(writer.holdsWithin(blocked));
  mine.reset();
  EXPECT_FALSE(writer.holdsWithin(blocked)) << "one reader is left";
  reader.reset();
  EXPECT_TRUE(writer.holdsWithin(due));
  Taker<ReadLock> late(m);
  EXPECT_FALSE(late.holdsWithin(blocked)) << "the writer still holds it";
  // This only signals the writer's thread, so the next check may have to wait for the actual
  // release.
  writer.letGo();
  EXPECT_TRUE(late.holdsWithin(due));
}

TEST(ReadWriteMutex, UpgradableOwnershipSharesWithReadersAndUpgradesWhenTheyAreGone)
{
  ReadWriteMutex m;
  auto upgradable = std::make_unique<UpgradableLock>(m);
  auto reader = std::make_unique<Taker<ReadLock>>(m);
  EXPECT_TRUE(reader->holdsWithin(due)) << "readers share with the upgradable holder";
  // Stays blocked through the upgrade and the downgrade, until the first upgradable lock is gone.
  Taker<UpgradableLock> second(m);
  EXPECT_FALSE(second.holdsWithin(blocked)) << "exclusive among upgradable holders";

  std::promise<void> upgraded;
  auto upgradedDone = upgraded.get_future();
  std::promise<void> downgrade;
  std::thread upgrader([&] {
    // Lives until downgrade is signalled; its destruction at the end of the lambda gives back
    // upgradable ownership.
    UpgradeToWriteLock write(*upgradable);
    upgraded.set_value();
    downgrade.get_future().wait();
  });
  EXPECT_EQ(upgradedDone.wait_for(blocked), std::future_status::timeout)
      << "an upgrade waits for the readers";
  reader.reset();
  EXPECT_EQ(upgradedDone.wait_for(due), std::future_status::ready);
  Taker<ReadLock> duringWrite(m);
  EXPECT_FALSE(duringWrite.holdsWithin(blocked)) << "the upgraded lock is exclusive";
  downgrade.set_value();
  // The write lock refers to *upgradable, so its thread must be finished before that object is
  // reset.
  upgrader.join();
  EXPECT_TRUE(duringWrite.holdsWithin(due)) << "the upgradable ownership is back, readers share";
  EXPECT_FALSE(second.holdsWithin(blocked));
  upgradable.reset();
  EXPECT_TRUE(second.holdsWithin(due));
}

} // namespace read_write_mutex_test
