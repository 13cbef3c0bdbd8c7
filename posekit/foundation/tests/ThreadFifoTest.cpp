/*
 * Checks the thread FIFO's basic contract: what a push does when the queue is full under each
 * policy, how capacity changes trim it, and how open and close act on items and on waiting
 * threads. Single-threaded cases push numbers and compare what is left, oldest first, through
 * drain. Threaded cases run one side in std::async and the other in the test, and their results
 * hold whichever side comes first. Policies appear in two roles, stored in the queue and given
 * with a single push, and the two are checked differently.
 */
#include "posekit/foundation/ThreadFifo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace thread_fifo_test {

using Fifo = Container::ThreadFifo<int>;

// Pops until a pop fails and returns the items oldest first. Call it only when no pusher is still
// at work, or a late item may be missed.
std::vector<int> drain(Fifo& fifo)
{
  std::vector<int> items;
  int item = 0;
  while (fifo.pop(item)) {
    items.push_back(item);
  }
  return items;
}

TEST(ThreadFifoTest, FullPoliciesWithoutWaiting)
{
  // accepted[i - 1] is the expected result of pushing i, left the items that remain, and drops the
  // number of pushes that reported pushing another item out.
  struct Row {
    const char* what;
    std::uint32_t capacity;
    int policy;
    std::vector<bool> accepted;
    std::vector<int> left;
    int drops;
  } rows[] = {
      {"drop oldest keeps the newest", 3, Fifo::DropOldest, {true, true, true, true, true}, {3, 4, 5}, 2},
      {"refuse keeps the oldest", 3, Fifo::Refuse, {true, true, true, false, false}, {1, 2, 3}, 0},
      {"wait with no time-out refuses", 3, Fifo::WaitForRoom, {true, true, true, false, false}, {1, 2, 3}, 0},
      {"capacity 0, drop oldest keeps the newest alone", 0, Fifo::DropOldest,
       {true, true, true, true, true}, {5}, 4},
      {"capacity 0, refuse refuses all", 0, Fifo::Refuse, {false, false, false, false, false}, {}, 0},
      {"capacity 0, waiting refuses all", 0, Fifo::WaitForRoom, {false, false, false, false, false}, {}, 0},
  };
  for (const Row& row : rows) {
    Fifo fifo(true, row.capacity, row.policy);
    int drops = 0;
    for (int i = 1; i <= 5; ++i) {
      // Starts as true, so a push that leaves the flag unwritten, even a refused one, is counted
      // as a drop and fails the row.
      bool dropped = true;
      EXPECT_EQ(fifo.push(i, row.policy, 0, &dropped), row.accepted[i - 1]) << row.what << " item " << i;
      drops += dropped ? 1 : 0;
    }
    // With capacity 3 and DropOldest, pushes 4 and 5 put out 1 and 2: two drops, and 3, 4, 5 stay.
    // With capacity 0 the newest item is still kept, so pushes 2 to 5 drop one each, four in all.
    EXPECT_EQ(drops, row.drops) << row.what << ": the pushes that reported a drop";
    EXPECT_EQ(fifo.size(), row.left.size()) << row.what;
    EXPECT_EQ(drain(fifo), row.left) << row.what;
  }
}

