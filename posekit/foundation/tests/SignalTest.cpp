/*
 * Drives signals and slots through connecting, sending and disconnecting, with most of the tests
 * interfering while a send is running. Receivers write each call to a shared journal and can then
 * run an action that disconnects, destroys, throws or sends again. The journal shows what was
 * delivered, and the signal's and slot's own queries show what is still connected. Signal and slot
 * each keep track of the other, so the destruction of either side has to clean up both.
 * DirectConnection is the usual policy, and it makes deliveries complete before send returns.
 */
#include "posekit/foundation/Signal.h"
#include "posekit/foundation/tests/DebugOutputCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace signal_test {

namespace ss = ov::pattern::signalslot;
using testing::ElementsAre;
using testing::HasSubstr;

using IntSignal = ss::Signal<void(int)>;
using IntSlot = ss::Slot<void(int)>;

// A receiver that records its calls in a shared journal and can run an action
// from inside its slot.
struct Receiver
{
  // The journal is held by reference and must outlive the receiver.
  Receiver(std::vector<std::string>& journal, std::string name)
      : journal(journal), name(std::move(name))
  {
  }
  void onValue(int v)
  {
    // Recorded before the action runs, so a call stays visible even if the action throws.
    journal.push_back(name + ":" + std::to_string(v));
    // An empty std::function throws when called, so receivers without an action skip it.
    if (action)
      action(v);
  }
  std::vector<std::string>& journal;
  std::string name;
  std::function<void(int)> action;
  // Bound to this object's address, so a receiver must not be copied or moved once built; the
  // tests hold them as locals or behind pointers. As the last member it is destroyed first, which
  // disconnects it while the journal reference, name and action are still intact.
  IntSlot slot{this, &Receiver::onValue};
};

// Counts how often it is asked to deliver.
struct CountingPolicy : ss::policy::ConnectionPolicy
{
  // The counter is shared because a signal may work with a clone: the test can read the count
  // without access to that copy.
  explicit CountingPolicy(std::shared_ptr<int> calls) : calls(std::move(calls)) {}
  void call(const std::function<void()>& packagedCall) override
  {
    ++*calls;
    packagedCall();
  }
  // The copy shares the same counter, so calls through any clone add up in one place.
  ConnectionPolicy* clone() const override { return new CountingPolicy(*this); }
  std::shared_ptr<int> calls;
};

// The order among slots is stable but not specified, so tests compare sorted journals. Taking the
// vector by value leaves the caller's journal as it was.
std::vector<std::string> sorted(std::vector<std::string> v)
{
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Signal, EverySlotIsCalledOncePerSendInTheSameOrderEachTime)
{
  std::vector<std::string> journal;
  IntSignal signal;
  // Slots remember their receiver's address; unique_ptr keeps it fixed while the vector grows.
  std::vector<std::unique_ptr<Receiver>> receivers;
  for (const char* n : {"a", "b", "c", "d"}) {
    receivers.push_back(std::make_unique<Receiver>(journal, n));
    signal.connect(receivers.back()->slot, ss::policy::DirectConnection());
  }
  signal.send(1);
  // Copied before the journal is cleared, as the reference for the second send. The test demands
  // the same order again, not a particular one.
  const std::vector<std::string> first = journal;
  journal.clear();
  signal.send(1);
  EXPECT_EQ(journal, first);
  EXPECT_THAT(sorted(first), ElementsAre("a:1", "b:1", "c:1", "d:1"));
}

TEST(Signal, DestroyedSlotsAreNotCalledAndTheLastOneLeavesNoSlots)
{
  std::vector<std::string> journal;
  IntSignal signal;
  auto a = std::make_unique<Receiver>(journal, "a");
  auto b = std::make_unique<Receiver>(journal, "b");
  signal.connect(a->slot, ss::policy::DirectConnection());
  signal.connect(b->slot, ss::policy::DirectConnection());
  EXPECT_TRUE(signal.isConnected(a->slot));
  a.reset();
  signal.send(2);
  EXPECT_THAT(journal, ElementsAre("b:2"));
  EXPECT_TRUE(signal.hasSlots());
  // Destroying the slot is enough: the signal reports no slots without a disconnect call or
  // another send.
  b.reset();
  EXPECT_FALSE(signal.hasSlots());
}

