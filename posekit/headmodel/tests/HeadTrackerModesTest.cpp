/*
 * Checks which of five numbered modes may follow which, under two sets of rules: one for mode
 * transitions and a looser one for state transitions. Both sets are written out as tables and
 * compared with the answers for all 25 pairs. The other tests pick out the pairs on which the sets
 * differ, and make sure that an id outside 0 to 4 raises an exception that keeps its type when
 * copied and rethrown.
 */
#include "posekit/headmodel/HeadTrackerModes.h"

#include <gtest/gtest.h>

#include <memory>

using HeadTrackerPack::HeadTrackerModes;

namespace head_tracker_modes_test {

// Rows are `from`, columns `to`: mode table, then state table.
constexpr int modeTable[5][5] = {
    {1, 1, 1, 1, 0}, {1, 1, 1, 1, 0}, {1, 1, 1, 0, 0}, {1, 1, 0, 1, 0}, {1, 1, 0, 1, 1}};
// Differs from the mode table in two entries only, 2 to 3 and 3 to 4, which are allowed here. In
// both tables 0 and 1 can be reached from everywhere.
constexpr int stateTable[5][5] = {
    {1, 1, 1, 1, 0}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 0}, {1, 1, 0, 1, 1}, {1, 1, 0, 1, 1}};

TEST(HeadTrackerModes, BothTablesAsOneTable)
{
  const HeadTrackerModes modes;
  for (int from = 0; from < 5; ++from)
    for (int to = 0; to < 5; ++to) {
      SCOPED_TRACE(testing::Message() << from << " -> " << to);
      EXPECT_EQ(modes.isModeTransitionAllowed(from, to), modeTable[from][to] == 1);
      EXPECT_EQ(modes.isStateTransitionAllowed(from, to), stateTable[from][to] == 1);
    }
}

TEST(HeadTrackerModes, OnlyTheTrackerReachesSearchAndTrack)
{
  const HeadTrackerModes modes;
  // Names for the ids 0 to 4 in table order.
  enum { IDLE, BRIGHTNESS_CONTROL, AUTO_INIT, SEARCH, TRACK };
  // Staying in TRACK is allowed as a mode transition, although no other mode leads there.
  EXPECT_TRUE(modes.isModeTransitionAllowed(TRACK, TRACK));
  EXPECT_FALSE(modes.isModeTransitionAllowed(SEARCH, TRACK));
  EXPECT_TRUE(modes.isStateTransitionAllowed(SEARCH, TRACK));
  EXPECT_FALSE(modes.isModeTransitionAllowed(AUTO_INIT, SEARCH));
  EXPECT_TRUE(modes.isStateTransitionAllowed(AUTO_INIT, SEARCH));
}

TEST(HeadTrackerModes, InvalidIdsThrowInBothQueries)
{
  const HeadTrackerModes modes;
  // Just past either end of the range, once as the origin and once as the target, so both
  // arguments must be checked.
  const std::pair<int, int> cases[] = {{5, 0}, {0, 5}, {-1, 0}, {0, -1}};
  for (const auto& [from, to] : cases)
    for (int table = 0; table < 2; ++table) {
      SCOPED_TRACE(testing::Message() << from << " -> " << to << " table " << table);
      try {
        table == 0 ? modes.isModeTransitionAllowed(from, to)
                   : modes.isStateTransitionAllowed(from, to);
        ADD_FAILURE() << "no exception";
      } catch (const HeadTrackerModes::Exception& e) {
        EXPECT_EQ(e.message().toStdString(), "An internal error has occured: Invalid ID");
        EXPECT_EQ(e.code(), 1);
        ASSERT_FALSE(e.trace().empty());
        // Both queries leave the check to checkId, so the raise site is the same for either table.
        EXPECT_EQ(e.trace().front().function.toStdString(), "HeadTrackerPack::HeadTrackerModes::checkId");
      }
    }
}

TEST(HeadTrackerModes, CloneAndRethrowKeepTheType)
{
  try {
    HeadTrackerModes::checkId(7);
    FAIL();
  } catch (const HeadTrackerModes::Exception& e) {
    // The copy is held by a pointer to the base class. Had clone sliced the exception, the cast
    // would give null and rethrow would throw the base type.
    const std::shared_ptr<ov::exception::InternalException> copy = e.clone();
    EXPECT_NE(dynamic_cast<HeadTrackerModes::Exception*>(copy.get()), nullptr);
    EXPECT_EQ(copy->message(), e.message());
    EXPECT_THROW(copy->rethrow(), HeadTrackerModes::Exception);
  }
}

} // namespace head_tracker_modes_test
