// The numbered, named parameter list of a group: registration, proxies,
// reset to defaults, undo and the parameter event.

#include "LogCapture.h"
#include "ParameterTestGroup.h"

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamEvent.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamFloatRange.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamQString.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Thread.h"

#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::TestGroup;

namespace parameter_tree_test {

// Runs the call and turns its outcome into text, so a test can compare title and message in one
// check, joined as "title|message". The handler for ProgramError comes first, so an error matching
// both types would read as not fatal. Exceptions of other types pass through and fail the calling
// test.
std::string fatalMessage(const std::function<void()>& call)
{
  try {
    call();
  } catch (const Debug::ProgramError&) {
    return "<not fatal>";
  } catch (const Debug::FatalProgramError& e) {
    return e.title() + "|" + e.messageText();
  }
  return "<nothing thrown>";
}

TEST(ParameterTreeTest, DuplicateNamesAreNumberedWithAWarning)
{
  TestGroup group;
  Property::ParamInt first(1, 0, 9, "Gain");
  Property::ParamInt second(2, 0, 9, "Gain");
  Property::ParamInt third(3, 0, 9, "Gain");
  LogCapture log;

  // The first Gain keeps its name; each later one gets the number of earlier registrations under
  // that name, hence Gain1 and then Gain2. The third passes false as the second argument and is
  // numbered and warned about just the same.
  group.addParameter(&first, true);
  group.addParameter(&second, true);
  group.addParameter(&third, false);

  // An assertion rather than an expectation, because the indexed lookups below throw for a
  // position beyond the list.
  ASSERT_EQ(group.parameterCount(), 3);
  EXPECT_EQ(group.parameter(1), &second);
  EXPECT_EQ(group.parameterName(0), "Gain");
  EXPECT_EQ(group.parameterName(1), "Gain1");
  EXPECT_EQ(group.parameterName(2), "Gain2");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "WARNING: Parameter Gain already exists in this parent. Registering as Gain1",
                "WARNING: Parameter Gain already exists in this parent. Registering as Gain2"}));
  EXPECT_EQ(second.parent(), &group);
}

TEST(ParameterTreeTest, DuplicateOfAGivenNameIsNumberedAfterTheParametersOwnName)
{
  // The key is the given name, but a duplicate is registered under the
  // parameter's own name and the key's count.
  TestGroup group;
  Property::ParamInt first(1, 0, 9, "Gain");
  Property::ParamInt second(2, 0, 9, "Exposure");
  LogCapture log;

  group.registerParameter(&first, "Camera");
  // One Camera is already counted, so this one becomes Exposure plus 1, although nothing else in
  // the list is called Exposure. The warning names the key that clashed, not the parameter's own
  // name.
  group.registerParameter(&second, "Camera");

  ASSERT_EQ(group.parameterCount(), 2);
  EXPECT_EQ(group.parameterName(0), "Camera");
  EXPECT_EQ(group.parameterName(1), "Exposure1");
  EXPECT_EQ(group.parameter(1), &second);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "WARNING: Parameter Camera already exists in this parent. Registering as Exposure1"});
}

TEST(ParameterTreeTest, PositionsOutsideTheListAreFatal)
{
  TestGroup group;
  Property::ParamBool a(false, "A");
  Property::ParamBool b(false, "B");
  group.addParameter(&a, true);
  group.addParameter(&b, true);

  EXPECT_EQ(group.parameter(1), &b);
  // With two parameters the legal positions are 0 and 1, so -1 and 2 are the nearest illegal ones
  // on either side.
  for (int n : {-1, 2}) {
    EXPECT_EQ(fatalMessage([&] { group.parameter(n); }), "Fatal Error|Illegal value for param_num");
    EXPECT_EQ(fatalMessage([&] { group.parameterName(n); }),
              "Fatal Error|Illegal value for param_num");
  }
}

