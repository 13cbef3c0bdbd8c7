#include "posekit/diagnostics/FifoConnection.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "Eventually.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace fifo_connection_test {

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

// Every thread made while it lives asks for more stack than the address
// space holds, so none can be created.
class NoNewThreads {
public:
  NoNewThreads()
  {
    pthread_getattr_default_np(&_saved);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t(1) << 50);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads()
  {
    pthread_setattr_default_np(&_saved);
    pthread_attr_destroy(&_saved);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

private:
  pthread_attr_t _saved;
};

TEST(FifoConnectionTest, AFifoThreadThatCannotStartLeavesNoEntryInThePool)
{
  const auto pool = Pattern::FifoThreadPool::instance();
  {
    NoNewThreads noThreads;
    ASSERT_THROW(std::thread([] {}).join(), std::system_error) << "the fixture must refuse threads";
    EXPECT_THROW(Pattern::FifoConnection(13, 2), std::exception);
  }
  EXPECT_FALSE(pool->hasThread(13));
  // The index works as soon as threads can be made again.
  Receiver receiver;
  ss::Signal<void(int)> signal;
  signal.connect(receiver.slot, Pattern::FifoConnection(13, 0));
  EXPECT_TRUE(pool->hasThread(13));
  signal.send(1);
  ASSERT_TRUE(waitFor([&] { return receiver.count() == 1; }));
}

// Where the two threads of a round meet: the thread that connects or
// disconnects stops inside the policy's clone or destructor until the
// FIFO-run slot has begun to send on the same signal. Were the signal still
// locked there, the slot could not get in, and the policy, which waits for
// the slot's pass, could never finish.
class Rendezvous {
public:
  void holdUntilTheSlotSends()
  {
    std::unique_lock<std::mutex> lock(_mutex);
    _policyBusy = true;
    _changed.notify_all();
    if (!_changed.wait_for(lock, std::chrono::seconds(10), [this] { return _slotSending; }))
      _timedOut = true;
  }
  bool waitUntilThePolicyIsBusy()
  {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!_changed.wait_for(lock, std::chrono::seconds(10), [this] { return _policyBusy; }))
      _timedOut = true;
    _slotSending = !_timedOut;
    _changed.notify_all();
    return !_timedOut;
  }
  bool met()
  {
    std::lock_guard<std::mutex> lock(_mutex);
    return _policyBusy && _slotSending && !_timedOut;
  }

private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _policyBusy = false;
  bool _slotSending = false;
  bool _timedOut = false;
};

class ObservedFifoConnection : public Pattern::FifoConnection {
public:
  enum class Hold { none, inClone, inDestructor };
  static constexpr std::int32_t kThreadIndex = 17;

  ObservedFifoConnection(Rendezvous& meeting, Hold hold) : FifoConnection(kThreadIndex, 0), _meeting(meeting), _hold(hold) {}
  ObservedFifoConnection(const ObservedFifoConnection& other)
      : FifoConnection(other), _meeting(other._meeting), _hold(other._hold), _isClone(true)
  {
  }
  ~ObservedFifoConnection() override
  {
    if (_isClone && _hold == Hold::inDestructor) {
      _meeting.holdUntilTheSlotSends();
    }
  }
  ConnectionPolicy* clone() const override
  {
    if (_hold == Hold::inClone) {
      _meeting.holdUntilTheSlotSends();
    }
    return new ObservedFifoConnection(*this);
  }

private:
  Rendezvous& _meeting;
  const Hold _hold;
  const bool _isClone = false;
};

// Its slot, run on the FIFO thread, sends on its own signal once the other
// thread is inside the policy.
struct Emitter {
  Emitter(ss::Signal<void(int)>& signal, Rendezvous& meeting) : signal(signal), meeting(meeting) {}
  void onValue(int value)
  {
    if (value == 1 && meeting.waitUntilThePolicyIsBusy()) {
      signal.send(0);
    }
  }
  ss::Signal<void(int)>& signal;
  Rendezvous& meeting;
  std::unique_ptr<ss::Slot<void(int)>> slot = std::make_unique<ss::Slot<void(int)>>(this, &Emitter::onValue);
};

