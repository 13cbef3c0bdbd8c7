// Slot calls delivered as Qt events to the connecting thread, and the
// catcher that turns a Qt signal into a typed one. The test program runs a
// QCoreApplication, so the main thread's loop is turned by hand here.

#include "LogCapture.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/QEventConnection.h"
#include "posekit/diagnostics/QSignalCatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace q_event_connection_test {

namespace ss = ov::pattern::signalslot;
using testing_support::LogCapture;

/// Turns the calling thread's event loop until the condition holds or ten
/// seconds have passed; returns the condition.
bool pumpUntil(const std::function<bool()>& condition)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is asked before the first turn, so one that already holds runs no events. A turn
  // does not wait for events; the loop polls.
  while (!condition() && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

/// Turns the loop a few times, for checks that something does not happen.
void pumpBriefly()
{
  // Each turn ends when the queue is empty or after about 5 ms. Several turns also catch an event
  // posted while an earlier one is handled.
  for (int i = 0; i < 5; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Writes down each value with the thread that its call ran on. The mutex keeps the two lists in
// step should a call come in on another thread than the one reading.
struct Receiver
{
  void onValue(int value)
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(value);
      threads.push_back(QThread::currentThread());
    }
    // The value is in the list before the throw, so a failing call still counts as received: -1
    // then 2 gives a count of 2.
    if (value < 0)
      throw std::runtime_error("negative value");
  }
  std::vector<int> received()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return values;
  }
  std::size_t count() { return received().size(); }

  std::mutex mutex;
  std::vector<int> values;
  std::vector<QThread*> threads;
  // Declared last: it is made after the lists and the mutex that onValue uses, and destroyed
  // before them. It holds this object's address, so a Receiver must stay where it is.
  ss::Slot<void(int)> slot{this, &Receiver::onValue};
};

TEST(QEventConnection, CallsFromAnyThreadRunInOrderFromTheConnectingThreadsLoop)
{
  // Holds only while nothing else in the process has registered 1081 before the first use; the
  // death test below takes the other case.
  EXPECT_EQ(Pattern::QEventConnection::signalSlotEventType(), QEvent::Type(1081));
  Receiver receiver;
  ss::Signal<void(int)> signal;
  signal.connect(receiver.slot, Pattern::QEventConnection());
  std::thread sender([&] {
    for (int i = 1; i <= 20; ++i)
      signal.send(i);
  });
  // After the join the twenty sends are over, so a count of 0 means that the calls are waiting and
  // not that they are still to come. It also puts 21 behind 1 to 20.
  sender.join();
  signal.send(21); // the receiving thread's own sends are queued too
  EXPECT_EQ(receiver.count(), 0u) << "nothing runs before the loop turns";
  ASSERT_TRUE(pumpUntil([&] { return receiver.count() == 21; }));
  std::vector<int> expected;
  for (int i = 1; i <= 21; ++i)
    expected.push_back(i);
  EXPECT_EQ(receiver.received(), expected);
  for (QThread* thread : receiver.threads)
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(QEventConnection, EndingTheConnectionDiscardsWaitingCalls)
{
  ss::Signal<void(int)> signal;
  {
    Receiver disconnected;
    signal.connect(disconnected.slot, Pattern::QEventConnection());
    signal.send(1);
    signal.disconnect(disconnected.slot);
    pumpBriefly();
    EXPECT_EQ(disconnected.count(), 0u);
  }
  // The slot goes while its calls wait; the receiving object stays.
  Receiver receiver;
  // A slot apart from the receiver's own can go while the receiver lives on, so a call delivered
  // too late would show as a count instead of reaching a dead object.
  auto slot = std::make_unique<ss::Slot<void(int)>>(&receiver, &Receiver::onValue);
  signal.connect(*slot, Pattern::QEventConnection());
  for (int i = 0; i < 10; ++i)
    signal.send(i);
  slot.reset();
  pumpBriefly();
  EXPECT_EQ(receiver.count(), 0u);
  EXPECT_FALSE(signal.hasSlots());
}

TEST(QEventConnection, AFailingSlotIsLoggedAndTheNextCallRuns)
{
  Receiver receiver;
  ss::Signal<void(int)> signal;
  signal.connect(receiver.slot, Pattern::QEventConnection());
  LogCapture capture;
  signal.send(-1);
  signal.send(2);
  ASSERT_TRUE(pumpUntil([&] { return receiver.count() == 2; }));
  const auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "WARNING: std::exception caught in signal/slot QEventConnection: negative value");
}

