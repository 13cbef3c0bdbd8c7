// The two ends of the thread FIFO, its waits for an empty or an open queue, the
// wake-ups of close and closeInput, and many producers and takers at once.

#include "posekit/foundation/ThreadFifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <list>
#include <map>
#include <thread>
#include <vector>

namespace thread_fifo_ends_test {

using Fifo = Container::ThreadFifo<int>;
using Clock = std::chrono::steady_clock;

// Long enough that a waiter woken by nothing fails the test by its duration.
constexpr int kLongWait = 20000;
// Far above what a wake-up takes and a quarter of kLongWait, so a waiter that runs to its time-out
// is told apart even on a slow machine.
constexpr auto kPrompt = std::chrono::seconds(5);

/// Gives threads just started the time to reach their wait.
void letThemWait()
{
  // The sleep makes a waiting thread likely, not certain. A thread that comes late finds the queue
  // already changed and returns the same result, so the tests do not fail by timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(ThreadFifoEndsTest, CloseInputDrainsTheItemsThenFailsAtOnce)
{
  Fifo fifo(true, 5, Fifo::Refuse);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(fifo.push(i));
  }
  fifo.closeInput();
  EXPECT_FALSE(fifo.isOpen());
  EXPECT_FALSE(fifo.isClosed()) << "draining, not closed";
  // Three items in a capacity of 5 leave room, so the refusal comes from the closed input end and
  // not from a full queue.
  EXPECT_FALSE(fifo.push(4));
  int item = 0;
  for (int expected = 1; expected <= 3; ++expected) {
    ASSERT_TRUE(fifo.pop(item, kLongWait));
    EXPECT_EQ(item, expected);
  }
  const auto start = Clock::now();
  // A value no push used, to show that a failed pop leaves the caller's item alone.
  item = -5;
  EXPECT_FALSE(fifo.pop(item, kLongWait)) << "nothing can arrive any more";
  EXPECT_LT(Clock::now() - start, kPrompt);
  EXPECT_EQ(item, -5);

  // Opening after the drain makes both ends work again.
  fifo.open();
  EXPECT_TRUE(fifo.push(6));
  ASSERT_TRUE(fifo.pop(item));
  EXPECT_EQ(item, 6);
}

TEST(ThreadFifoEndsTest, CloseInputWakesAWaitingPusherAndAWaitingTaker)
{
  // Two queues, because the pusher needs a full one and the taker an empty one to be made to wait.
  Fifo full(true, 1, Fifo::WaitForRoom);
  ASSERT_TRUE(full.push(1));
  Fifo empty(true, 1, Fifo::WaitForRoom);
  const auto start = Clock::now();
  // The lambdas use the queues by reference. A future from std::async waits for its thread when
  // destroyed, and these are declared after the queues, so the threads end first.
  auto pusher = std::async(std::launch::async, [&] { return full.push(2, Fifo::WaitForRoom, kLongWait); });
  auto taker = std::async(std::launch::async, [&] {
    int item = 0;
    return empty.pop(item, kLongWait);
  });
  letThemWait();
  full.closeInput();
  empty.closeInput();
  EXPECT_FALSE(pusher.get());
  EXPECT_FALSE(taker.get());
  EXPECT_LT(Clock::now() - start, kPrompt);
  EXPECT_EQ(full.size(), 1u) << "the items stay for the takers";
}

TEST(ThreadFifoEndsTest, CloseInputOnAClosedQueueIsAClose)
{
  Fifo fifo(false, 4, Fifo::DropOldest);
  // On a queue that is already closed this must not lead to the draining state: isClosed has to
  // stay true, here and after the close below.
  fifo.closeInput();
  EXPECT_TRUE(fifo.isClosed());
  fifo.open();
  ASSERT_TRUE(fifo.push(1));
  fifo.close();
  fifo.closeInput();
  EXPECT_TRUE(fifo.isClosed());
  EXPECT_TRUE(fifo.isEmpty());
}

TEST(ThreadFifoEndsTest, CloseAndTakeAllAppendsOldestFirst)
{
  Fifo fifo(true, 5, Fifo::Refuse);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(fifo.push(i));
  }
  // The 10 already in the list shows that items are appended behind what is there, not written
  // over it.
  std::list<int> taken{10};
  fifo.closeAndTakeAll(taken);
  EXPECT_EQ(taken, (std::list<int>{10, 1, 2, 3}));
  EXPECT_TRUE(fifo.isClosed());
  EXPECT_TRUE(fifo.isEmpty());
  EXPECT_FALSE(fifo.push(4));

  // The queue is closed and empty by now, so a second call adds nothing; the vector shows that the
  // target need not be a list.
  std::vector<int> none;
  fifo.closeAndTakeAll(none);
  EXPECT_TRUE(none.empty());
}

