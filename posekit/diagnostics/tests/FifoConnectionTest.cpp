#include "posekit/diagnostics/FifoConnection.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "Eventually.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace {

namespace ss = ov::pattern::signalslot;

struct Receiver {
  std::mutex mutex;
  std::vector<int> values;
  std::vector<std::string> threads;
  bool block = false; // the call of 0 waits until this is cleared
  bool entered = false; // the call of 0 has begun

  void onValue(int value)
  {
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (value == 0) {
          entered = true;
        }
        if (!block || value != 0) {
          values.push_back(value);
          threads.push_back(Thread::ThreadRegistryHolder::instance().currentThreadName());
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (value < 0) {
      throw std::runtime_error("negative");
    }
  }
  bool hasEntered()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return entered;
  }
  std::size_t count()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return values.size();
  }
  ss::Slot<void(int)> slot{this, &Receiver::onValue};
};

bool waitFor(const std::function<bool()>& condition)
{
  return testing_support::eventually(condition, std::chrono::seconds(20));
}

TEST(FifoConnectionTest, SlotsRunInOrderOnTheFifoThread)
{
  Receiver receiver;
  ss::Signal<void(int)> signal;
  signal.connect(receiver.slot, Pattern::FifoConnection(0, 100));
  for (int i = 1; i <= 50; ++i) {
    signal.send(i);
  }
  ASSERT_TRUE(waitFor([&] { return receiver.count() == 50; }));
  std::lock_guard<std::mutex> lock(receiver.mutex);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(receiver.values[i], i + 1);
    EXPECT_EQ(receiver.threads[i].rfind("FifoConnectionThread", 0), 0u) << receiver.threads[i];
  }
}

TEST(FifoConnectionTest, FullQueueDropsTheOldestWaitingCalls)
{
  testing_support::LogCapture log;
  Receiver receiver;
  receiver.block = true;
  ss::Signal<void(int)> signal;
  signal.connect(receiver.slot, Pattern::FifoConnection(0, 4));
  signal.send(0); // taken by the FIFO thread, which then blocks in the slot
  ASSERT_TRUE(waitFor([&] { return receiver.hasEntered(); }));
  for (int i = 1; i <= 10; ++i) {
    signal.send(i);
  }
  {
    std::lock_guard<std::mutex> lock(receiver.mutex);
    receiver.block = false;
  }
  ASSERT_TRUE(waitFor([&] { return receiver.count() == 4; }));
  // A last call into the empty queue: the calls run in order, so any other
  // call still to come would arrive before it.
  signal.send(11);
  ASSERT_TRUE(waitFor([&] { return receiver.count() == 5; }));
  std::lock_guard<std::mutex> lock(receiver.mutex);
  // At most capacity - 1 calls wait; the newest always survive.
  EXPECT_EQ(receiver.values, (std::vector<int>{0, 8, 9, 10, 11}));
  int warnings = 0;
  for (const std::string& message : log.messages())
    warnings += message == "WARNING: Buffer overflow in FifoConnection";
  EXPECT_EQ(warnings, 7);
}

TEST(FifoConnectionTest, ThrowingSlotIsLoggedAndProcessingGoesOn)
{
  testing_support::LogCapture log;
  Receiver receiver;
  ss::Signal<void(int)> signal;
  signal.connect(receiver.slot, Pattern::FifoConnection(0, 0));
  signal.send(-1);
  signal.send(2);
  ASSERT_TRUE(waitFor([&] { return receiver.count() == 2; }));
  ASSERT_TRUE(waitFor([&] { return log.contains("std::exception caught in signal/slot FifoConnection: negative"); }));
}

TEST(FifoConnectionTest, CapacityOneIsRefusedAndTheThreadEndsWithItsLastConnection)
{
  EXPECT_THROW(Pattern::FifoConnection(5, 1), Debug::FatalProgramError);
  {
    Pattern::FifoConnection connection(7, 2);
    EXPECT_TRUE(Pattern::FifoThreadPool::instance()->hasThread(7));
    Pattern::FifoConnection copy(connection);
    EXPECT_EQ(copy.threadIndex(), 7);
    EXPECT_EQ(copy.capacity(), 2u);
    EXPECT_TRUE(copy.isEmpty());
  }
  EXPECT_FALSE(Pattern::FifoThreadPool::instance()->hasThread(7));
}

// A slot that blocks on its first call (an empty token) until released, and
// counts the calls after it.
struct TokenReceiver {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  int ran = 0;

  void onToken(std::shared_ptr<int> token)
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (token) {
      ++ran;
      return;
    }
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
  }
  bool waitUntilEntered()
  {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [this] { return entered; });
  }
  void release()
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  int count()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return ran;
  }
  ss::Slot<void(std::shared_ptr<int>)> slot{this, &TokenReceiver::onToken};
};

TEST(FifoConnectionTest, DisconnectDiscardsWaitingCalls)
{
  TokenReceiver receiver;
  // Every waiting call holds a copy of the token until it is run or discarded.
  auto token = std::make_shared<int>(0);
  {
    ss::Signal<void(std::shared_ptr<int>)> signal;
    signal.connect(receiver.slot, Pattern::FifoConnection(3, 0));
    signal.send(nullptr);
    ASSERT_TRUE(receiver.waitUntilEntered());
    for (int i = 0; i < 10; ++i) {
      signal.send(token);
    }
    ASSERT_EQ(token.use_count(), 11);
    // The running call is let go only once the waiting ones are gone.
    std::thread release([&] {
      waitFor([&] { return token.use_count() == 1; });
      receiver.release();
    });
    signal.disconnect(receiver.slot); // waits for the running call
    release.join();
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(receiver.count(), 0);
}

TEST(FifoConnectionTest, ConnectionsOfOneThreadTakeTurns)
{
  struct Tagged {
    explicit Tagged(TokenReceiver* blocker) : blocker(blocker) {}
    TokenReceiver* blocker;
    std::mutex mutex;
    std::vector<std::string> order;
    void onA(int value) { note("A", value); }
    void onB(int value) { note("B", value); }
    void note(const char* tag, int value)
    {
      {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(tag + std::to_string(value));
      }
      if (value == 0) {
        blocker->onToken(nullptr); // blocks until released
      }
    }
    std::size_t count()
    {
      std::lock_guard<std::mutex> lock(mutex);
      return order.size();
    }
    ss::Slot<void(int)> slotA{this, &Tagged::onA};
    ss::Slot<void(int)> slotB{this, &Tagged::onB};
  };
  TokenReceiver blocker;
  Tagged tagged(&blocker);
  ss::Signal<void(int)> a;
  ss::Signal<void(int)> b;
  a.connect(tagged.slotA, Pattern::FifoConnection(11, 100));
  b.connect(tagged.slotB, Pattern::FifoConnection(11, 100));
  a.send(0);
  ASSERT_TRUE(blocker.waitUntilEntered());
  for (int i = 1; i <= 3; ++i) {
    a.send(i);
    b.send(i);
  }
  b.send(4);
  b.send(5);
  blocker.release();
  ASSERT_TRUE(waitFor([&] { return tagged.count() == 9; }));
  std::lock_guard<std::mutex> lock(tagged.mutex);
  // One call of each connection per turn, in the order the connections came.
  EXPECT_EQ(tagged.order, (std::vector<std::string>{"A0", "B1", "A1", "B2", "A2", "B3", "A3", "B4", "B5"}));
}

} // namespace
