// Enumeration parameters: entries, selection and the refusal of values no
// entry carries.

#include "LogCapture.h"
#include "ParameterTestGroup.h"

#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ProgramError.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using testing_support::connectRecorder;
using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::SignalRecorder;
using testing_support::TestGroup;

namespace param_enum_test {

// Position and value coincide in this list, so tests that must tell them apart use lists of their
// own.
const std::vector<Property::ParamEnum::Entry> kModes = {{"Off", 0}, {"On", 1}};

TEST(ParamEnumTest, AValueNoEntryCarriesIsRefused)
{
  TestGroup group;
  Property::ParamEnum mode(1, kModes, "Mode");
  group.addParameter(&mode, true);
  LogCapture log;

  // Caught by hand instead of with EXPECT_THROW, because the title and both texts of the error are
  // checked too.
  try {
    mode.set(2);
    ADD_FAILURE() << "value 2 accepted";
  } catch (const Debug::Error<Property::ParamEnum>& e) {
    EXPECT_EQ(e.title(), "ParamEnum");
    EXPECT_EQ(e.message(), "WARNING: could not find value in ParamEnum: ");
    EXPECT_EQ(e.details(), "2 Mode");
  }
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"WARNING: could not find value 2 in ParamEnum Mode"});
  // A refused value changes nothing: value and position stay at 1, and the group is not notified.
  EXPECT_EQ(mode.value(), 1);
  EXPECT_EQ(mode.selectedIndex(), 1u);
  EXPECT_TRUE(group.notified.empty());

  // The constructor applies the same rule to its start value: 5 belongs to neither entry.
  EXPECT_THROW(Property::ParamEnum(5, kModes, "Bad"), Debug::Error<Property::ParamEnum>);
}

TEST(ParamEnumTest, SelectsTheFirstEntryCarryingTheValue)
{
  TestGroup group;
  // Two entries carry 3, so set(3) has to choose; it takes the lower position, 1.
  Property::ParamEnum mode(0, {{"Off", 0}, {"Low", 3}, {"Also low", 3}}, "Mode");
  group.addParameter(&mode, true);

  EXPECT_EQ(mode.set(3), 3);
  EXPECT_EQ(mode.selectedIndex(), 1u);
  EXPECT_EQ(mode.selectedName(), "Low");
  EXPECT_EQ(group.notified, std::vector<std::string>{"Mode"});

  // Selecting another entry of the same value changes only the position.
  mode.selectEntry(2);
  EXPECT_EQ(mode.selectedIndex(), 2u);
  // Still the one notification from set(3), since the value stayed 3.
  EXPECT_EQ(group.notified.size(), 1u);
  EXPECT_TRUE(mode.hasValue(3));
  EXPECT_FALSE(mode.hasValue(4));
  EXPECT_EQ(mode.entryValue(1), 3);
}

TEST(ParamEnumTest, PositionsOutsideTheEntriesAreOutOfRange)
{
  // Without entries any start value is accepted, but there is no selected entry whose name could
  // be returned.
  Property::ParamEnum empty(7, "Empty");
  Property::ParamEnum mode(0, kModes, "Mode");
  // The mode has two entries, so position 2 is the first one past the end.
  const std::function<void()> calls[] = {[&] { empty.selectedName(); }, [&] { mode.entryName(2); },
                                         [&] { mode.entryValue(9); }, [&] { mode.selectEntry(2); }};
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
  }
  // The failed selectEntry(2) must not have moved the selection.
  EXPECT_EQ(mode.value(), 0);
}

TEST(ParamEnumTest, TheFirstEntryAddedBecomesTheValue)
{
  TestGroup group;
  Property::ParamEnum mode(7, "Mode");
  group.addParameter(&mode, true);
  std::vector<std::string> events;
  SignalRecorder changed(events, "changed"), value(events, "value");
  connectRecorder(mode.changed(), changed);
  connectRecorder(mode.valueChanged(), value);
  // Drops the mark left by the set-up, so the last check sees only what addEntry does.
  mode.clearModified();

  mode.addEntry({"Auto", 4});
  mode.addEntry({"Manual", 5});

  // The first entry replaces the start value 7, which no entry carries, with 4; the second entry
  // leaves the selection alone.
  EXPECT_EQ(mode.value(), 4);
  EXPECT_EQ(mode.selectedName(), "Auto");
  // Each added entry emits changed once. Although the value moved from 7 to 4, valueChanged stays
  // silent, and so does the group.
  EXPECT_EQ(events, (std::vector<std::string>{"changed:Mode", "changed:Mode"}));
  EXPECT_TRUE(group.notified.empty());
  EXPECT_FALSE(mode.isModified());
}

TEST(ParamEnumTest, SetEnumsKeepsOrReplacesTheSelection)
{
  Property::ParamEnum mode(1, kModes, "Mode");
  LogCapture log;

  // The selection is kept by value, not by name: 1 was "On" and is now "Mid", and nothing is
  // logged.
  mode.setEnums({{"Low", 0}, {"Mid", 1}, {"High", 2}});
  EXPECT_EQ(mode.value(), 1);
  EXPECT_EQ(mode.selectedName(), "Mid");
  EXPECT_TRUE(log.messages().empty());

  // No new entry carries 1, so the first entry is selected. Unlike set(), this only logs the
  // warning and does not throw.
  mode.setEnums({{"A", 10}, {"B", 11}});
  EXPECT_EQ(mode.value(), 10);
  EXPECT_EQ(mode.selectedIndex(), 0u);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"WARNING: could not find value 1 in ParamEnum Mode"});

  try {
    mode.setEnums({});
    ADD_FAILURE() << "empty list accepted";
  } catch (const Debug::FatalProgramError& e) {
    EXPECT_EQ(e.title(), "Fatal Error");
    EXPECT_EQ(e.message(), "Precondition failure: !enum_values.empty()");
    EXPECT_EQ(e.details(), "!enum_values.empty()");
  }
  // The empty list is refused before the old entries are given up, so A and B are still there.
  EXPECT_EQ(mode.entries().size(), 2u);
}

TEST(ParamEnumTest, SavedAsTheEntryValue)
{
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("mode.cfg"));
  TestGroup group;
  Property::ParamEnum mode(0, {{"Off", 0}, {"Fast", 40}, {"Faster", 40}}, "Mode");
  group.addParameter(&mode, true);
  // Selects "Faster" at position 2. The file stores only the value 40, so which of the two entries
  // was chosen is lost.
  mode.selectEntry(2);

  group.save(file, false);
  EXPECT_EQ(readFile(file), "Parameter:\"Mode\"\nValue:40\n");

  TestGroup other;
  Property::ParamEnum loaded(0, {{"Off", 0}, {"Fast", 40}, {"Faster", 40}}, "Mode");
  other.addParameter(&loaded, true);
  other.load(file, false);
  EXPECT_EQ(loaded.value(), 40);
  // Loading finds the first entry carrying 40, "Fast" at position 1, not the saved position 2.
  EXPECT_EQ(loaded.selectedIndex(), 1u);
}

} // namespace param_enum_test
