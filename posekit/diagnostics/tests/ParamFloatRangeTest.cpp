// Float ranges: construction checks, nested bounds and their file records.

#include "ParameterTestGroup.h"

#include "posekit/diagnostics/ParamFloatRange.h"
#include "posekit/diagnostics/ProgramError.h"

#include <QTemporaryDir>

#include <thread>

#include <gtest/gtest.h>

using testing_support::connectRecorder;
using testing_support::readFile;
using testing_support::SignalRecorder;
using testing_support::TestGroup;
using testing_support::writeFile;

namespace param_float_range_test {

using Range = Property::ParamFloatRange;

Range makeDepth(bool readOnly = false)
{
  return Range(0.8f, {0.4f, 1.5f}, {0.01f, 10.0f}, "Depth", "Min depth", "Max depth", true, false,
               readOnly);
}

struct ConstructionCase
{
  float value;
  std::pair<float, float> defaults;
  std::pair<float, float> fixed;
  const char* message; // empty: valid
};

TEST(ParamFloatRangeTest, ConstructionChecksTheBoundsInOrder)
{
  const ConstructionCase cases[] = {
      {0.8f, {0.4f, 1.5f}, {0.01f, 10.0f}, ""},
      {2.0f,
       {0.4f, 1.5f},
       {0.01f, 10.0f},
       "Programmatic error: value cannot be outside of provided default bounds"},
      {0.8f,
       {0.4f, 1.5f},
       {0.9f, 10.0f},
       "Programmatic error: value cannot be outside of provided fixed bounds"},
      {0.8f,
       {0.005f, 1.5f},
       {0.01f, 10.0f},
       "Programmatic error: default lower bound cannot be outside of provided fixed bounds"},
      {0.8f,
       {0.4f, 11.0f},
       {0.01f, 10.0f},
       "Programmatic error: default upper bound cannot be outside of provided fixed bounds"},
  };
  for (const ConstructionCase& c : cases) {
    try {
      Range range(c.value, c.defaults, c.fixed, "R", "Lo", "Hi");
      EXPECT_STREQ(c.message, "") << "accepted";
      EXPECT_EQ(range.lower().minimum(), c.fixed.first);
      EXPECT_EQ(range.upper().maximum(), c.fixed.second);
      EXPECT_EQ(range.value().value(), c.value);
    } catch (const Debug::FatalProgramError& e) {
      EXPECT_EQ(e.title(), "Fatal Error");
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(ParamFloatRangeTest, BoundsStayNested)
{
  Range depth = makeDepth();
  EXPECT_EQ(depth.header(), "Depth Range");
  EXPECT_EQ(depth.type(), 0);

  std::vector<std::string> events;
  SignalRecorder valueChanged(events, "value");
  connectRecorder(depth.value().changed(), valueChanged);

  // The lower bound past the value pulls the value along.
  depth.lower().set(1.0f);
  EXPECT_FLOAT_EQ(depth.value().value(), 1.0f);
  EXPECT_FLOAT_EQ(depth.value().minimum(), 1.0f);
  EXPECT_FLOAT_EQ(depth.upper().minimum(), 1.0f);
  EXPECT_EQ(events, std::vector<std::string>{"value:Depth"});

  // The upper bound cannot go below the lower one; the value cannot leave
  // either.
  depth.upper().set(0.5f);
  EXPECT_FLOAT_EQ(depth.upper().value(), 1.0f);
  depth.upper().set(1.2f);
  EXPECT_FLOAT_EQ(depth.lower().maximum(), 1.2f);
  depth.value().set(5.0f);
  EXPECT_FLOAT_EQ(depth.value().value(), 1.2f);
  depth.lower().set(5.0f);
  EXPECT_FLOAT_EQ(depth.lower().value(), 1.2f);
  depth.lower().set(-5.0f);
  EXPECT_FLOAT_EQ(depth.lower().value(), 0.01f);
  depth.upper().set(50.0f);
  EXPECT_FLOAT_EQ(depth.upper().value(), 10.0f);
}

TEST(ParamFloatRangeTest, MembersReportToTheRangesParent)
{
  TestGroup group;
  Range depth = makeDepth();
  group.addParameter(&depth, true);

  group.clearModified();

  depth.lower().set(1.0f); // pulls the value along without notify

  EXPECT_EQ(group.notified, std::vector<std::string>{"Min depth"});
  EXPECT_EQ(depth.value().parent(), &group);
  // The group has unsaved changes until it is saved.
  EXPECT_TRUE(group.isModified());
  QTemporaryDir dir;
  group.save(dir.filePath(QStringLiteral("depth.cfg")), false);
  EXPECT_FALSE(group.isModified());
  EXPECT_FALSE(depth.lower().isModified());
}

TEST(ParamFloatRangeTest, LoadOpensTheBoundsBeforeReadingValues)
{
  // Values far outside the present bounds, which a load into the old bounds
  // would clamp.
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("depth.cfg"));
  writeFile(file, "-- Depth Range --\n"
                  "Parameter:\"Min depth\"\nValue:5\n"
                  "Parameter:\"Depth\"\nValue:6\n"
                  "Parameter:\"Max depth\"\nValue:8\n");
  for (bool readOnly : {false, true}) {
    TestGroup group;
    Range depth = makeDepth(readOnly);
    group.addParameter(&depth, true);

    group.load(file, false);

    EXPECT_FLOAT_EQ(depth.lower().value(), 5.0f) << readOnly;
    EXPECT_FLOAT_EQ(depth.value().value(), 6.0f) << readOnly;
    EXPECT_FLOAT_EQ(depth.upper().value(), 8.0f) << readOnly;
    EXPECT_FLOAT_EQ(depth.lower().maximum(), 8.0f) << readOnly;
    EXPECT_FALSE(depth.lower().isBusy());
  }
}

TEST(ParamFloatRangeTest, SavedAsHeaderAndThreeRecords)
{
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("depth.cfg"));
  TestGroup group;
  Range depth(2.0f, {1.0f, 4.0f}, {0.0f, 10.0f}, "Angle", "Min angle", "Max angle");
  group.addParameter(&depth, true);

  group.save(file, false);

  EXPECT_EQ(readFile(file), "-- Angle Range --\n"
                            "Parameter:\"Min angle\"\nValue:1.00000000000000000000e+00\n"
                            "Parameter:\"Angle\"\nValue:2.00000000000000000000e+00\n"
                            "Parameter:\"Max angle\"\nValue:4.00000000000000000000e+00\n");
}

// A change of one bound re-applies the other's range from the bound's change
// signal: two threads moving the two bounds at once must not each hold one
// bound's lock while waiting for the other's (a deadlock ends this test by
// the time-out). Every change stays whole: afterwards the bounds and the
// value's range agree.
TEST(ParamFloatRangeTest, BothBoundsChangedFromTwoThreadsAtOnce)
{
  struct SharingGroup : TestGroup
  {
    SharingGroup() { shareLockWithParameters(); }
  };
  enum class Parent { None, OwnLock, SharedLock };
  const struct
  {
    const char* name;
    Parent parent;
  } cases[] = {{"no parent", Parent::None},
               {"own lock", Parent::OwnLock},
               {"shared lock", Parent::SharedLock}};

  for (const auto& c : cases) {
    TestGroup separate;
    SharingGroup sharing;
    Range depth = makeDepth();
    if (c.parent == Parent::OwnLock)
      separate.addParameter(&depth, true);
    if (c.parent == Parent::SharedLock)
      sharing.addParameter(&depth, true);
    // One lock for the range and its members; the group's when it shares it.
    ov::thread::Mutex& lock = depth.lower().mutex();
    EXPECT_EQ(&depth.value().mutex(), &lock) << c.name;
    EXPECT_EQ(&depth.upper().mutex(), &lock) << c.name;
    EXPECT_NE(&lock, &separate.mutex()) << c.name;
    EXPECT_EQ(&lock == &sharing.mutex(), c.parent == Parent::SharedLock) << c.name;

    // Lower between 0.2 and 0.6, upper between 1.0 and 2.0: every change is
    // stored and re-applies the other bound's range.
    constexpr int kRounds = 2000;
    std::thread lowerMover([&] {
      for (int i = 0; i < kRounds; ++i)
        depth.lower().set(i % 2 == 0 ? 0.2f : 0.6f);
    });
    std::thread upperMover([&] {
      for (int i = 0; i < kRounds; ++i)
        depth.upper().set(i % 2 == 0 ? 2.0f : 1.0f);
    });
    lowerMover.join();
    upperMover.join();

    EXPECT_FLOAT_EQ(depth.lower().value(), 0.6f) << c.name;
    EXPECT_FLOAT_EQ(depth.upper().value(), 1.0f) << c.name;
    EXPECT_FLOAT_EQ(depth.upper().minimum(), 0.6f) << c.name;
    EXPECT_FLOAT_EQ(depth.lower().maximum(), 1.0f) << c.name;
    EXPECT_FLOAT_EQ(depth.value().minimum(), 0.6f) << c.name;
    EXPECT_FLOAT_EQ(depth.value().maximum(), 1.0f) << c.name;
    EXPECT_FLOAT_EQ(depth.value().value(), 0.8f) << c.name;
  }
}

} // namespace param_float_range_test