TEST(Signal, DisconnectAllSaysHowManySlotsItDisconnected)
{
  std::vector<std::string> journal;
  IntSignal signal;
  Receiver a(journal, "a");
  Receiver b(journal, "b");
  signal.connect(a.slot, ss::policy::DirectConnection());
  signal.connect(b.slot, ss::policy::DirectConnection());
  EXPECT_EQ(signal.disconnectAll(), 2u);
  EXPECT_FALSE(signal.hasSlots());
  // The count covers slots removed by this call, so repeating it on an empty signal gives 0.
  EXPECT_EQ(signal.disconnectAll(), 0u);
  signal.send(1);
  EXPECT_TRUE(journal.empty());
}

TEST(Signal, DisconnectionsDuringASendTakeEffectAfterIt)
{
  std::vector<std::string> journal;
  IntSignal signal;
  Receiver a(journal, "a");
  Receiver b(journal, "b");
  signal.connect(a.slot, ss::policy::DirectConnection());
  signal.connect(b.slot, ss::policy::DirectConnection());
  // Each slot removes itself while it is being delivered to, so the signal must cope with changes
  // to its connections in the middle of a send.
  a.action = [&](int) { signal.disconnect(a.slot); };
  b.action = [&](int) { signal.disconnect(b.slot); };
  signal.send(1);
  EXPECT_THAT(sorted(journal), ElementsAre("a:1", "b:1")) << "both still connected during the send";
  // The postponed removals are complete by the time send returns; no second send is needed to
  // apply them.
  EXPECT_FALSE(signal.hasSlots());
  journal.clear();
  signal.send(2);
  EXPECT_TRUE(journal.empty());
}

TEST(Signal, ASlotDestroyedByAnotherSlotDuringTheSendIsSkippedAndReleasedAfterwards)
{
  std::vector<std::string> journal;
  IntSignal signal;
  auto a = std::make_unique<Receiver>(journal, "a");
  auto b = std::make_unique<Receiver>(journal, "b");
  signal.connect(a->slot, ss::policy::DirectConnection());
  signal.connect(b->slot, ss::policy::DirectConnection());
  // Whichever comes first destroys the other.
  a->action = [&](int) { b.reset(); };
  b->action = [&](int) { a.reset(); };
  signal.send(3);
  // Two slots were connected when the send began, yet one entry is recorded: the destroyed slot is
  // passed over rather than called through a dangling pointer.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(signal.hasSlots(), true);
  // Adds the two null tests, so exactly one receiver has been destroyed, whichever was called
  // first.
  EXPECT_EQ(!a + !b, 1);
}

// Receives through a slot that holds it weakly; counts its objects alive.
struct Owned
{
  explicit Owned(std::vector<std::string>& journal) : journal(journal) { ++alive; }
  ~Owned() { --alive; }
  void onValue(int v)
  {
    journal.push_back("owned:" + std::to_string(v));
    if (action)
      action(v);
    // Still here after the action has dropped every other owner.
    journal.push_back("alive:" + std::to_string(alive));
  }
  std::vector<std::string>& journal;
  std::function<void(int)> action;
  // One counter for the type, so the assertions on it assume that no object from elsewhere is
  // still alive.
  static inline int alive = 0;
};