TEST(FifoConnectionTest, AFifoRunSlotSendsOnItsSignalWhileAnotherThreadConnectsOrDisconnects)
{
  using Hold = ObservedFifoConnection::Hold;
  struct Case {
    const char* what;
    Hold emitterHold;
    std::function<void(ss::Signal<void(int)>&, Emitter&, Emitter&, const ObservedFifoConnection&)> act;
  };
  const Case cases[] = {
      {"disconnect", Hold::inDestructor,
       [](auto& signal, Emitter& emitter, Emitter&, const auto&) { signal.disconnect(*emitter.slot); }},
      {"disconnect all", Hold::inDestructor, [](auto& signal, Emitter&, Emitter&, const auto&) { signal.disconnectAll(); }},
      {"slot destroyed", Hold::inDestructor, [](auto&, Emitter& emitter, Emitter&, const auto&) { emitter.slot.reset(); }},
      {"connect another slot", Hold::none,
       [](auto& signal, Emitter&, Emitter& other, const auto& prototype) { signal.connect(*other.slot, prototype); }},
  };
  // A deadlock would stop the child for good: the alarm ends it and names
  // the case.
  static const char* current = "";
  const auto rounds = [&cases] {
    std::signal(SIGALRM, [](int) {
      (void)!::write(STDERR_FILENO, current, std::strlen(current));
      (void)!::write(STDERR_FILENO, ": deadlock\n", 11);
      std::_Exit(2);
    });
    bool sound = true;
    for (const Case& c : cases) {
      current = c.what;
      for (int round = 0; round < 3; ++round) {
        ::alarm(10);
        Rendezvous meeting;
        ss::Signal<void(int)> signal;
        Emitter emitter(signal, meeting);
        Emitter other(signal, meeting);
        signal.connect(*emitter.slot, ObservedFifoConnection(meeting, c.emitterHold));
        // Made before the pass begins: a new connection of the thread waits for it.
        const ObservedFifoConnection prototype(meeting, Hold::inClone);
        signal.send(1);
        std::thread([&] { c.act(signal, emitter, other, prototype); }).join();
        if (!meeting.met()) {
          std::fprintf(stderr, "%s, round %d: the slot and the policy did not meet\n", c.what, round);
          sound = false;
        }
      }
    }
    ::alarm(0);
    std::_Exit(sound ? 0 : 1);
  };
  EXPECT_EXIT(rounds(), ::testing::ExitedWithCode(0), "");
}

// The worker of a thread index is joined, not left running, when the last connection of the
// index goes: the worker's thread has ended before the destruction returns. The end is seen
// through a thread-local object the slot leaves on the worker, whose destructor (run as the
// thread ends) takes its time, so that a worker left to end on its own would still be at it.
std::atomic<bool> g_workerEnded{false};

struct EndOfThreadMark {
  bool placed = false;
  ~EndOfThreadMark()
  {
    if (!placed)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_workerEnded = true;
  }
};

struct ThreadProbe {
  std::atomic<bool> ran{false};
  void onValue(int)
  {
    thread_local EndOfThreadMark mark;
    mark.placed = true;
    ran = true;
  }
  ss::Slot<void(int)> slot{this, &ThreadProbe::onValue};
};

TEST(FifoConnectionTest, TheLastConnectionOfAnIndexJoinsItsThread)
{
  g_workerEnded = false;
  ThreadProbe probe;
  auto signal = std::make_unique<ss::Signal<void(int)>>();
  signal->connect(probe.slot, Pattern::FifoConnection(23, 10));
  signal->send(1);
  ASSERT_TRUE(waitFor([&] { return probe.ran.load(); }));
  EXPECT_FALSE(g_workerEnded.load());
  signal.reset();
  EXPECT_FALSE(Pattern::FifoThreadPool::instance()->hasThread(23));
  EXPECT_TRUE(g_workerEnded.load()) << "the worker still runs";
}

} // namespace fifo_connection_test