TEST(ThreadFifoEndsTest, WaitUntilEmpty)
{
  Fifo fifo(true, 5, Fifo::Refuse);
  EXPECT_TRUE(fifo.waitUntilEmpty(0)) << "empty at once";

  ASSERT_TRUE(fifo.push(1));
  ASSERT_TRUE(fifo.push(2));
  EXPECT_FALSE(fifo.waitUntilEmpty(30)) << "time-out";

  const auto start = Clock::now();
  auto waiter = std::async(std::launch::async, [&] { return fifo.waitUntilEmpty(kLongWait); });
  letThemWait();
  int item = 0;
  ASSERT_TRUE(fifo.pop(item));
  // The first pop leaves one item, so the waiter must still be blocked after it; only the second
  // pop may release it.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout)
      << "one item left";
  ASSERT_TRUE(fifo.pop(item));
  EXPECT_TRUE(waiter.get()) << "released by the pop that empties the queue";
  EXPECT_LT(Clock::now() - start, kPrompt);

  ASSERT_TRUE(fifo.push(3));
  auto closed = std::async(std::launch::async, [&] { return fifo.waitUntilEmpty(kLongWait); });
  letThemWait();
  // The item 3 was never popped: close discards it, and that too counts as empty for the waiter.
  fifo.close();
  EXPECT_TRUE(closed.get()) << "released by close";
}

TEST(ThreadFifoEndsTest, WaitUntilOpen)
{
  Fifo fifo(false, 5, Fifo::Refuse);
  EXPECT_FALSE(fifo.waitUntilOpen(30));

  const auto start = Clock::now();
  auto waiter = std::async(std::launch::async, [&] { return fifo.waitUntilOpen(kLongWait); });
  letThemWait();
  fifo.open();
  EXPECT_TRUE(waiter.get());
  EXPECT_LT(Clock::now() - start, kPrompt);
  // A time-out of 0 asks for the state without waiting.
  EXPECT_TRUE(fifo.waitUntilOpen(0));
  fifo.closeInput();
  EXPECT_FALSE(fifo.waitUntilOpen(0)) << "draining: the input end is closed";
}

TEST(ThreadFifoEndsTest, PopOnAnOpenEmptyQueueTimesOutAndLeavesTheItem)
{
  Fifo fifo(true, 5, Fifo::Refuse);
  int item = 17;
  const auto start = Clock::now();
  EXPECT_FALSE(fifo.pop(item, 30));
  // The bound is a little below the 30 ms asked for, which leaves slack for timer rounding.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
  EXPECT_EQ(item, 17);
}

TEST(ThreadFifoEndsTest, CloseWakesEveryTakerAndEveryPusherPromptly)
{
  // Capacity 0: empty for the takers and full for the pushers at once.
  Fifo fifo(true, 0, Fifo::WaitForRoom);
  std::vector<std::future<Clock::duration>> waits;
  for (int i = 0; i < 3; ++i) {
    // Each waiter measures from its own start, so a thread the system starts late is not charged
    // for the delay.
    waits.push_back(std::async(std::launch::async, [&] {
      const auto start = Clock::now();
      int item = 0;
      EXPECT_FALSE(fifo.pop(item, kLongWait));
      return Clock::now() - start;
    }));
    // i is captured by value because the loop goes on changing it while the thread runs.
    waits.push_back(std::async(std::launch::async, [&, i] {
      const auto start = Clock::now();
      EXPECT_FALSE(fifo.push(i, Fifo::WaitForRoom, kLongWait));
      return Clock::now() - start;
    }));
  }
  letThemWait();
  fifo.close();
  for (auto& wait : waits) {
    EXPECT_LT(wait.get(), kPrompt);
  }
}

TEST(ThreadFifoEndsTest, ManyProducersAndTakersDeliverEveryItemOnceInEachProducersOrder)
{
  constexpr int kProducers = 4;
  constexpr int kTakers = 3;
  constexpr int kItems = 3000;
  // A capacity of 8 against 12000 items makes the producers wait for room again and again.
  Fifo fifo(true, 8, Fifo::WaitForRoom);

  std::vector<std::future<bool>> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(std::async(std::launch::async, [&fifo, p] {
      for (int i = 0; i < kItems; ++i) {
        // The number tells who pushed it: item 5 of producer 2 is 2 * 3000 + 5 = 6005, and 6005 /
        // 3000 gives 2 back.
        if (!fifo.push(p * kItems + i, Fifo::WaitForRoom, kLongWait)) {
          return false;
        }
      }
      return true;
    }));
  }
  std::vector<std::future<std::vector<int>>> takers;
  for (int t = 0; t < kTakers; ++t) {
    takers.push_back(std::async(std::launch::async, [&fifo] {
      std::vector<int> items;
      int item = 0;
      // Ends once the input end is closed and the queue is drained.
      while (fifo.pop(item, kLongWait)) {
        items.push_back(item);
      }
      return items;
    }));
  }
  for (auto& producer : producers) {
    // All producers have to be done before closeInput below, which would otherwise refuse their
    // remaining pushes.
    EXPECT_TRUE(producer.get());
  }
  fifo.closeInput();

  std::map<int, int> seen;
  for (auto& taker : takers) {
    const std::vector<int> items = taker.get();
    // Order can be judged only within one taker, since takers run side by side. The -1 lies below
    // item 0, the smallest number pushed.
    std::vector<int> last(kProducers, -1);
    for (int item : items) {
      ++seen[item];
      const int producer = item / kItems;
      EXPECT_GT(item, last[producer]) << "a producer's items out of order";
      last[producer] = item;
    }
  }
  // 12000 different keys show that nothing was lost; a count of 1 for each shows that nothing was
  // delivered twice.
  EXPECT_EQ(seen.size(), std::size_t(kProducers * kItems));
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto& entry) { return entry.second == 1; }));
}

} // namespace thread_fifo_ends_test