TEST(Signal, ASlotHoldingItsObjectWeaklyKeepsItForTheCallAndSkipsItOnceGone)
{
  std::vector<std::string> journal;
  IntSignal signal;
  auto owner = std::make_shared<Owned>(journal);
  // The slot does not keep the object alive between sends. It takes ownership for the duration of
  // a call, which is why onValue can finish after the outside owner is gone.
  IntSlot slot(std::weak_ptr<Owned>(owner), &Owned::onValue);
  signal.connect(slot, ss::policy::DirectConnection());
  EXPECT_TRUE(slot.isConnected());

  // The call drops the last other owner and disconnects its own slot.
  owner->action = [&](int) {
    // Drops the owner that the test holds while the object's own member function, and this action
    // stored in it, are still executing.
    owner.reset();
    signal.disconnect(slot);
    EXPECT_TRUE(slot.isConnected()) << "until the send ends";
  };
  signal.send(1);
  // "alive:1" is written after the action, so the object survived losing its outside owner.
  EXPECT_THAT(journal, ElementsAre("owned:1", "alive:1"));
  EXPECT_EQ(Owned::alive, 0) << "destroyed when the call returned";
  EXPECT_FALSE(slot.isConnected());

  // A slot whose object went without a disconnection calls nothing.
  auto other = std::make_shared<Owned>(journal);
  // The object must exist at this point, since a slot built from an expired pointer is refused. It
  // is released only after connecting.
  IntSlot orphan(std::weak_ptr<Owned>(other), &Owned::onValue);
  signal.connect(orphan, ss::policy::DirectConnection());
  other.reset();
  // Removes the two entries of the first part, so an empty journal afterwards means the orphaned
  // slot called nothing.
  journal.clear();
  signal.send(2);
  EXPECT_TRUE(journal.empty());
}

// The refusal is raised inside a slot, so the sender does not see it as it was thrown: send turns
// it into a postcondition failure that carries the original text.
TEST(Signal, RefusesToConnectWhileSendingAndAfterDestruction)
{
  std::vector<std::string> journal;
  auto signal = std::make_unique<IntSignal>();
  Receiver a(journal, "a");
  Receiver late(journal, "late");
  signal->connect(a.slot, ss::policy::DirectConnection());
  a.action = [&](int) { signal->connect(late.slot, ss::policy::DirectConnection()); };
  try {
    signal->send(1);
    ADD_FAILURE() << "not refused";
  } catch (const ss::SignalSlotException&) {
    ADD_FAILURE() << "the slot's error must come out as the send's postcondition failure";
  } catch (const ov::debug::detail::PostconditionException& e) {
    EXPECT_EQ(e.code(), 1);
    // The text of the slot's exception follows the fixed sentence directly, without a separator.
    EXPECT_THAT(e.what(), HasSubstr("An internal error has occured: Slots are not allowed to thow "
                                    "exceptionsINTERNAL OV_EXCEPTION:"));
    EXPECT_THAT(e.what(), HasSubstr("Attempt to connect while signaling."));
  }
  // The refused connection leaves nothing behind, so the same slot can be connected below.
  EXPECT_FALSE(signal->isConnected(late.slot));

  // After the failed send the signal works normally.
  a.action = nullptr;
  // Accepted this time because no send is running. The action was cleared first; otherwise the
  // next send would try to connect again from within.
  signal->connect(late.slot, ss::policy::DirectConnection());
  journal.clear();
  signal->send(2);
  EXPECT_THAT(sorted(journal), ElementsAre("a:2", "late:2"));

  // A destroyed signal disconnects everyone and accepts no one.
  const auto impl = signal->impl();
  signal.reset();
  EXPECT_FALSE(impl->hasSlots());
  Receiver after(journal, "after");
  try {
    // The implementation is passed a pointer to itself along with the slot's implementation.
    impl->connectSlot(impl, after.slot.impl(), ss::policy::DirectConnection());
    ADD_FAILURE() << "not refused";
  } catch (const ss::SignalSlotException& e) {
    EXPECT_THAT(e.what(), HasSubstr("An internal error has occured: Attempt to connect destroyed signal."));
  }
  // A refused connection must not be entered on the slot's side either, or the slot would list a
  // signal that never accepted it.
  EXPECT_FALSE(after.slot.impl()->hasUnvisitedSignals());
}