TEST(ParameterTreeTest, ProxiesStayWithTheirOwnParent)
{
  TestGroup owner;
  TestGroup panel;
  Property::ParamInt exposure(5, 0, 100, "Exposure");
  Property::ParamInt local(1, 0, 9, "Local");
  owner.addParameter(&exposure, true);
  panel.addParameter(&local, true);

  // A parameter that belongs to the panel itself is refused both as a proxy to add and as one to
  // remove. Both calls throw before the list changes, which the count of 1 below confirms.
  EXPECT_EQ(fatalMessage([&] { panel.addProxyParameter(&local, "Again"); }),
            "Fatal Error|Parameter's parent is this object, cannot add as proxy: Local");
  EXPECT_EQ(fatalMessage([&] { panel.removeProxyParameter(&local, ""); }),
            "Fatal Error|Parameter's parent is this object, cannot remove as proxy: Local");
  EXPECT_EQ(panel.parameterCount(), 1);

  panel.addProxyParameter(&exposure, "Camera exposure");
  ASSERT_EQ(panel.parameterCount(), 2);
  EXPECT_EQ(panel.parameterName(1), "Camera exposure");
  EXPECT_EQ(exposure.parent(), &owner);

  // A proxy entry does not make the panel a listener: the change is reported to the parameter's
  // parent alone, under its own name and not the proxy name.
  exposure.set(7);
  EXPECT_EQ(owner.notified, std::vector<std::string>{"Exposure"});
  EXPECT_TRUE(panel.notified.empty());

  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("panel.cfg"));
  // Saving the panel writes Local only. The proxied exposure is listed there but leaves no entry
  // in the file.
  panel.save(file, false);
  EXPECT_EQ(readFile(file), "Parameter:\"Local\"\nValue:1\n");

  panel.removeProxyParameter(&exposure, "Camera exposure");
  EXPECT_EQ(panel.parameterCount(), 1);
}

TEST(ParameterTreeTest, UnregisteringRemovesTheFirstOccurrence)
{
  TestGroup group;
  Property::ParamBool a(false, "A");
  Property::ParamBool b(false, "B");
  group.addParameter(&a, true);
  group.addParameter(&b, true);
  LogCapture log;

  // The pointer is a listed parameter but the name is not, and the name decides: nothing is
  // removed, and the mismatch gives a warning rather than an exception.
  group.unregisterParameter(&a, "Nope");
  EXPECT_EQ(group.parameterCount(), 2);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "WARNING: Parameter Nope does not exists in this parent. Can't unregister Nope"});

  group.unregisterParameter(&a, "");
  // Removing A moves B down from position 1 to 0, so positions must not be kept across an
  // unregistration.
  ASSERT_EQ(group.parameterCount(), 1);
  EXPECT_EQ(group.parameter(0), &b);
  EXPECT_EQ(group.parameterName(0), "B");

  // The name is free again.
  group.registerParameter(&a, "");
  EXPECT_EQ(group.parameterName(1), "A");

  // Clearing empties the list without detaching the parameters: each keeps its parent pointer, as
  // the check on a shows.
  group.clearParameters();
  EXPECT_EQ(group.parameterCount(), 0);
  EXPECT_EQ(a.parent(), &group);
}

TEST(ParameterTreeTest, UseDefaultsResetsValueKindsButNotRangesOrQtStrings)
{
  TestGroup group;
  Property::ParamBool on(true, "On");
  Property::ParamInt count(15, 0, 10, "Count"); // default beyond the bounds
  Property::ParamFloat gain(0.5f, 0.0f, 1.0f, "Gain");
  Property::ParamString name("cam0", "Name");
  Property::ParamEnum mode(1, {{"A", 1}, {"B", 2}}, "Mode");
  Property::ParamQString title(QStringLiteral("first"), "Title");
  Property::ParamFloatRange depth(0.8f, {0.4f, 1.5f}, {0.01f, 10.0f}, "Depth", "Min", "Max");
  // The list type is spelled out because the pointers have different types, from which a bare
  // braced list could not deduce a common one.
  for (Property::ParameterBase* p : std::initializer_list<Property::ParameterBase*>{
           &on, &count, &gain, &name, &mode, &title, &depth})
    group.addParameter(p, true);

  // Each value is moved off its default, so a parameter that the reset passes over can be told
  // from one it restores.
  on.set(false);
  count.set(3);
  gain.set(0.75f);
  name.set(std::string("other"));
  mode.set(2);
  title.set(QStringLiteral("second"));
  depth.value().set(1.0f);

  group.useDefaults();

  EXPECT_TRUE(on.value());
  EXPECT_EQ(count.value(), 10); // clamped, and the clamped value became the default
  EXPECT_EQ(count.defaultValue(), 10);
  EXPECT_FLOAT_EQ(gain.value(), 0.5f);
  EXPECT_EQ(name.value(), "cam0");
  EXPECT_EQ(mode.value(), 1);
  EXPECT_EQ(title.value(), QStringLiteral("second"));
  EXPECT_FLOAT_EQ(depth.value().value(), 1.0f);
}

TEST(ParameterTreeTest, UseDefaultsClearsTheInvalidMark)
{
  TestGroup group;
  QTemporaryDir dir;
  // The failed load serves only to set the invalid mark. The assertion after it matters, since
  // without the mark the final check would hold even if the reset did nothing.
  EXPECT_ANY_THROW(group.load(dir.filePath(QStringLiteral("missing.cfg")), false));
  ASSERT_TRUE(group.isInvalid());

  group.useDefaults();

  EXPECT_FALSE(group.isInvalid());
}

