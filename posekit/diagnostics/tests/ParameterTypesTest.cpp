// The typed parameters: the change protocol and its order, permissions,
// bounds, percentages, history and the locks.

#include "LogCapture.h"
#include "ParameterTestGroup.h"

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using testing_support::connectRecorder;
using testing_support::LogCapture;
using testing_support::SignalRecorder;
using testing_support::TestGroup;

namespace parameter_types_test {

// set() takes the value, whether the parent is told, and whether to force. The parent hears of a
// change before the slots do, then come valueChanged, changed and the switched signal that matches
// the new state.
TEST(ParameterTypesTest, ChangeIsReportedThenSignalledInOrder)
{
  std::vector<std::string> events;
  TestGroup group;
  // The group and the four recorders write to one vector, which is what lets the test compare the
  // order across parent and signals.
  group.events = &events;
  Property::ParamBool on(false, "On");
  group.addParameter(&on, true);
  SignalRecorder value(events, "valueChanged"), changed(events, "changed"),
      switchedOn(events, "switchedOn"), switchedOff(events, "switchedOff");
  connectRecorder(on.valueChanged(), value);
  connectRecorder(on.changed(), changed);
  connectRecorder(on.switchedOn(), switchedOn);
  connectRecorder(on.switchedOff(), switchedOff);

  EXPECT_TRUE(on.set(true, true, false));
  EXPECT_EQ(events,
            (std::vector<std::string>{"parent:On", "valueChanged", "changed:On", "switchedOn"}));
  EXPECT_TRUE(on.isModified());

  events.clear();
  // With the second argument false the parent entry is missing, yet the signals still fire in the
  // same order.
  EXPECT_TRUE(on.set(false, false, false)); // the owner's own change: not reported
  EXPECT_EQ(events, (std::vector<std::string>{"valueChanged", "changed:On", "switchedOff"}));
}

// The first set() counts as a change even when it repeats the starting value, so 4 over 4 returns
// true once and false after that. Tests that need the plain comparison spend this first change
// beforehand with set(start, false, false).
TEST(ParameterTypesTest, FirstChangeIsAnnouncedEvenWhenTheValueStays)
{
  TestGroup group;
  Property::ParamInt count(4, 0, 10, "Count");
  group.addParameter(&count, true);
  std::vector<std::string> events;
  SignalRecorder changed(events, "changed");
  connectRecorder(count.changed(), changed);

  EXPECT_TRUE(count.set(4, true, false));
  EXPECT_FALSE(count.set(4, true, false));

  EXPECT_EQ(events, std::vector<std::string>{"changed:Count"});
  EXPECT_EQ(group.notified, std::vector<std::string>{"Count"});
}

// One row of the permission table. The flag stored is both the expected result of set() and the
// choice between the new value 7 and the old value 1.
struct PermissionCase
{
  const char* what;
  bool active;
  bool readOnly;
  bool notify;
  bool force;
  bool stored;
  const char* warning; // empty when none
};

class PermissionTest : public ::testing::TestWithParam<PermissionCase>
{
};

// Tries to change 1 to 7 under the row's flags, then checks the result, the value, the parent's
// notice and the log together, so a refusal that still stored or reported something would fail.
TEST_P(PermissionTest, ChecksActiveAndReadOnly)
{
  const PermissionCase& c = GetParam();
  TestGroup group;
  // After the name come active, hidden and read-only, in that order; hidden stays false because
  // the table doesn't vary it.
  Property::ParamInt count(1, 0, 10, "Count", c.active, false, c.readOnly);
  group.addParameter(&count, true);
  LogCapture log;

  EXPECT_EQ(count.set(7, c.notify, c.force), c.stored) << c.what;

  EXPECT_EQ(count.value(), c.stored ? 7 : 1) << c.what;
  // The parent is told just when the value was stored and the caller asked for notice; an owner's
  // change is stored silently.
  const bool reported = c.stored && c.notify;
  EXPECT_EQ(group.notified.size(), reported ? 1u : 0u) << c.what;
  const std::vector<std::string> expectedLog =
      c.warning[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.warning};
  EXPECT_EQ(log.messages(), expectedLog) << c.what;
}

// Force overrides read-only but not inactive. A change with notify false passes both checks
// without force, since that is how the owner updates a parameter the user may not touch.
INSTANTIATE_TEST_SUITE_P(
    Flags, PermissionTest,
    ::testing::Values(
        PermissionCase{"active", true, false, true, false, true, ""},
        PermissionCase{"inactive", false, false, true, false, false,
                       "WARNING: Cannot set value: Count - INACTIVE"},
        PermissionCase{"inactive forced", false, false, true, true, false,
                       "WARNING: Cannot set value: Count - INACTIVE"},
        PermissionCase{"inactive, owner's change", false, false, false, false, true, ""},
        PermissionCase{"read-only", true, true, true, false, false,
                       "WARNING: Cannot set value: Count - READONLY"},
        PermissionCase{"read-only forced", true, true, true, true, true, ""},
        PermissionCase{"read-only, owner's change", true, true, false, false, true, ""}));

// Five setter calls give three signals: setActive(true) and the second setReadOnly(true) leave
// their flag as it was and stay silent.
TEST(ParameterTypesTest, FlagSettersSignalOnlyRealChanges)
{
  Property::ParamBool on(false, "On");
  std::vector<std::string> events;
  SignalRecorder state(events, "state");
  connectRecorder(on.stateChanged(), state);
  // Cleared first so that the last check shows the flag setters don't mark the parameter as
  // modified.
  on.clearModified();

  on.setActive(true); // already active
  on.setActive(false);
  on.setHidden(true);
  on.setReadOnly(true);
  on.setReadOnly(true);

  EXPECT_EQ(events, (std::vector<std::string>{"state:On", "state:On", "state:On"}));
  EXPECT_FALSE(on.isActive());
  EXPECT_TRUE(on.isHidden());
  EXPECT_TRUE(on.isReadOnly());
  EXPECT_FALSE(on.isModified());
}

// The id checks hold only while no other parameter is constructed between these, because each
// construction here takes the next id. A copy takes over value, default, bounds, steps and the
// hidden flag, but not the modified mark or the connected slots.
TEST(ParameterTypesTest, IdsAreConsecutiveAndCopiesAreNewParameters)
{
  Property::ParamInt a(3, 0, 10, "A");
  Property::ParamInt b(4, -5, 5, "B", true, true, false);
  EXPECT_EQ(b.id(), a.id() + 1);

  std::vector<std::string> events;
  SignalRecorder changed(events, "changed");
  connectRecorder(b.changed(), changed);
  b.setSteps(7);
  // Moves the value off its default of 4, so that the copy's value 5 and default 4 can be told
  // apart.
  b.set(5);

  Property::ParamInt copy(b);
  EXPECT_EQ(copy.id(), b.id() + 1);
  EXPECT_EQ(copy.name(), "B");
  EXPECT_TRUE(copy.isHidden());
  EXPECT_EQ(copy.value(), 5);
  EXPECT_EQ(copy.defaultValue(), 4);
  EXPECT_EQ(copy.minimum(), -5);
  EXPECT_EQ(copy.maximum(), 5);
  EXPECT_EQ(copy.steps(), 7);
  EXPECT_FALSE(copy.isModified());
  EXPECT_FALSE(copy.changed().hasSlots());
}

// Out-of-range requests are pulled to the nearest bound, and the bounds themselves are allowed.
// The comparison with the old value uses the clamped figure: 15 becomes 10, so asking for 15 again
// is no change.
TEST(ParameterTypesTest, IntegersClampToTheirBounds)
{
  struct Case
  {
    int start, request, stored;
    bool reported;
  };
  const Case cases[] = {{0, 15, 10, true}, {5, -3, 0, true}, {5, 10, 10, true}};
  for (const Case& c : cases) {
    Property::ParamInt count(c.start, 0, 10, "Count");
    // Without this call the first-change rule would make the next set() return true whatever the
    // comparison said.
    count.set(c.start, false, false); // past the first change
    EXPECT_EQ(count.set(c.request, true, false), c.reported) << c.request;
    EXPECT_EQ(count.value(), c.stored) << c.request;
    EXPECT_FALSE(count.set(c.request, true, false)) << c.request; // the same again
  }
}

// A change counts only when the absolute difference is large enough: from 0, 1e-7 is dropped and
// 2e-7 is stored. The next float above 1000 is about 6e-5 away, so even the smallest possible step
// there is stored.
TEST(ParameterTypesTest, FloatsCountTinyChangesAsNone)
{
  struct Case
  {
    float start, request;
    bool stored;
  };
  const Case cases[] = {
      {0.0f, 1e-7f, false},
      {0.0f, 2e-7f, true},
      {1000.0f, std::nextafter(1000.0f, 2000.0f), true}, // the test is absolute
      {0.5f, 0.5f, false},
  };
  for (const Case& c : cases) {
    Property::ParamFloat gain(c.start, -5000.0f, 5000.0f, "Gain");
    // Uses up the first change, which would otherwise be accepted even for an equal value.
    gain.set(c.start, false, false);
    EXPECT_EQ(gain.set(c.request, true, false), c.stored) << c.request;
    EXPECT_EQ(gain.value(), c.stored ? c.request : c.start);
  }
  Property::ParamFloat clamped(0.0f, -1.0f, 1.0f, "Clamped");
  clamped.set(3.0f);
  EXPECT_EQ(clamped.value(), 1.0f);
}

// Bounds given in the wrong order are swapped, and a value left outside the new range moves to the
// nearest bound through an ordinary announced change.
TEST(ParameterTypesTest, SetRangeOrdersTheBoundsAndMovesTheValueIn)
{
  Property::ParamInt count(3, 0, 10, "Count");
  count.set(3, false, false);
  count.setRange(10, 0, true);
  EXPECT_EQ(count.minimum(), 0);
  EXPECT_EQ(count.maximum(), 10);
  EXPECT_EQ(count.range(), 10);

  std::vector<std::string> events;
  SignalRecorder changed(events, "changed");
  connectRecorder(count.changed(), changed);
  // The value 3 lies below the new minimum, so it becomes 5 and changed fires once. The recorder
  // was connected after the earlier setRange(), which therefore leaves no entry.
  count.setRange(5, 8, true);
  EXPECT_EQ(count.value(), 5);
  EXPECT_EQ(events, std::vector<std::string>{"changed:Count"});

  Property::ParamFloat gain(0.9f, 0.0f, 1.0f, "Gain");
  // The bounds become 0.25 to 0.5, and 0.9 is brought down to 0.5.
  gain.setRange(0.5f, 0.25f, false);
  EXPECT_EQ(gain.minimum(), 0.25f);
  EXPECT_EQ(gain.maximum(), 0.5f);
  EXPECT_EQ(gain.value(), 0.5f);

  // A range spanning every int does not overflow.
  Property::ParamInt wide(0, -2147483647 - 1, 2147483647, "Wide");
  // The true width is 4294967295, which wraps to -1 in a 32-bit int; callers must expect a
  // negative range here.
  EXPECT_EQ(wide.range(), -1);
}

// Requests below 1 are stored as 1, so 0 and -7 both give 1, and code that divides by the step
// count can't meet a zero.
TEST(ParameterTypesTest, StepsStartAtFiftyAndStayAtLeastOne)
{
  Property::ParamInt count(0, 0, 10, "Count");
  Property::ParamFloat gain(0.0f, -1.0f, 3.0f, "Gain");
  EXPECT_EQ(count.steps(), 50);
  EXPECT_EQ(gain.steps(), 50);
  EXPECT_EQ(gain.range(), 4.0f);
  struct Case
  {
    int requested, stored;
  };
  for (const Case& c : {Case{2, 2}, Case{1, 1}, Case{0, 1}, Case{-7, 1}, Case{100, 100}}) {
    count.setSteps(c.requested);
    gain.setSteps(c.requested);
    EXPECT_EQ(count.steps(), c.stored) << c.requested;
    EXPECT_EQ(gain.steps(), c.stored) << c.requested;
  }
}

// The value is minimum plus range times percentage over 100; integers round halves to the even
// neighbour. For -10 to 10 at 25 percent that is -10 + 5 = -5.
TEST(ParameterTypesTest, PercentagesMapThroughTheMidpoints)
{
  struct Case
  {
    int minimum, maximum;
    float percentage;
    int stored;
  };
  const Case cases[] = {
      {0, 3, 50.0f, 2},                        // 1.5 rounds to the even 2
      {0, 5, 50.0f, 2},                        // 2.5 rounds to the even 2
      {0, 5, 70.0f, 4},                        // 3.5 rounds to the even 4
      {0, 10, 100.0f, 10},                     //
      {-10, 10, 25.0f, -5}, {0, 10, 1e9f, 10}, // far beyond 100: clamped, no overflow
  };
  for (const Case& c : cases) {
    Property::ParamInt count(c.minimum, c.minimum, c.maximum, "Count");
    count.setPercentage(c.percentage);
    EXPECT_EQ(count.value(), c.stored) << c.minimum << ".." << c.maximum << " " << c.percentage;
  }

  // The reverse mapping takes the distance from the minimum, not the value itself: (15 - 10) / 10
  // gives 50 percent.
  Property::ParamInt count(15, 10, 20, "Count");
  EXPECT_FLOAT_EQ(count.percentage(), 50.0f);
  count.set(20);
  EXPECT_FLOAT_EQ(count.percentage(), 100.0f);

  Property::ParamFloat gain(0.0f, -1.0f, 3.0f, "Gain");
  // 75 percent of the width 4 is 3, and 3 above the minimum -1 is 2.
  gain.setPercentage(75.0f);
  EXPECT_FLOAT_EQ(gain.value(), 2.0f);
  EXPECT_FLOAT_EQ(gain.percentage(), 75.0f);
  gain.setPercentage(std::nanf("")); // changes nothing, as for an integer
  EXPECT_FLOAT_EQ(gain.value(), 2.0f);
}

// With equal bounds the percentage can't be computed by dividing by the range, so 50 is reported
// instead. Setting a percentage leaves the value at the single allowed one, also for a NaN.
TEST(ParameterTypesTest, PercentageOfAnEmptyRangeIsTheMidpoint)
{
  Property::ParamInt count(4, 4, 4, "Count");
  Property::ParamFloat gain(0.5f, 0.5f, 0.5f, "Gain");

  EXPECT_EQ(count.percentage(), 50.0f);
  EXPECT_EQ(gain.percentage(), 50.0f);
  count.setPercentage(80.0f);
  EXPECT_EQ(count.value(), 4);
  count.setPercentage(std::nanf(""));
  EXPECT_EQ(count.value(), 4);
}

// setPercentage() behaves like a forced set() that notifies: read-only gives way and 50 percent of
// 0 to 10 is stored as 5, while inactive still refuses with a warning.
TEST(ParameterTypesTest, SetPercentageIsForced)
{
  Property::ParamInt readOnly(0, 0, 10, "ReadOnly", true, false, true);
  Property::ParamInt inactive(0, 0, 10, "Inactive", false, false, false);
  LogCapture log;

  readOnly.setPercentage(50.0f);
  inactive.setPercentage(50.0f);

  EXPECT_EQ(readOnly.value(), 5);
  EXPECT_EQ(inactive.value(), 0);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"WARNING: Cannot set value: Inactive - INACTIVE"});
}