// Another component takes 1081 first; exits with 0 when the calls still
// arrive, in order, under the other type.
void deliverAfterThePreferredTypeWasTaken()
{
  // Has to come before the first signalSlotEventType() call. Qt hands out the asked number if it
  // is free; a different result means that 1081 was gone already, and the check below fails.
  const int taken = QEvent::registerEventType(1081);
  const QEvent::Type type = Pattern::QEventConnection::signalSlotEventType();
  Receiver receiver;
  ss::Signal<void(int)> signal;
  signal.connect(receiver.slot, Pattern::QEventConnection());
  signal.send(7);
  signal.send(8);
  const bool delivered = pumpUntil([&] { return receiver.count() == 2; });
  const bool ok = taken == 1081 && type != QEvent::Type(1081) && type > QEvent::User &&
                  delivered && receiver.received() == std::vector<int>{7, 8};
  std::exit(ok ? 0 : 1);
}

// The event type is fixed at first use, so this runs in a process of its own.
TEST(QEventConnectionDeathTest, ATakenPreferredTypeGivesAnotherThatStillDelivers)
{
  // googletest runs suites whose names end in DeathTest before the ordinary ones, so a forked
  // child does not inherit an event type fixed by the other tests here.
  EXPECT_EXIT(deliverAfterThePreferredTypeWasTaken(), testing::ExitedWithCode(0), "");
}

TEST(QEventConnection, AWorkerThreadThatConnectsRunsItsSlotsInItsOwnLoop)
{
  ss::Signal<void(int)> signal;
  std::atomic<bool> connected{false};
  std::atomic<bool> done{false};
  std::vector<int> values;
  std::vector<QThread*> threads;
  // The function runs in place of the thread's exec(), so nothing turns a loop there but its own
  // pumpUntil.
  QThread* worker = QThread::create([&] {
    Receiver receiver;
    signal.connect(receiver.slot, Pattern::QEventConnection());
    // A send before the connection exists would reach no slot, so the main thread waits for this
    // flag before it sends.
    connected = true;
    // This thread's own loop: its events are the ones turned.
    pumpUntil([&] { return receiver.count() >= 3; });
    signal.disconnect(receiver.slot);
    // The receiver dies with this function, so its lists are copied out first. The copies need no
    // lock: the main thread reads them after wait() has returned.
    values = receiver.received();
    threads = receiver.threads;
    done = true;
  });
  worker->start();
  ASSERT_TRUE(pumpUntil([&] { return connected.load(); }));
  for (int i = 1; i <= 3; ++i)
    signal.send(i);
  // Longer than the ten seconds that the worker's pumpUntil can take, so a worker that receives
  // too little still ends and shows in the values.
  ASSERT_TRUE(worker->wait(20000));
  ASSERT_TRUE(done);
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
  for (QThread* thread : threads)
    EXPECT_EQ(thread, worker);
  delete worker;
}

TEST(QEventConnection, TheConnectionOfAThreadThatHasGoneEndsAtOnce)
{
  Receiver receiver;
  ss::Signal<void(int)> signal;
  QThread* worker =
      QThread::create([&] { signal.connect(receiver.slot, Pattern::QEventConnection()); });
  worker->start();
  ASSERT_TRUE(worker->wait(20000));
  signal.send(1); // to a thread whose loop never turns again
  delete worker;
  signal.disconnect(receiver.slot); // nothing is left to deliver, and nothing stays
  pumpBriefly();
  EXPECT_EQ(receiver.count(), 0u);
}

// Notes the object that each signal/slot call of the main thread is
// delivered to, as an event filter of the application.
struct DeliveryWatcher : QObject
{
  DeliveryWatcher() { QCoreApplication::instance()->installEventFilter(this); }
  ~DeliveryWatcher() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* receiver, QEvent* event) override
  {
    if (event->type() == Pattern::QEventConnection::signalSlotEventType())
      receiving = receiver;
    // false passes the event on to its receiver, so watching does not change the delivery.
    return false;
  }
  // Turns null by itself when the object is destroyed, which is how the test learns that a
  // receiving object is gone.
  QPointer<QObject> receiving;
};