// A component whose parameter set follows its state rebuilds its list from its
// change handler. Reset and undo go on over the parameters listed when they
// were called: every one of them once, none twice, whatever the new list.
class RebuildingGroup : public TestGroup
{
public:
  RebuildingGroup() : a(1, 0, 9, "A"), b(2, 0, 9, "B"), c(3, 0, 9, "C")
  {
    for (Property::ParamInt* p : {&a, &b, &c})
      addParameter(p, false);
  }

  // Records the change first, then rebuilds the list in reverse, and only for a, the first
  // parameter walked. A walk by position over the live list would then see c, b, a: position 1
  // gives b, position 2 gives a again, and c is never reached.
  void notifyParameterChanged(Property::ParameterBase* parameter) override
  {
    TestGroup::notifyParameterChanged(parameter);
    if (rebuild && parameter == &a) {
      clearParameters();
      for (Property::ParamInt* p : {&c, &b, &a})
        registerParameter(p, "");
    }
  }

  // Reads the members in fixed order, so the result does not depend on how the list was rebuilt.
  std::vector<int> values() const { return {a.value(), b.value(), c.value()}; }

  Property::ParamInt a, b, c;
  bool rebuild = false;
};

TEST(ParameterTreeTest, ChangeHandlerMayRebuildTheListDuringResetAndUndo)
{
  {
    RebuildingGroup group;
    group.a.set(7);
    group.b.set(7);
    group.c.set(7);
    // Drops the notifications from the setup, so that the comparison below counts only those sent
    // by the reset.
    group.notified.clear();
    group.rebuild = true;

    group.useDefaults();

    EXPECT_EQ(group.values(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(group.notified, (std::vector<std::string>{"A", "B", "C"}));
    ASSERT_EQ(group.parameterCount(), 3);
    // Finding c in front proves that the rebuild really took place during the walk.
    EXPECT_EQ(group.parameter(0), &group.c);
  }
  {
    RebuildingGroup group;
    for (Property::ParamInt* p : {&group.a, &group.b, &group.c}) {
      p->setHistoryRecording(true);
      p->set(4);
      p->set(5);
    }
    // Each history holds 4 and 5. This call uses up the 5, which is already the current value, so
    // that the undo under test makes a visible change to 4.
    group.undoAll(); // re-applies the newest records
    group.notified.clear();
    group.rebuild = true;

    group.undoAll();

    EXPECT_EQ(group.values(), (std::vector<int>{4, 4, 4}));
    EXPECT_EQ(group.notified, (std::vector<std::string>{"A", "B", "C"}));
  }
}

// Another parent's parameter changes under that parent's lock alone; the walk
// itself must hold the lock of the parent whose list it walks.
TEST(ParameterTreeTest, ResetAndUndoHoldTheParentsLock)
{
  struct Owner : TestGroup
  {
    void notifyParameterChanged(Property::ParameterBase* parameter) override
    {
      TestGroup::notifyParameterChanged(parameter);
      // Samples the panel's lock level while the panel's walk is changing the parameter: 1 means
      // the walk holds the lock once, 0 that it does not. The panel pointer must be set before a
      // parameter of this owner changes.
      panelLockLevels.push_back(panel->mutex().count());
    }
    TestGroup* panel = nullptr;
    std::vector<int> panelLockLevels;
  };
  TestGroup panel;
  Owner owner;
  owner.panel = &panel;
  Property::ParamInt exposure(5, 0, 100, "Exposure");
  owner.addParameter(&exposure, false);
  panel.addProxyParameter(&exposure, "");
  exposure.setHistoryRecording(true);
  exposure.set(7);
  owner.panelLockLevels.clear();

  panel.useDefaults();
  // Copied at once, because the sets that follow run the same handler outside the walk and would
  // add their own samples.
  const std::vector<int> duringReset = owner.panelLockLevels;
  exposure.set(8);
  exposure.set(9);
  exposure.undo(); // leaves 8 as the next record
  owner.panelLockLevels.clear();
  panel.undoAll();

  EXPECT_EQ(duringReset, std::vector<int>{1});
  EXPECT_EQ(owner.panelLockLevels, std::vector<int>{1});
  EXPECT_EQ(exposure.value(), 8);
  EXPECT_EQ(panel.mutex().count(), 0);
}

TEST(ParameterTreeTest, AGroupThatSharesItsLockGuardsItsParametersWithIt)
{
  struct SharingGroup : TestGroup
  {
    SharingGroup() { shareLockWithParameters(); }
  };
  TestGroup separate;
  SharingGroup sharing;
  Property::ParamInt own(1, 0, 10, "Own");
  Property::ParamBool flag(false, "Flag");
  Property::ParamString text("a", "Text");
  separate.addParameter(&own, false);
  sharing.addParameter(&flag, false);
  sharing.addParameter(&text, false);
  // The copy is made after flag joined the sharing group, and it takes over that group's lock. The
  // cast further down is needed only to call mutex() on a const object.
  const Property::ParamBool copy(flag);
  EXPECT_FALSE(separate.sharesLockWithParameters());
  EXPECT_NE(&own.mutex(), &separate.mutex());
  EXPECT_EQ(&flag.mutex(), &sharing.mutex());
  EXPECT_EQ(&text.mutex(), &sharing.mutex());
  EXPECT_EQ(&const_cast<Property::ParamBool&>(copy).mutex(), &sharing.mutex());

  flag.set(true);
  EXPECT_EQ(sharing.notified, std::vector<std::string>{"Flag"});
  EXPECT_EQ(sharing.mutex().count(), 0);

  // A reader on another thread waits for the group's lock.
  std::atomic<bool> read{false};
  // Declared outside the block so that it can be joined after the lock is released. Joining while
  // the lock is held would deadlock, as the reader waits for that same lock.
  std::thread reader;
  {
    const ov::thread::Lock lock(sharing.mutex());
    reader = std::thread([&] {
      (void)text.value();
      read = true;
    });
    // Gives the reader time to reach the lock. A slow start cannot fail the check, because the
    // flag stays false until value() has returned.
    ov::thread::msleep(50);
    EXPECT_FALSE(read);
  }
  reader.join();
  EXPECT_TRUE(read);
}

TEST(ParameterTreeTest, UndoAllStopsAtTheFirstEmptyHistory)
{
  TestGroup group;
  Property::ParamInt before(0, 0, 100, "Before");
  Property::ParamInt empty(0, 0, 100, "Empty");
  Property::ParamInt after(0, 0, 100, "After");
  for (Property::ParamInt* p : {&before, &empty, &after}) {
    group.addParameter(p, true);
    p->setHistoryRecording(true);
  }
  before.set(10);
  before.set(20);
  after.set(30);
  after.set(40);
  // The histories now hold 10 for before, nothing for empty and 30 for after.
  before.undo(); // re-applies 20 and drops it
  after.undo();

  // The walk sets before to 10, throws at empty and never reaches after, which stays at 40. What
  // was undone ahead of the error is not rolled back.
  EXPECT_THROW(group.undoAll(), Property::ParameterError);

  EXPECT_EQ(before.value(), 10);
  EXPECT_EQ(empty.value(), 0);
  EXPECT_EQ(after.value(), 40);
  after.undo();
  EXPECT_EQ(after.value(), 30) << "the later parameter's history is untouched";
}

TEST(ParameterTreeTest, UndoAllUndoesRecordingParametersOnly)
{
  TestGroup group;
  Property::ParamInt recorded(0, 0, 100, "Recorded");
  Property::ParamBool plain(false, "Plain");
  group.addParameter(&recorded, true);
  group.addParameter(&plain, true);

  // Nothing records: nothing happens.
  plain.set(true);
  // A parameter that does not record is skipped, whereas one that records but has no history left
  // raises an error, as the end of this test shows.
  EXPECT_NO_THROW(group.undoAll());
  EXPECT_TRUE(plain.value());

  recorded.setHistoryRecording(true);
  recorded.set(10);
  recorded.set(20);
  group.undoAll(); // re-applies the newest record, 20
  EXPECT_EQ(recorded.value(), 20);
  group.undoAll();
  EXPECT_EQ(recorded.value(), 10);
  EXPECT_TRUE(plain.value());

  // Written out instead of using EXPECT_THROW because the message is checked too. Both records, 20
  // and 10, are used up by now, and the failed undo leaves the value at 10.
  try {
    group.undoAll();
    ADD_FAILURE() << "no error for an empty history";
  } catch (const Property::ParameterError& e) {
    EXPECT_STREQ(e.what(), "Parameter::undo() - Unable to undo, no history");
  }
  EXPECT_EQ(recorded.value(), 10);
}

TEST(ParameterTreeTest, ParamEventCarriesKindAndParameter)
{
  Property::ParamBool on(false, "On");
  const Property::ParamEvent value(Property::ParamEvent::ValueChanged, &on);
  const Property::ParamEvent state(Property::ParamEvent::StateChanged, &on);

  // Both events are built from the same parameter and differ in kind alone. The numbers are pinned
  // here, so renumbering the type or the kinds breaks this test.
  EXPECT_EQ(static_cast<int>(value.type()), 2001);
  EXPECT_EQ(value.kind(), 0);
  EXPECT_EQ(state.kind(), 1);
  EXPECT_EQ(state.parameter(), &on);
}

} // namespace parameter_tree_test
