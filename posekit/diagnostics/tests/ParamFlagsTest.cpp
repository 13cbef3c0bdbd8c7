// The switch-set parameter: entries own bit masks of one integer.

#include "ParameterTestGroup.h"

#include "posekit/diagnostics/ParamFlags.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace param_flags_test {

using testing_support::readFile;
using testing_support::TestGroup;

// Entries that share bits: "Both" is set only when "Low" and "High" are.
Property::ParamFlags makeFlags(int value)
{
  return Property::ParamFlags(value, {{"Low", 0x1}, {"High", 0x2}, {"Both", 0x3}, {"Far", 0x100}},
                              "Switches");
}

TEST(ParamFlagsTest, AnEntryIsSetWhenAllOfItsBitsAre)
{
  struct Case
  {
    int value;
    bool low, high, both, far;
  };
  // An entry is set when value & mask equals the mask: 0x1 & 0x3 is 0x1, so "Both" stays off. In
  // 0x104 the bit 0x4 belongs to no entry and is ignored.
  const Case cases[] = {
      {0x0, false, false, false, false},
      {0x1, true, false, false, false},
      {0x2, false, true, false, false},
      {0x3, true, true, true, false},
      {0x104, false, false, false, true},
  };
  for (const Case& c : cases) {
    const Property::ParamFlags flags = makeFlags(c.value);
    EXPECT_EQ(flags.type(), 6);
    EXPECT_EQ(flags.entryCount(), 4u);
    EXPECT_EQ(flags.isFlagSet(0), c.low) << c.value;
    EXPECT_EQ(flags.isFlagSet(1), c.high) << c.value;
    EXPECT_EQ(flags.isFlagSet(2), c.both) << c.value;
    EXPECT_EQ(flags.isFlagSet(3), c.far) << c.value;
  }
}

TEST(ParamFlagsTest, SwitchingChangesOnlyTheEntrysBitsThroughTheCheckedSetter)
{
  TestGroup group;
  Property::ParamFlags flags = makeFlags(0x101);
  group.addParameter(&flags, false);

  // Adds 0x2 to 0x101, which gives 0x103; the bit of "Far" is untouched.
  flags.setFlag(1, true);
  EXPECT_EQ(flags.value(), 0x103);
  flags.setFlag(2, false); // clears both shared bits
  EXPECT_EQ(flags.value(), 0x100);
  // One notification for each switch, even where a switch clears two bits.
  EXPECT_EQ(group.notified, (std::vector<std::string>{"Switches", "Switches"}));

  // A refused switch is silent: nothing is thrown, so a caller has to read the value back to
  // notice it.
  flags.setReadOnly(true);
  flags.setFlag(0, true);
  EXPECT_EQ(flags.value(), 0x100) << "a read-only set refuses a switch";
  flags.setReadOnly(false);
  flags.setActive(false);
  flags.setFlag(0, true);
  EXPECT_EQ(flags.value(), 0x100) << "so does an inactive one";
}

TEST(ParamFlagsTest, IndexesPastTheEntriesAreRangeErrors)
{
  Property::ParamFlags flags = makeFlags(0);
  // There are four entries, so index 4 is the first one out of range.
  EXPECT_THROW(flags.isFlagSet(4), std::out_of_range);
  EXPECT_THROW(flags.setFlag(4, true), std::out_of_range);
  EXPECT_THROW(flags.entryName(7), std::out_of_range);
  // The refused setFlag(4, true) must have left the value alone.
  EXPECT_EQ(flags.value(), 0);
  EXPECT_EQ(flags.entryName(3), "Far");
  EXPECT_EQ(flags.entryMask(3), 0x100);
}

TEST(ParamFlagsTest, SavedAsTheIntegerAndResetAndUndoneWithTheTree)
{
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("flags.cfg"));
  TestGroup group;
  Property::ParamFlags flags = makeFlags(0x2);
  group.addParameter(&flags, true);
  // 0x2 | 0x100 is 0x102, written to the file as the decimal 258.
  flags.setFlag(3, true);
  group.save(file, false);
  EXPECT_EQ(readFile(file), "Parameter:\"Switches\"\nValue:258\n");

  TestGroup other;
  Property::ParamFlags loaded = makeFlags(0);
  other.addParameter(&loaded, true);
  other.load(file, false);
  EXPECT_EQ(loaded.value(), 0x102);

  // Returns to the value given at construction, here 0, and not to the one loaded.
  other.useDefaults();
  EXPECT_EQ(loaded.value(), 0);
  // Recording begins only after the load and the reset, so the undos below step back through the
  // two set calls: 0x3 first, then 0x1.
  loaded.setHistoryRecording(true);
  loaded.set(0x1);
  loaded.set(0x3);
  other.undoAll();
  EXPECT_EQ(loaded.value(), 0x3) << "the first undo re-applies the newest record";
  other.undoAll();
  EXPECT_EQ(loaded.value(), 0x1);
}

} // namespace param_flags_test
