// Typed properties: the change frame around the owner's lock and handler,
// refused and forced changes, the undo history, bounds, defaults, state and
// destruction.

#include "Eventually.h"
#include "LogCapture.h"
#include "PropertyTestOwner.h"

#include "posekit/diagnostics/FifoConnection.h"
#include "posekit/diagnostics/Property.h"
#include "posekit/diagnostics/ThreadRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace property_test {

namespace ss = ov::pattern::signalslot;
using PropertyPack::Property;
using PropertyPack::PropertyState;
using testing_support::Journal;
using testing_support::LogCapture;
using testing_support::TestOwner;
using Events = std::vector<std::string>;

template <class T> Pattern::BoundedValue<T> bounded(T lower, T upper, T value)
{
  return Pattern::BoundedValue<T>(Pattern::Bounds<T>(lower, upper), value);
}

/// Writes every signal of a property to the journal.
template <class T> struct Watcher
{
  Watcher(Property<T>& property, std::shared_ptr<Journal> journal)
      : property(property), journal(std::move(journal))
  {
    // Direct connections call the slot in the changing thread, before the change returns, so the
    // journal shows the signals in the order they were sent.
    property.valueChangedSignal().connect(valueSlot, ss::policy::DirectConnection());
    property.boundsChangedSignal().connect(boundsSlot, ss::policy::DirectConnection());
    property.stateChangedSignal().connect(stateSlot, ss::policy::DirectConnection());
    property.destroyedSignal().connect(destroyedSlot, ss::policy::DirectConnection());
  }
  void onValue(T value) { journal->add("value " + Pattern::detail::valueText(value)); }
  void onBounds(Pattern::Bounds<T> bounds) { journal->add("bounds " + bounds.toString()); }
  void onState(PropertyState s)
  {
    // Three places for valid, user flag and read-only: "VU-" is a valid, flagged property that can
    // be written.
    journal->add(std::string("state ") + (s.valid ? "V" : "-") + (s.userFlag ? "U" : "-") +
                 (s.readOnly ? "R" : "-"));
  }
  // Reads the property from inside its own destroyed signal, which works as long as that signal
  // goes out before the value is torn down.
  void onDestroyed() { journal->add("destroyed, value " + property.toString()); }

  Property<T>& property;
  std::shared_ptr<Journal> journal;
  // Slots come after the journal pointer, so they are destroyed before it.
  ss::Slot<void(T)> valueSlot{this, &Watcher::onValue};
  ss::Slot<void(Pattern::Bounds<T>)> boundsSlot{this, &Watcher::onBounds};
  ss::Slot<void(PropertyState)> stateSlot{this, &Watcher::onState};
  ss::Slot<void()> destroyedSlot{this, &Watcher::onDestroyed};
};

struct BoolProperty : ::testing::Test
{
  // The order of these members matters: they are destroyed in reverse, so the property goes before
  // its owner and does not outlive it.
  TestOwner owner{"BoolOwner"};
  Property<bool> active{"Active", bounded(false, true, true), owner.binding()};
  Watcher<bool> watcher{active, owner.journal};
  // Taking the events empties the journal, so each call returns what happened since the last one.
  Events events() { return owner.journal->take(); }
};

TEST_F(BoolProperty, AChangeRunsInsideTheOwnersLockHandlerFirst)
{
  EXPECT_FALSE(active.set(false));
  // The value is applied through a nested frame, so the owner is locked twice.
  EXPECT_EQ(events(),
            (Events{"lock", "lock", "handler (owner locked)", "value 0", "unlock", "unlock"}));
  EXPECT_EQ(owner.lockCount(), 0);
  EXPECT_FALSE(active.value());
  EXPECT_FALSE(static_cast<bool>(active));
  EXPECT_EQ(active.toString(), "0");
  active.set(true);
  EXPECT_EQ(active.toString(), "1");
  EXPECT_TRUE(active.hasValueType(typeid(bool)));
  EXPECT_FALSE(active.hasValueType(typeid(int)));
}

TEST_F(BoolProperty, TheSameValueOnlyLocksAndUnlocks)
{
  // Switched on to show that setting an equal value leaves no entry to undo.
  active.setHistoryEnabled(true);
  EXPECT_TRUE(active.set(true));
  EXPECT_EQ(events(), (Events{"lock", "lock", "unlock", "unlock"}));
  EXPECT_EQ(active.historySize(), 0u);
}

