/*
 * Exercises a pool that lends elements as shared pointers, first from a buffer built in advance
 * and then from the heap up to a limit, and takes them back when the last pointer goes. A counter
 * of live elements shows when the pool builds and deletes them, and a reset counter shows which
 * came back to the buffer. The tests that block a taker run get() on a second thread and then free
 * an element, free heap room or close the pool. A pool has to be given its buffer and opened
 * before it lends.
 */
#include "posekit/cameras/ObjectPool.h"

#include "posekit/cameras/tests/CameraTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace object_pool_test {

// Shared by the tests of this program, so each test that uses it compares against a value read at
// its own start. It is atomic because takers may build elements on another thread.
std::atomic<int> liveElements{0};

struct Element
{
  Element() { ++liveElements; }
  ~Element() { --liveElements; }
  int resets = 0;
  int payload = 0;
};

class TestPool : public Container::Pool<TestPool, Element>
{
public:
  // The base class gets TestPool as a template argument and calls this when a buffer element is
  // returned, so a later taker does not see the old payload.
  void resetElement(Element& element)
  {
    ++element.resets;
    element.payload = 0;
  }
};

// setBufferSize wants the pool's own shared pointer and checks it, so the pool has to be owned by
// a shared_ptr before it is sized.
std::shared_ptr<TestPool> openPool(unsigned bufferSize)
{
  auto pool = std::make_shared<TestPool>();
  pool->setBufferSize(pool, bufferSize);
  pool->open();
  return pool;
}

// The longest a test waits for another thread; reached only when a wake-up is lost.
constexpr int kBound = 10000;

// A get(kBound) on another thread, started before this returns.
std::future<std::shared_ptr<Element>> startTaker(const std::shared_ptr<TestPool>& pool)
{
  // The promise is fulfilled just before get() is entered, so the taker may not be waiting yet
  // when this function returns. The tests that use it expect the same outcome in either order.
  auto started = std::make_shared<std::promise<void>>();
  auto taker = std::async(std::launch::async, [pool, started] {
    started->set_value();
    return pool->get(kBound);
  });
  started->get_future().wait();
  return taker;
}

TEST(ObjectPool, AFreshPoolLendsNothingAndReportsZeros)
{
  TestPool pool;
  EXPECT_EQ(pool.get(0), nullptr);
  EXPECT_EQ(pool.get(-1), nullptr) << "a closed pool answers at once";
  EXPECT_EQ(pool.accessTimeouts(), 0);
  EXPECT_EQ(pool.report(), "Buffer size: 0\n"
                           "Heap limit: 2147483647\n"
                           "Total elements in use: 0\n"
                           "Total heap-allocated elements in use: 0\n"
                           "Average number of concurrent elements: 0\n"
                           "Total access timeouts: 0\n"
                           "Peak concurrent buffered elements: 0\n"
                           "Peak concurrent heap-allocated elements: 0\n"
                           "Total accesses from buffer: 0\n"
                           "Total accesses from heap: 0");
  // Buffered but closed: still nothing.
  auto shared = std::make_shared<TestPool>();
  shared->setBufferSize(shared, 2);
  EXPECT_EQ(shared->get(0), nullptr);
}