TEST(Signal, AThrowingSlotEndsTheSendAndLeavesTheSignalUsable)
{
  std::vector<std::string> journal;
  IntSignal signal;
  Receiver a(journal, "a");
  Receiver b(journal, "b");
  signal.connect(a.slot, ss::policy::DirectConnection());
  signal.connect(b.slot, ss::policy::DirectConnection());
  // Both slots throw, so the outcome does not depend on which is called first: one entry is
  // recorded and the send ends.
  a.action = b.action = [](int) { throw std::runtime_error("bad"); };
  try {
    signal.send(1);
    ADD_FAILURE() << "not thrown";
  } catch (const ov::debug::detail::PostconditionException& e) {
    // The standard exception's text, "bad", is appended to the fixed sentence.
    EXPECT_THAT(e.what(), HasSubstr("Slots are not allowed to thow exceptionsbad"));
    EXPECT_THAT(e.what(), HasSubstr("doSend"));
    // Located in the signal's body source, where the library's locations point.
    ASSERT_FALSE(e.trace().empty());
    EXPECT_EQ(e.trace().front().function.toStdString(),
              "ov::pattern::signalslot::detail::SignalImplBase::doSend");
    EXPECT_THAT(e.trace().front().file.toStdString(), testing::EndsWith("Signal.cpp"));
  }
  EXPECT_EQ(journal.size(), 1u) << "later slots are not called";

  // Other exceptions pass unchanged; the send state is reset all the same.
  a.action = b.action = [](int) { throw 42; };
  // An int is not derived from std::exception, so there is no text to wrap and it reaches the
  // caller as it is.
  EXPECT_THROW(signal.send(2), int);

  a.action = b.action = nullptr;
  journal.clear();
  // Were the signal still marked as sending, this call would be taken for a nested one and deliver
  // nothing.
  signal.send(3);
  EXPECT_THAT(sorted(journal), ElementsAre("a:3", "b:3"));
}

TEST(Signal, NestedSendOnTheSendingThreadDeliversNothing)
{
  std::vector<std::string> journal;
  IntSignal signal;
  Receiver a(journal, "a");
  signal.connect(a.slot, ss::policy::DirectConnection());
  // Sends again just for the value 1, so a delivered 99 would show as "a:99" in the journal
  // without recursing endlessly.
  a.action = [&](int v) {
    if (v == 1)
      signal.send(99);
  };
  signal.send(1);
  EXPECT_THAT(journal, ElementsAre("a:1"));
}

// Connecting a connected slot again neither replaces its policy nor adds a second delivery: two
// sends give two journal entries and two calls of the first policy.
TEST(Signal, ASecondConnectKeepsTheFirstPolicy)
{
  std::vector<std::string> journal;
  IntSignal signal;
  Receiver a(journal, "a");
  auto firstCalls = std::make_shared<int>(0);
  auto secondCalls = std::make_shared<int>(0);
  signal.connect(a.slot, CountingPolicy(firstCalls));
  signal.connect(a.slot, CountingPolicy(secondCalls));
  // The free function takes the slot first and the signal second, and repeats are ignored through
  // it as well.
  ss::connectSlot(a.slot, signal, ss::policy::DirectConnection());
  signal.send(1);
  signal.send(2);
  EXPECT_THAT(journal, ElementsAre("a:1", "a:2"));
  EXPECT_EQ(*firstCalls, 2);
  EXPECT_EQ(*secondCalls, 0);
}

TEST(Signal, DestroyingASignalRemovesItFromItsSlots)
{
  std::vector<std::string> journal;
  Receiver a(journal, "a");
  auto one = std::make_unique<IntSignal>();
  IntSignal two;
  one->connect(a.slot, ss::policy::DirectConnection());
  two.connect(a.slot, ss::policy::DirectConnection());
  one.reset();
  // Only `two` is left in the slot's list of signals.
  EXPECT_EQ(a.slot.impl()->nextUnvisitedSignal().get(), two.impl().get());
  EXPECT_EQ(a.slot.impl()->nextUnvisitedSignal(), nullptr);
}

TEST(Signal, ADestroyedSlotLeavesEverySignalItWasConnectedTo)
{
  // Created before the signals and the slot so that it is already capturing when they are
  // destroyed.
  posekit::test::DebugOutputCapture capture;
  std::vector<std::string> journal;
  IntSignal one;
  IntSignal two;
  auto a = std::make_unique<Receiver>(journal, "a");
  one.connect(a->slot, ss::policy::DirectConnection());
  two.connect(a->slot, ss::policy::DirectConnection());
  // One destruction has to clear two connections, since the slot is known to both signals.
  a.reset();
  EXPECT_FALSE(one.hasSlots());
  EXPECT_FALSE(two.hasSlots());
  EXPECT_EQ(capture.all(), "") << "no destructor check failed";
}