TEST(QEventConnection, AConnectionThatEndsWhileItsCallRunsOutlivesTheCall)
{
  using IntSignal = ss::Signal<void(int)>;
  using IntSlot = ss::Slot<void(int)>;
  struct Case
  {
    const char* what;
    bool fromAnotherThread;
    std::function<void(std::unique_ptr<IntSignal>&, std::unique_ptr<IntSlot>&)> end;
  };
  const auto disconnect = [](auto& signal, auto& slot) { signal->disconnect(*slot); };
  const Case cases[] = {
      {"disconnect", true, disconnect},
      {"disconnect all", true, [](auto& signal, auto&) { signal->disconnectAll(); }},
      {"slot destroyed", true, [](auto&, auto& slot) { slot.reset(); }},
      {"signal destroyed", true, [](auto& signal, auto&) { signal.reset(); }},
      {"the running call disconnects", false, disconnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct Ender
    {
      void onValue(int value)
      {
        ran.push_back(value);
        // The join keeps the slot call running until the connection has been ended, so an end that
        // waited for the running call would hang here.
        if (fromAnotherThread)
          std::thread([this] { end(); }).join();
        else
          end();
        // Checked inside the call: the object delivering it must not be destroyed under it, even
        // though its connection is over.
        receiverAliveAfterTheEnd = !watcher->receiving.isNull();
      }
      std::function<void()> end;
      bool fromAnotherThread = true;
      DeliveryWatcher* watcher = nullptr;
      std::vector<int> ran;
      bool receiverAliveAfterTheEnd = false;
    } ender;
    DeliveryWatcher watcher;
    ender.watcher = &watcher;
    auto signal = std::make_unique<IntSignal>();
    auto slot = std::make_unique<IntSlot>(&ender, &Ender::onValue);
    ender.end = [&] { c.end(signal, slot); };
    ender.fromAnotherThread = c.fromAnotherThread;
    signal->connect(*slot, Pattern::QEventConnection());
    signal->send(1);
    // Still waiting when call 1 ends the connection, so it must be dropped: ran stays {1}.
    signal->send(2);
    ASSERT_TRUE(pumpUntil([&] { return !ender.ran.empty(); }));
    EXPECT_TRUE(ender.receiverAliveAfterTheEnd);
    // Once that delivery is over, the receiving object goes and the waiting
    // call with it.
    EXPECT_TRUE(pumpUntil([&] { return watcher.receiving.isNull(); }));
    pumpBriefly();
    EXPECT_EQ(ender.ran, std::vector<int>{1});
  }
}

struct Catch
{
  // The object may be destroyed already when its call arrives, so the pointer is stored and
  // compared but not followed.
  void onCaught(QObject* object)
  {
    std::lock_guard<std::mutex> lock(mutex);
    caught.push_back(object);
    threads.push_back(QThread::currentThread());
  }
  std::vector<QObject*> received()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return caught;
  }
  std::mutex mutex;
  std::vector<QObject*> caught;
  std::vector<QThread*> threads;
  ss::Slot<void(QObject*)> slot{this, &Catch::onCaught};
};

TEST(QSignalCatcher, TheDestroyedSignalDeliversTheObjectOnce)
{
  Catch catcherSlot;
  auto* watched = new QObject;
  // The 2 is the code that Qt's SIGNAL macro puts before a signature; this is SIGNAL(destroyed())
  // written out.
  Pattern::QSignalCatcher catcher(watched, "2destroyed()", catcherSlot.slot);
  EXPECT_TRUE(catcherSlot.received().empty());
  QObject* const address = watched;
  delete watched;
  pumpBriefly();
  EXPECT_EQ(catcherSlot.received(), (std::vector<QObject*>{address}));
}

TEST(QSignalCatcher, ASignalOfAnotherThreadArrivesThroughTheCatchersLoop)
{
  Catch catcherSlot;
  auto* watched = new QObject;
  QObject* const address = watched;
  Pattern::QSignalCatcher catcher(watched, SIGNAL(destroyed()), catcherSlot.slot);
  std::thread destroyer([watched] { delete watched; });
  destroyer.join();
  // The signal was sent on the destroyer thread before the join, yet nothing has arrived: the call
  // waits for this thread's loop.
  EXPECT_TRUE(catcherSlot.received().empty());
  ASSERT_TRUE(pumpUntil([&] { return !catcherSlot.received().empty(); }));
  pumpBriefly();
  EXPECT_EQ(catcherSlot.received(), (std::vector<QObject*>{address}));
  EXPECT_EQ(catcherSlot.threads[0], QCoreApplication::instance()->thread());
}

TEST(QSignalCatcher, AGoneCatcherHearsNothingAndBadSignalsAreRefused)
{
  Catch catcherSlot;
  auto* watched = new QObject;
  {
    Pattern::QSignalCatcher catcher(watched, "2destroyed()", catcherSlot.slot);
  }
  delete watched;
  pumpBriefly();
  EXPECT_TRUE(catcherSlot.received().empty());

  QObject object;
  // Two kinds of refusal, both raised by the constructor: ProgramError for a signal that the
  // object's class lacks, FatalProgramError for a null object.
  EXPECT_THROW(Pattern::QSignalCatcher(&object, "2noSuchSignal()", catcherSlot.slot),
               Debug::ProgramError);
  EXPECT_THROW(Pattern::QSignalCatcher(nullptr, "2destroyed()", catcherSlot.slot),
               Debug::FatalProgramError);
}

} // namespace q_event_connection_test