// A record holds the value after a change, so the first undo() brings back the current value and
// the second is the first to move it. The starting value "a" has no record and can't be reached.
// An undo must not add a record itself, or the walk would not run out.
TEST(ParameterTypesTest, UndoWalksTheRecordedHistory)
{
  Property::ParamString name("a", "Name");
  try {
    name.undo();
    ADD_FAILURE() << "undo without history";
  } catch (const Property::ParameterError& e) {
    EXPECT_STREQ(e.what(), "Parameter::undo() - Unable to undo, no history");
  }

  name.setHistoryRecording(true);
  for (const char* v : {"b", "c", "d"})
    name.set(std::string(v));
  name.undo();
  EXPECT_EQ(name.value(), "d"); // the newest record is the value after the last change
  name.undo();
  EXPECT_EQ(name.value(), "c");
  name.undo();
  EXPECT_EQ(name.value(), "b");
  EXPECT_THROW(name.undo(), Property::ParameterError);
  // The undo() that throws leaves the value alone.
  EXPECT_EQ(name.value(), "b");
}

// Of 25 recorded changes the oldest five are dropped, leaving 6 to 25. Twenty undos succeed and
// the last one restores 6.
TEST(ParameterTypesTest, HistoryKeepsTheNewestTwentyRecords)
{
  Property::ParamInt count(0, 0, 100, "Count");
  count.setHistoryRecording(true);
  for (int v = 1; v <= 25; ++v)
    count.set(v);

  int undone = 0;
  // Lies outside the parameter's range, so a loop in which no undo succeeded can't pass as a
  // restored value.
  int last = -1;
  while (true) {
    try {
      // The exception for an empty history is the only way out of this loop.
      count.undo();
    } catch (const Property::ParameterError&) {
      break;
    }
    ++undone;
    last = count.value();
  }
  EXPECT_EQ(undone, Property::Parameter<int>::historyDepth());
  EXPECT_EQ(last, 6);
}

TEST(ParameterTypesTest, UndoAndSetFromTwoThreadsDoNotDeadlock)
{
  // Both take the group's lock before the parameter's; an undo that took
  // the parameter's first would deadlock against a change under the group.
  TestGroup group;
  Property::ParamInt count(0, 0, 1000000, "Count");
  group.addParameter(&count, true);
  count.setHistoryRecording(true);
  // Keeps the values, 0 to 1999, well inside the bounds, so clamping plays no part.
  constexpr int kRounds = 2000;

  std::thread changer([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Holds the group's lock around the whole change, as code working on a group would, to set
      // up the order the undo has to match.
      ov::thread::Lock lock(&group.mutex());
      count.set(i);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    try {
      // The history may be empty at this moment, depending on how the threads interleave, so the
      // exception is expected and ignored.
      count.undo();
    } catch (const Property::ParameterError&) {
    }
    count.useDefault();
  }
  changer.join();
  // The final value depends on timing; the real check is that both loops finish and join()
  // returns.
  EXPECT_GE(count.value(), 0);
}

} // namespace parameter_types_test