TEST(ObjectPool, BufferFirstThenHeapAndTheLastReturnedIsLentNext)
{
  const int before = liveElements;
  auto pool = openPool(2);
  EXPECT_EQ(liveElements - before, 2);
  auto a = pool->get(0);
  auto b = pool->get(0);
  // The buffer holds two, so the third element is made on the heap.
  auto c = pool->get(0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(pool->accessesFromBuffer(), 2);
  EXPECT_EQ(pool->accessesFromHeap(), 1);
  EXPECT_EQ(pool->elementsInUse(), 3);
  EXPECT_EQ(liveElements - before, 3);

  c.reset();
  EXPECT_EQ(pool->heapElementsInUse(), 0);
  EXPECT_EQ(liveElements - before, 2) << "heap elements are deleted on release";

  // The raw pointer may be read after the release because a buffer element goes back to the pool
  // instead of being deleted.
  Element* first = a.get();
  a->payload = 7;
  a.reset();
  EXPECT_EQ(first->resets, 1);
  EXPECT_EQ(first->payload, 0);
  b.reset();
  // a went back before b, so b's element is on top and is lent first.
  auto again = pool->get(0);
  EXPECT_NE(again.get(), first) << "the most recently returned element comes first";
  const std::string report = pool->report();
  EXPECT_NE(report.find("Peak concurrent buffered elements: 2\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Peak concurrent heap-allocated elements: 1\n"), std::string::npos);
  EXPECT_NE(report.find("Total elements in use: 1\n"), std::string::npos);

  // Opening again resets the statistics.
  pool->open();
  EXPECT_EQ(pool->accessesFromBuffer(), 0);
  EXPECT_EQ(pool->accessesFromHeap(), 0);
}

TEST(ObjectPool, WithNoHeapRoomATakerTimesOut)
{
  auto pool = openPool(2);
  pool->setHeapLimit(0);
  auto a = pool->get(0);
  auto b = pool->get(0);
  EXPECT_EQ(pool->get(0), nullptr);
  EXPECT_EQ(pool->get(30), nullptr);
  // A get() that does not wait counts as a timeout just like the one that waited 30.
  EXPECT_EQ(pool->accessTimeouts(), 2);
  EXPECT_EQ(pool->accessesFromHeap(), 0);
}

TEST(ObjectPool, ACheckInWakesAWaitingTakerWithThatElement)
{
  auto pool = openPool(1);
  pool->setHeapLimit(0);
  auto held = pool->get(0);
  Element* element = held.get();
  auto taker = startTaker(pool);
  // With one buffer element and no heap room, the taker can be served by this very element and no
  // other.
  held.reset();
  const auto taken = taker.get();
  EXPECT_EQ(taken.get(), element);
  EXPECT_EQ(pool->accessTimeouts(), 0);
}

TEST(ObjectPool, ReleasingAHeapElementWakesATakerWaitingForHeapRoom)
{
  auto pool = openPool(0);
  pool->setHeapLimit(1);
  auto held = pool->get(0);
  ASSERT_TRUE(held);
  auto taker = startTaker(pool);
  // The limit of 1 is used up by the held element; its release makes room for a second heap
  // element, hence two heap accesses.
  held.reset();
  EXPECT_NE(taker.get(), nullptr);
  EXPECT_EQ(pool->accessTimeouts(), 0);
  EXPECT_EQ(pool->accessesFromHeap(), 2);
}

TEST(ObjectPool, CloseWakesATakerWithNothing)
{
  auto pool = openPool(0);
  pool->setHeapLimit(0);
  auto taker = startTaker(pool);
  // Closing ends the wait with null, and that does not count as a timeout.
  pool->close();
  EXPECT_EQ(taker.get(), nullptr);
  EXPECT_EQ(pool->accessTimeouts(), 0);
  EXPECT_FALSE(pool->isOpen());
}

TEST(ObjectPool, ShrinkingDeletesFreeElementsNowAndLentOnesOnRelease)
{
  const int before = liveElements;
  auto pool = openPool(3);
  auto kept = pool->get(0);    // the first buffer element stays in the buffer
  auto dropped = pool->get(0); // the second is dropped while lent
  // Three elements exist, two of them lent. Shrinking to one deletes the free third, leaving 2
  // alive; the lent second is deleted when its holder lets go, leaving 1.
  pool->setBufferSize(pool, 1);
  EXPECT_EQ(pool->bufferSize(), 1);
  EXPECT_EQ(liveElements - before, 2) << "the free third element goes at once";

  dropped.reset();
  EXPECT_EQ(liveElements - before, 1);
  EXPECT_EQ(pool->elementsInUse(), 1);

  Element* keptElement = kept.get();
  kept.reset();
  EXPECT_EQ(keptElement->resets, 1);
  EXPECT_EQ(pool->elementsInUse(), 0);
  EXPECT_EQ(pool->get(0).get(), keptElement);

  // Growing again makes new elements at the back.
  pool->setBufferSize(pool, 2);
  EXPECT_EQ(liveElements - before, 2);
}

TEST(ObjectPool, LentElementsOutliveThePool)
{
  const int before = liveElements;
  auto pool = openPool(2);
  auto buffered = pool->get(0);
  pool->setHeapLimit(5);
  auto other = pool->get(0);
  auto heap = pool->get(0);
  buffered->payload = 3;
  // All three elements are lent, so none is deleted with the pool. Each is then deleted by its own
  // last pointer, which must work without the pool.
  pool.reset();
  EXPECT_EQ(liveElements - before, 3) << "only free elements go with the pool";
  EXPECT_EQ(buffered->payload, 3);
  buffered.reset();
  heap.reset();
  other.reset();
  EXPECT_EQ(liveElements - before, 0);
}

TEST(ObjectPool, TheOwnPointerMustBeGiven)
{
  auto pool = std::make_shared<TestPool>();
  auto other = std::make_shared<TestPool>();
  testing_support::expectFatal([&] { pool->setBufferSize(other, 1); },
                               "Precondition failure: this_pool.get() == this");
}

} // namespace object_pool_test
