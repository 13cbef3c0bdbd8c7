/*
 * Checks that the wall clock agrees with the system clock and that its source can be replaced and
 * put back.
 */
#include "platform/clock/WallClock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace wall_clock_test {

std::int64_t fixedClock() { return 1234567890123; }

TEST(WallClock, FollowsTheSystemClockToTheMillisecond)
{
  // Readings on both sides, cut to milliseconds alike, bracket the tested one without a tolerance.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  const auto now = platform::clock::wallClockMilliseconds();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(WallClock, SourceCanBeReplacedAndRestored)
{
  platform::clock::setWallClockSource(&fixedClock);
  EXPECT_EQ(platform::clock::wallClockMilliseconds(), 1234567890123);
  platform::clock::setWallClockSource(nullptr);
  // The fixed value lies in February 2009, so the real clock is past it.
  EXPECT_GT(platform::clock::wallClockMilliseconds(), 1234567890123);
}

} // namespace wall_clock_test