TEST(ThreadFifoTest, CapacityZeroWaitsOutTheTimeOutAndUnnamedPoliciesMakeNoRoom)
{
  Fifo zero(true, 0, Fifo::WaitForRoom);
  const auto start = std::chrono::steady_clock::now();
  // Capacity 0 never has room for a waiting push, so it spends its whole time-out and then fails.
  EXPECT_FALSE(zero.push(1, Fifo::WaitForRoom, 30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

  Fifo fifo(true, 2, Fifo::Refuse);
  for (int i = 1; i <= 4; ++i) {
    // Only a policy given with the push may be an unnamed value; the constructor and setFullPolicy
    // throw on one.
    EXPECT_TRUE(fifo.push(i, 7)) << "a policy of no name appends beyond the capacity";
  }
  EXPECT_EQ(drain(fifo), (std::vector<int>{1, 2, 3, 4}));
}

TEST(ThreadFifoTest, SetFullPolicyChangesWhatPushDoes)
{
  Fifo fifo(true, 1, Fifo::Refuse);
  EXPECT_EQ(fifo.fullPolicy(), Fifo::Refuse);
  ASSERT_TRUE(fifo.push(1));
  EXPECT_FALSE(fifo.push(2));
  fifo.setFullPolicy(Fifo::DropOldest);
  EXPECT_EQ(fifo.fullPolicy(), Fifo::DropOldest);
  // The stored policy now applies to a push that names none: 3 replaces 1.
  EXPECT_TRUE(fifo.push(3));
  EXPECT_EQ(drain(fifo), std::vector<int>{3});
  // The throw comes before the stored policy is touched, as the next line confirms.
  EXPECT_THROW(fifo.setFullPolicy(3), ov::debug::detail::PreconditionException);
  EXPECT_EQ(fifo.fullPolicy(), Fifo::DropOldest);
}

TEST(ThreadFifoTest, UnlimitedAndClosedQueues)
{
  // A default-built queue is open and has no limit, so even Refuse has nothing to refuse.
  Fifo unlimited;
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(unlimited.push(i, Fifo::Refuse));
  }
  EXPECT_EQ(unlimited.size(), 10000u);

  Fifo closed(false);
  EXPECT_FALSE(closed.push(1));
  int item = 7;
  // On a closed queue a pop fails and leaves the 7 in place.
  EXPECT_FALSE(closed.pop(item, 1));
  EXPECT_EQ(item, 7);

  // Closing discards all 10000 items at once, and later pushes fail.
  unlimited.close();
  EXPECT_EQ(unlimited.size(), 0u);
  EXPECT_FALSE(unlimited.push(1));
}

TEST(ThreadFifoTest, AStoredPolicyOfNoNameIsRefused)
{
  EXPECT_THROW(Fifo(true, 5, 3), ov::debug::detail::PreconditionException);
  EXPECT_THROW(Fifo(true, 5, -1), ov::debug::detail::PreconditionException);
}

TEST(ThreadFifoTest, WaitingPushGetsRoomFromAPop)
{
  Fifo fifo(true, 1, Fifo::WaitForRoom);
  ASSERT_TRUE(fifo.push(1));
  // The long time-out is a safety limit: if the pop's wake-up got lost, the push would return
  // false and the test would fail instead of hanging.
  auto pusher = std::async(std::launch::async, [&] { return fifo.push(2, Fifo::WaitForRoom, 20000); });
  int item = 0;
  // The pusher is waiting (or about to); a pop frees the room it needs.
  ASSERT_TRUE(fifo.pop(item, 0));
  EXPECT_EQ(item, 1);
  EXPECT_TRUE(pusher.get());
  // No wait is needed: the push has returned true, so its item is already in the queue.
  EXPECT_TRUE(fifo.pop(item, 0));
  EXPECT_EQ(item, 2);
}

TEST(ThreadFifoTest, WaitingPushTimesOut)
{
  Fifo fifo(true, 1, Fifo::WaitForRoom);
  ASSERT_TRUE(fifo.push(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fifo.push(2, Fifo::WaitForRoom, 30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  // The push that timed out must leave nothing behind.
  EXPECT_EQ(drain(fifo), std::vector<int>{1});
}

TEST(ThreadFifoTest, PopWaitsForAnItemAndCloseWakesWaiters)
{
  Fifo fifo(true, 1, Fifo::WaitForRoom);
  // Turns a failed pop into -1, so that one number tells success from failure.
  auto popper = std::async(std::launch::async, [&] {
    int item = 0;
    return fifo.pop(item, 20000) ? item : -1;
  });
  ASSERT_TRUE(fifo.push(42));
  EXPECT_EQ(popper.get(), 42);

  // The popper has emptied the queue, so this item fits and makes it full again for the pusher
  // below.
  ASSERT_TRUE(fifo.push(1));
  auto pusher = std::async(std::launch::async, [&] { return fifo.push(2, Fifo::WaitForRoom, 20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fifo.close();
  EXPECT_FALSE(pusher.get()); // woken by close, well before its time-out
}

TEST(ThreadFifoTest, ItemsKeepTheirOrderAcrossThreads)
{
  // 2000 items through a capacity of 8 make either side wait for the other, here with an item type
  // that owns memory.
  Container::ThreadFifo<std::string> fifo(true, 8, Container::ThreadFifo<std::string>::WaitForRoom);
  auto producer = std::async(std::launch::async, [&] {
    for (int i = 0; i < 2000; ++i) {
      if (!fifo.push(std::to_string(i), Container::ThreadFifo<std::string>::WaitForRoom, 20000)) {
        return false;
      }
    }
    return true;
  });
  for (int i = 0; i < 2000; ++i) {
    std::string item;
    // A failed ASSERT leaves the test at once, and the producer's future then waits for its
    // thread. The push time-out bounds that wait.
    ASSERT_TRUE(fifo.pop(item, 20000));
    ASSERT_EQ(item, std::to_string(i));
  }
  EXPECT_TRUE(producer.get());
}

TEST(ThreadFifoTest, OpenAndIsOpen)
{
  Fifo fifo(false, 2, Fifo::WaitForRoom);
  EXPECT_FALSE(fifo.isOpen());
  EXPECT_FALSE(fifo.push(1));
  fifo.open();
  EXPECT_TRUE(fifo.isOpen());
  EXPECT_TRUE(fifo.push(1));
  fifo.close();
  EXPECT_FALSE(fifo.isOpen());
  // Opening again does not bring back the item that was there before the close.
  fifo.open();
  EXPECT_EQ(fifo.size(), 0u) << "a close discards the items for good";
  EXPECT_TRUE(fifo.push(2));
  EXPECT_EQ(drain(fifo), std::vector<int>{2});
}

TEST(ThreadFifoTest, CloseWakesWaitersAndOpenServesNewOnes)
{
  Fifo fifo(true, 1, Fifo::WaitForRoom);
  auto popper = std::async(std::launch::async, [&] {
    int item = 0;
    // -1 waits without limit, so only an item or the close can end this pop; a lost wake-up would
    // hang the test.
    return fifo.pop(item, -1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fifo.close();
  EXPECT_FALSE(popper.get()); // a wait without limit, ended by the close

  fifo.open();
  ASSERT_TRUE(fifo.push(1));
  auto pusher = std::async(std::launch::async, [&] { return fifo.push(2, Fifo::WaitForRoom, -1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fifo.close();
  EXPECT_FALSE(pusher.get());

  // Reopened: a waiting taker gets the next item, a waiting pusher the next room.
  fifo.open();
  // The taker starts on an empty queue, as the close threw away the 1 pushed before.
  auto taker = std::async(std::launch::async, [&] {
    int item = 0;
    return fifo.pop(item, -1) ? item : -1;
  });
  ASSERT_TRUE(fifo.push(3, Fifo::WaitForRoom, -1));
  EXPECT_EQ(taker.get(), 3);
  // Has to come after taker.get(): by then 3 is gone and the single place is free for 4.
  ASSERT_TRUE(fifo.push(4));
  auto blocked = std::async(std::launch::async, [&] { return fifo.push(5, Fifo::WaitForRoom, -1); });
  int item = 0;
  ASSERT_TRUE(fifo.pop(item, -1));
  EXPECT_EQ(item, 4);
  // Wait for the push to finish before draining, otherwise 5 might not be in the queue yet.
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(drain(fifo), std::vector<int>{5});
}

TEST(ThreadFifoTest, SetCapacityTrimsByPolicy)
{
  // policy is the one passed to setCapacity; it decides from which end the surplus is cut.
  struct Row {
    const char* what;
    std::uint32_t capacity;
    int policy;
    std::vector<int> left;
  } rows[] = {
      {"refuse drops the newest", 1, Fifo::Refuse, {1}},
      {"drop oldest drops the oldest", 1, Fifo::DropOldest, {3}},
      {"waiting drops the oldest", 2, Fifo::WaitForRoom, {2, 3}},
      {"a policy of no name drops the oldest", 1, 7, {3}},
      {"room enough keeps all", 3, Fifo::Refuse, {1, 2, 3}},
      {"unlimited keeps all", Fifo::kUnlimited, Fifo::DropOldest, {1, 2, 3}},
  };
  for (const Row& row : rows) {
    // Each row starts with 1, 2, 3 and a stored policy of Refuse, so a cut at the old end can come
    // only from the policy given to setCapacity. Waiting with capacity 2, for example, removes 1
    // and leaves 2, 3.
    Fifo fifo(true, 5, Fifo::Refuse);
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(fifo.push(i));
    }
    fifo.setCapacity(row.capacity, row.policy);
    EXPECT_EQ(fifo.capacity(), row.capacity) << row.what;
    EXPECT_EQ(drain(fifo), row.left) << row.what;
  }
  Fifo fifo(true, 5, Fifo::Refuse);
  ASSERT_TRUE(fifo.push(1));
  // Capacity 0 cuts everything, even under the policy that otherwise keeps the oldest.
  fifo.setCapacity(0, Fifo::Refuse);
  EXPECT_EQ(fifo.capacity(), 0u);
  EXPECT_TRUE(fifo.isEmpty());
}

TEST(ThreadFifoTest, ChangedCapacityGovernsLaterPushes)
{
  Fifo fifo(false, Fifo::kUnlimited, Fifo::DropOldest);
  // The capacity is set while the queue is closed and has to outlast the open.
  fifo.setCapacity(2, Fifo::DropOldest);
  fifo.open();
  EXPECT_TRUE(fifo.push(1, Fifo::Refuse));
  EXPECT_TRUE(fifo.push(2, Fifo::Refuse));
  EXPECT_FALSE(fifo.push(3, Fifo::Refuse));
  fifo.setCapacity(3, Fifo::DropOldest);
  // The same push that was refused at capacity 2 succeeds once the capacity is 3, without
  // reopening the queue.
  EXPECT_TRUE(fifo.push(3, Fifo::Refuse));
  EXPECT_EQ(drain(fifo), (std::vector<int>{1, 2, 3}));
}

} // namespace thread_fifo_test