TEST_F(BoolProperty, RefusedUnlessForcedWhenReadOnlyOrInvalid)
{
  struct Case
  {
    const char* what;
    PropertyState state;
  };
  // The flags are valid, user flag and read-only, in that order; either a set read-only flag or a
  // missing valid flag blocks writing.
  const Case cases[] = {{"read-only", {true, false, true}}, {"invalid", {false, false, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second argument keeps the change silent, the third forces it past a read-only or invalid
    // state. Here they give each case the same start.
    active.setValue(true, true, true);
    active.setState(c.state);
    // Drops the events of the setup.
    events();
    EXPECT_FALSE(active.isWritable());
    EXPECT_TRUE(active.set(false)); // refused: the old value is returned
    EXPECT_EQ(events(), (Events{"lock", "lock", "unlock", "unlock"}));
    active.setValue(false, false, true);
    // setValue() locks the owner once; set() does it twice, because it applies the value through a
    // further frame.
    EXPECT_EQ(events(), (Events{"lock", "handler (owner locked)", "value 0", "unlock"}));
    active.setValue(true, true, true); // silent: stored, nothing sent
    EXPECT_EQ(events(), (Events{"lock", "unlock"}));
    active.setState(PropertyState());
  }
}

TEST_F(BoolProperty, ReadingAnInvalidPropertyWarnsAndGivesTheValue)
{
  active.setValid(false);
  LogCapture capture;
  EXPECT_TRUE(active.value());
  EXPECT_EQ(active.toString(), "1");
  // The vector holds the same text twice: value() and toString() each warn once.
  EXPECT_EQ(capture.messages(), (std::vector<std::string>(
                                    2, "WARNING: Active: Property is invalid - do not use value")));
}

TEST_F(BoolProperty, StateChangesAreSentOnlyWhenSomethingDiffers)
{
  active.setUserFlag(true);
  active.setUserFlag(true);
  active.setReadOnly(true);
  active.setState({true, true, true});
  active.setState({false, false, false});
  active.setValid(false);
  // Six calls give six pairs of lock and unlock but three state entries. The second, fourth and
  // sixth call ask for the state already held, so nothing is sent. The owner's handler takes no
  // part in state changes.
  EXPECT_EQ(events(),
            (Events{"lock", "state VU-", "unlock", "lock", "unlock", "lock", "state VUR", "unlock",
                    "lock", "unlock", "lock", "state ---", "unlock", "lock", "unlock"}));
  EXPECT_EQ(active.state(), (PropertyState{false, false, false}));
}

TEST_F(BoolProperty, AFailingHandlerReachesTheCallerAfterBothUnlocks)
{
  owner.throwFromHandler = true;
  EXPECT_THROW(active.set(false), std::runtime_error);
  // "value 0" is missing: the handler runs before the signal, so its exception keeps the signal
  // from being sent although the value is already stored.
  EXPECT_EQ(events(), (Events{"lock", "lock", "handler (owner locked)", "unlock", "unlock"}));
  EXPECT_EQ(owner.lockCount(), 0);
  EXPECT_FALSE(active.value()); // stored before the handler ran
  // The property's own lock is free for another thread.
  auto reader = std::async(std::launch::async, [this] { return active.isWritable(); });
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(reader.get());
}

TEST_F(BoolProperty, DestructionSendsDestroyedFirstWhileTheValueCanBeRead)
{
  auto journal = std::make_shared<Journal>();
  // Has no owner, so there is nothing to lock and no handler to call; the journal shows signals
  // alone.
  auto temporary = std::make_unique<Property<bool>>("Temporary", bounded(false, true, false));
  Watcher<bool> temporaryWatcher(*temporary, journal);
  temporary->set(true);
  temporary.reset();
  EXPECT_EQ(journal->take(), (Events{"value 1", "destroyed, value 1"}));
}

TEST_F(BoolProperty, RandomizeDrawsBothValuesOrTakesEqualEnds)
{
  int trues = 0;
  // With even odds, 64 draws that all agree have a chance of 2 in 2^64, so both values can be
  // expected.
  for (int i = 0; i < 64; ++i) {
    active.randomize();
    trues += active.value() ? 1 : 0;
  }
  EXPECT_GT(trues, 0);
  EXPECT_LT(trues, 64);
  // With equal ends one value is left, so the result no longer depends on chance.
  active.setBounds(Pattern::Bounds<bool>(false, false));
  active.randomize();
  EXPECT_FALSE(active.value());
}

struct IntProperty : ::testing::Test
{
  TestOwner owner{"IntOwner"};
  Property<int> level{"Level", bounded(0, 100, 0), owner.binding()};
  Watcher<int> watcher{level, owner.journal};
  // Leaves out the owner's entries and returns the signals. It empties the whole journal, so tests
  // also call it to discard earlier events.
  Events signals()
  {
    Events sent;
    for (const std::string& e : owner.journal->take())
      if (e.rfind("lock", 0) != 0 && e.rfind("unlock", 0) != 0 && e.rfind("handler", 0) != 0)
        sent.push_back(e);
    return sent;
  }
  std::vector<int> undoAll()
  {
    std::vector<int> values;
    // Ends because undo() takes an entry out and records none; the values come back newest first.
    while (level.historySize() > 0) {
      level.undo();
      values.push_back(level.value());
    }
    return values;
  }
};

TEST_F(IntProperty, HistoryKeepsTheNewestDepthOldValuesAndUndoRecordsNothing)
{
  level.setHistoryEnabled(true);
  for (int v = 1; v <= 25; ++v)
    level.set(v);
  // The 25 changes replace the values 0 to 24. The history holds 20, so 0 to 4 have dropped out
  // and 5 to 24 remain.
  EXPECT_EQ(level.historySize(), 20u);
  EXPECT_EQ(level.historyDepth(), 20u);
  level.undo();
  EXPECT_EQ(level.value(), 24);
  // Undo used up the entry 24 and did not record the 25 it replaced, which leaves 5 to 23.
  EXPECT_EQ(level.historySize(), 19u);
  // Records 24, the value it replaces, so the next undo returns there and not to 23.
  level.set(50); // records again
  EXPECT_EQ(level.historySize(), 20u);
  level.undo();
  EXPECT_EQ(level.value(), 24);
  std::vector<int> expected;
  for (int v = 23; v >= 5; --v)
    expected.push_back(v);
  EXPECT_EQ(undoAll(), expected);
}

TEST_F(IntProperty, UndoWithoutHistoryDoesNothing)
{
  level.set(7);
  level.undo(); // history off
  level.setHistoryEnabled(true);
  level.undo(); // history empty
  EXPECT_EQ(level.value(), 7);
  // One signal, from the set: neither undo changed or announced anything, and the change made
  // while the history was off was not recorded.
  EXPECT_EQ(signals(), (Events{"value 7"}));
}

TEST_F(IntProperty, ASmallerDepthKeepsTheNewestAndSwitchingOffEmpties)
{
  level.setHistoryEnabled(true);
  for (int v = 1; v <= 20; ++v)
    level.set(v);
  // The history held 0 to 19; cutting it to five drops the oldest and leaves 15 to 19.
  level.setHistoryDepth(5);
  EXPECT_EQ(level.historySize(), 5u);
  EXPECT_EQ(undoAll(), (std::vector<int>{19, 18, 17, 16, 15}));
  for (int v = 1; v <= 3; ++v)
    level.set(v);
  // The three entries recorded just before are lost, not kept for the next time the history is
  // switched on.
  level.setHistoryEnabled(false);
  EXPECT_EQ(level.historySize(), 0u);
  level.set(9);
  EXPECT_EQ(level.historySize(), 0u);
  level.setHistoryEnabled(true);
  level.set(10);
  level.clearHistory();
  EXPECT_EQ(level.historySize(), 0u);
}

TEST(PropertyHistory, PopRefusesAnOffInhibitedOrEmptyHistory)
{
  PropertyPack::PropertyHistory<int> history;
  // Stored although the history is off: push() does not look at the flag. This is the one entry
  // that the later successful pop takes out.
  history.push(1);
  auto popMessage = [&] {
    try {
      history.pop();
    } catch (const Debug::Error<PropertyPack::PropertyError>& e) {
      return e.title() + "|" + e.messageText();
    }
    return std::string("popped");
  };
  EXPECT_EQ(popMessage(), "PropertyError|Unable to pop history value"); // off
  history.enabled = true;
  // Blocks pop() by itself, even with the history on and a value waiting.
  history.inhibited = true;
  EXPECT_EQ(popMessage(), "PropertyError|Unable to pop history value");
  history.inhibited = false;
  EXPECT_EQ(popMessage(), "popped");
  EXPECT_EQ(popMessage(), "PropertyError|Unable to pop history value"); // empty
}

TEST_F(IntProperty, NewBoundsAreSentAndTheValueIsNotMoved)
{
  level.set(80);
  signals();
  // The same bounds again send no signal.
  level.setBounds(Pattern::Bounds<int>(0, 100));
  EXPECT_EQ(signals(), Events{});
  level.setBounds(Pattern::Bounds<int>(0, 50));
  EXPECT_EQ(signals(), (Events{"bounds [0,50]"}));
  // Setting bounds does not clamp: 80 stays although it is now above 50. A listener that wants the
  // value inside has to move it, as the next test does.
  EXPECT_EQ(level.value(), 80);
  EXPECT_EQ(level.bounds(), Pattern::Bounds<int>(0, 50));
  // Nor are values outside the bounds refused.
  level.set(-5);
  EXPECT_EQ(level.value(), -5);
}

TEST_F(IntProperty, AValueChangedDuringTheBoundsSignalIsAnnouncedAfterIt)
{
  struct Clamp
  {
    Property<int>& property;
    void onBounds(Pattern::Bounds<int> bounds)
    {
      if (!bounds.contains(property.value()))
        property.set(bounds.upper());
    }
    // Built with the address of this object, so the struct has to stay where it was created while
    // connected.
    ss::Slot<void(Pattern::Bounds<int>)> slot{this, &Clamp::onBounds};
  } clamp{level};
  level.boundsChangedSignal().connect(clamp.slot, ss::policy::DirectConnection());
  level.set(80);
  signals();
  // 80 is outside [0,50], so the slot sets 50 while the bounds signal is still being sent.
  level.setBounds(Pattern::Bounds<int>(0, 50));
  const Events sent = signals();
  EXPECT_EQ(sent.back(), "value 50");
  // The slot's own set announces 50, and setBounds() announces it again once the bounds signal is
  // through. Listeners must therefore accept the same value twice in a row.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "value 50"), 2) << "from the slot, then after";
}

TEST_F(IntProperty, DefaultsAreStoredSilentlyAndAppliedOnRequest)
{
  // The second argument says whether the default is applied at once; with false, neither the value
  // nor the signals change.
  level.setDefaultValue(30, false);
  EXPECT_EQ(level.defaultValue(), 30);
  EXPECT_EQ(level.value(), 0);
  EXPECT_EQ(signals(), Events{});
  level.setDefaultValue(40, true);
  EXPECT_EQ(level.value(), 40);
  level.set(3);
  level.useDefault();
  EXPECT_EQ(level.value(), 40);
  EXPECT_EQ(signals(), (Events{"value 40", "value 3", "value 40"}));
}

TEST_F(IntProperty, RandomizeDrawsInsideTheBoundsOrTakesEqualEnds)
{
  level.setBounds(Pattern::Bounds<int>(-3, 3));
  // Both ends are allowed results. The draws check the limits, not that each value turns up.
  for (int i = 0; i < 200; ++i) {
    level.randomize();
    EXPECT_GE(level.value(), -3);
    EXPECT_LE(level.value(), 3);
  }
  level.setBounds(Pattern::Bounds<int>(7, 7));
  level.randomize();
  EXPECT_EQ(level.value(), 7);
  // The width of this range, 4294967295, does not fit into an int, so the draw cannot compute
  // upper minus lower in that type. Any int is a right answer, which is why no value is checked.
  level.setBounds(
      Pattern::Bounds<int>(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  level.randomize(); // the widest range must not overflow
}

TEST(Bounds, ReversedOrMissingEndsAreRefusedWithTheirText)
{
  auto message = [](auto make) {
    try {
      make();
    } catch (const Debug::Error<Pattern::BoundedValueError>& e) {
      return e.title() + "|" + e.messageText();
    }
    return std::string("accepted");
  };
  EXPECT_EQ(message([] { Pattern::Bounds<float>(2.5f, 1.0f); }),
            "BoundedValueError|Illegal bound values: [2.5,1]");
  EXPECT_EQ(message([] { Pattern::Bounds<bool>(true, false); }),
            "BoundedValueError|Illegal bound values: [1,0]");
  // NaN compares false with everything, so a check for lower > upper alone would let it through.
  // The rest of the message is not compared, as it contains the printed NaN.
  EXPECT_EQ(
      message([] { Pattern::Bounds<float>(std::nanf(""), 1.0f); }).rfind("BoundedValueError|", 0),
      0u);
  // Equal ends are legal; the randomize tests rely on that.
  EXPECT_EQ(message([] { Pattern::Bounds<int>(4, 4); }), "accepted");
  EXPECT_EQ(Pattern::Bounds<bool>(false, true).toString(), "[0,1]");
}

TEST(PropertyConcurrency, FifoConnectedSlotsGetCopiesLaterOnTheFifoThread)
{
  struct Listener
  {
    void onValue(int value)
    {
      // The slot runs on the fifo thread while the test thread asks for the count, so one mutex
      // guards both vectors.
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(value);
      threads.push_back(Thread::ThreadRegistryHolder::instance().currentThreadName());
    }
    std::size_t count()
    {
      std::lock_guard<std::mutex> lock(mutex);
      return values.size();
    }
    std::mutex mutex;
    std::vector<int> values;
    std::vector<std::string> threads;
    ss::Slot<void(int)> slot{this, &Listener::onValue};
  } listener;
  // Declared after the listener, so the property is destroyed first, while the listener's slot
  // still exists.
  Property<int> level("FifoLevel", bounded(0, 10, 0));
  level.valueChangedSignal().connect(listener.slot, Pattern::FifoConnection(0, 100));
  for (int v = 1; v <= 5; ++v)
    level.set(v);
  // set() returns before the slots have run, so the results can be compared only after all five
  // have arrived.
  testing_support::eventually([&] { return listener.count() >= 5; });
  std::lock_guard<std::mutex> lock(listener.mutex);
  // The order of the changes is kept and none are merged, even though the last value was set
  // before the wait began.
  EXPECT_EQ(listener.values, (std::vector<int>{1, 2, 3, 4, 5}));
  for (const std::string& name : listener.threads)
    EXPECT_EQ(name.rfind("FifoConnectionThread", 0), 0u) << name;
}

TEST(PropertyConcurrency, ChangesFromTwoThreadsEachRunInsideTheOwnersLock)
{
  auto journal = std::make_shared<Journal>();
  TestOwner owner("ConcurrentOwner", journal);
  Property<int> counter("Counter", bounded(0, 1000000, 0), owner.binding());
  // The threads write 1 to 500 and 100001 to 100500. No value occurs twice and none equals the
  // starting 0, so each set is a real change and the handler has to run exactly 1000 times.
  auto work = [&](int first) {
    for (int i = 0; i < 500; ++i)
      counter.set(first + i);
  };
  // The async policy demands a thread of its own; the default could run the work later in the
  // caller.
  auto a = std::async(std::launch::async, work, 1);
  auto b = std::async(std::launch::async, work, 100001);
  ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Events events = journal->take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "handler (owner locked)"), 1000);
  EXPECT_EQ(std::count(events.begin(), events.end(), "handler (owner NOT locked)"), 0);
  // Journal order follows the owner's lock: every handler lies between a
  // lock and an unlock of the same thread.
  int depth = 0;
  for (const std::string& e : events) {
    depth += e == "lock" ? 1 : (e == "unlock" ? -1 : 0);
    // Below zero would mean an unlock recorded without its lock.
    ASSERT_GE(depth, 0);
    if (e.rfind("handler", 0) == 0) {
      // Two is the outer frame of set() and the nested one of the same thread. Had the other
      // thread got in between, its lock would raise the depth above two.
      ASSERT_EQ(depth, 2);
    }
  }
}

} // namespace property_test