TEST(Signal, ASignalDestroyedByItsOwnSlotOutlivesTheSend)
{
  posekit::test::DebugOutputCapture capture;
  std::vector<std::string> journal;
  auto signal = std::make_unique<IntSignal>();
  Receiver a(journal, "a");
  Receiver b(journal, "b");
  signal->connect(a.slot, ss::policy::DirectConnection());
  signal->connect(b.slot, ss::policy::DirectConnection());
  // Both slots do the same because either may come first. Resetting an already empty unique_ptr
  // does nothing, so a second call would be harmless.
  a.action = b.action = [&](int) { signal.reset(); };
  // A weak pointer observes the implementation without prolonging its life, which would hide a
  // late or missing release.
  std::weak_ptr<IntSignal::Impl> impl;
  {
    // Refers to the object itself, because the action empties `signal` while send is running.
    IntSignal& s = *signal;
    impl = s.impl();
    s.send(1);
  }
  EXPECT_FALSE(impl.lock()) << "released once the send has ended";
  EXPECT_EQ(capture.all(), "") << "no destructor check failed";
  // The slot has dropped the signal from its list, so nothing in it refers to the released
  // implementation.
  EXPECT_FALSE(a.slot.impl()->hasUnvisitedSignals());
}

TEST(Signal, SendsFromSeveralThreadsReachASlotOneAtATime)
{
  struct Meter
  {
    void onValue(int)
    {
      // fetch_add returns the previous value; anything but 0 means another thread is still inside.
      if (inside.fetch_add(1) != 0)
        overlapped = true;
      // Gives other threads a chance to enter, making an overlap more likely to show.
      std::this_thread::yield();
      ++calls;
      inside.fetch_sub(1);
    }
    std::atomic<int> inside{0};
    // This flag and the call counter are plain variables: they can be updated without a race only
    // because the signal lets one sender in at a time.
    bool overlapped = false;
    int calls = 0;
    IntSlot slot{this, &Meter::onValue};
  } meter;
  IntSignal signal;
  signal.connect(meter.slot, ss::policy::DirectConnection());
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        signal.send(i);
    });
  for (auto& t : senders)
    t.join();
  EXPECT_FALSE(meter.overlapped);
  // Four threads with 500 sends each make 2000 calls. Competing sends wait for their turn, unlike
  // a nested send on the same thread, which is dropped.
  EXPECT_EQ(meter.calls, 2000);
}

TEST(Slot, NeedsAnObjectAndAMemberFunction)
{
  std::vector<std::string> journal;
  Receiver r(journal, "r");
  struct Case
  {
    const char* what;
    std::function<void()> make;
  };
  // The casts give the null pointers a type from which the slot's constructor can be chosen. An
  // expired weak pointer counts as a null object and fails the same precondition.
  const Case cases[] = {
      {"null object", [] { IntSlot s(static_cast<Receiver*>(nullptr), &Receiver::onValue); }},
      {"null function", [&] { IntSlot s(&r, static_cast<void (Receiver::*)(int)>(nullptr)); }},
      {"expired owner", [] { IntSlot s(std::weak_ptr<Receiver>(), &Receiver::onValue); }},
  };
  for (const Case& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << c.what;
    } catch (const ov::debug::detail::PreconditionException& e) {
      EXPECT_THAT(e.what(), HasSubstr("Precondition failed: function_pointer != NULL && obj != NULL"))
          << c.what;
    }
  }
}

// Covers a signature with two parameters, one of them a reference: "frame" and 7 arrive in order
// and are joined to "frame7".
TEST(Signal, ArgumentsReachSlotsByValueCopies)
{
  struct Texts
  {
    void onText(const std::string& s, int n) { seen.push_back(s + std::to_string(n)); }
    std::vector<std::string> seen;
    ss::Slot<void(const std::string&, int)> slot{this, &Texts::onText};
  } texts;
  ss::Signal<void(const std::string&, int)> signal;
  signal.connect(texts.slot, ss::policy::DirectConnection());
  std::string s = "frame";
  signal.send(s, 7);
  EXPECT_THAT(texts.seen, ElementsAre("frame7"));
}

} // namespace signal_test
