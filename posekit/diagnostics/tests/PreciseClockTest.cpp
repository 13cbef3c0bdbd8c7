/*
 * Checks the precise clocks, which refine the coarse tick count and system time with a fast
 * counter, mostly on a simulated machine. Its time moves only when a clock is read, a sleep is
 * asked for or a test adds to it, so the results don't depend on the real machine's speed. The
 * clocks calibrate themselves when constructed, so whatever should affect calibration must be set
 * before that. Later changes to the offsets act as clock faults. The last test runs the system's
 * own clocks and allows for their scatter.
 */
#include "posekit/diagnostics/PreciseClock.h"

#include "posekit/diagnostics/ThreadPriority.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace precise_clock_test {

using ov::timer::PreciseTimeValue;
using Timer::Private::ClockSources;
using Timer::Private::PreciseClocks;

double seconds(const PreciseTimeValue& t) { return t.toSeconds(); }

// A simulated machine: every read costs 20 us of true time; the tick count
// has a 4 ms resolution, the system time 10 ms, the counter runs at 1 GHz.
struct FakeMachine {
  std::uint64_t ns = 100000000000ull; // true time since start: 100 s
  std::uint32_t tick_offset = 0;      // added to the tick count (wrap tests)
  // Turns true time into the system's UTC time; changing it later acts like someone setting the
  // clock.
  std::int64_t utc_offset_ms = 1700000000000;
  std::int64_t counter_offset = 0;    // a jump of the fine counter
  // A frozen counter returns one fixed number and costs no time when read.
  bool counter_frozen = false;
  std::vector<std::string> log;

  std::int64_t trueMs() const { return std::int64_t(ns / 1000000); }

  // The functions capture this, so the machine must outlive the clocks built from them and stay at
  // the same address. They share its state, and a test's change to a member shows at the next
  // read.
  ClockSources sources()
  {
    ClockSources s;
    s.tick_count = [this] {
      ns += 20000;
      const std::int64_t ms = trueMs();
      // Rounds down to a multiple of 4 ms; the cast to 32 bits then gives the wrap-around of a
      // real tick count.
      return std::uint32_t(std::uint64_t(ms - ms % 4) + tick_offset);
    };
    s.system_time = [this] {
      ns += 20000;
      const std::int64_t ms = utc_offset_ms + trueMs();
      return PreciseTimeValue::fromMilliseconds(ms - ms % 10);
    };
    s.counter = [this] {
      if (counter_frozen) {
        return std::uint64_t(5);
      }
      ns += 20000;
      return std::uint64_t(std::int64_t(ns) + counter_offset);
    };
    // Differs from the simulated 1 GHz, as a figure reported by the system may; calibration logs
    // it next to its own measurements.
    s.counter_frequency = 999000000;
    // Advances the simulated time without really waiting.
    s.sleep_milliseconds = [this](int ms) { ns += std::uint64_t(ms) * 1000000; };
    s.log = [this](const std::string& line) { log.push_back(line); };
    return s;
  }

  bool logged(const std::string& line) const
  {
    for (const std::string& l : log)
      if (l == line)
        return true;
    return false;
  }
};

// Calibration has to find the 4 ms and 10 ms steps by watching the clocks change, and the
// counter's speed by comparing it with each of them.
TEST(PreciseClockTest, CalibrationMeasuresResolutionAndFrequency)
{
  FakeMachine machine;
  PreciseClocks clocks(machine.sources());
  EXPECT_TRUE(machine.logged("System Up-Time clock resolution: 4000 us"));
  EXPECT_TRUE(machine.logged("System UTC clock resolution: 10000 us"));
  EXPECT_TRUE(machine.logged("Counter timer freq from OS: 999000000 cycles/sec"));
  EXPECT_NEAR(double(clocks.upTimeFrequency()), 1e9, 1e7);
  EXPECT_NEAR(double(clocks.utcFrequency()), 1e9, 1e7);
  EXPECT_TRUE(machine.logged("Counter timer freq vs up-time clock: " + std::to_string(clocks.upTimeFrequency()) +
                             " cycles/sec"));
  EXPECT_TRUE(machine.logged("Counter timer freq vs system UTC clock: " +
                             std::to_string(clocks.utcFrequency()) + " cycles/sec"));
  // The tolerance starts at twice the measured 4 ms step.
  EXPECT_EQ(clocks.upTimeTolerance(), PreciseTimeValue::fromMilliseconds(8));
}

// With no counter movement to measure, the frequency reported by the system is kept, and up-time
// must still keep up with the tick count to within one 4 ms step.
TEST(PreciseClockTest, CounterThatDoesNotMoveKeepsTheSystemFrequency)
{
  FakeMachine machine;
  machine.counter_frozen = true;
  PreciseClocks clocks(machine.sources());
  EXPECT_EQ(clocks.upTimeFrequency(), 999000000u);
  EXPECT_EQ(clocks.utcFrequency(), 999000000u);
  PreciseTimeValue utc;
  EXPECT_FALSE(clocks.utcTime(utc, 10));
  EXPECT_GE(clocks.upTime(), clocks.tickCountTime() - PreciseTimeValue::fromMilliseconds(4));
}

TEST(PreciseClockTest, UpTimeFollowsTrueTimeAndNeverGoesBackAcrossTheTickWrap)
{
  FakeMachine machine;
  // The 32-bit tick count wraps about one second after calibration.
  machine.tick_offset = 0u - 101000u; // the tick count starts at 2^32 - 1000 ms
  PreciseClocks clocks(machine.sources());
  PreciseTimeValue previous = clocks.upTime();
  // The clock's zero point differs from the machine's, so the first difference is kept and later
  // ones are compared with it.
  const double start = seconds(previous) - double(machine.ns) * 1e-9;
  // 3000 steps of 0.777 ms cover more than 2.3 seconds, enough to pass the wrap.
  for (int i = 0; i < 3000; ++i) {
    machine.ns += 777000; // 0.777 ms between calls
    const PreciseTimeValue now = clocks.upTime();
    ASSERT_GE(now, previous) << "call " << i;
    // The offset from true time stays within the tick resolution plus the
    // tolerance.
    ASSERT_NEAR(seconds(now) - double(machine.ns) * 1e-9, start, 0.02) << "call " << i;
    previous = now;
  }
  // 2^32 ms in seconds: the time went on past the wrap instead of starting again near zero.
  EXPECT_GT(seconds(previous), 4294967.296);
  EXPECT_FALSE(clocks.upTimeGaveUp());
}

TEST(PreciseClockTest, CounterJumpsResynchroniseWithoutGoingBackThenGiveUp)
{
  FakeMachine machine;
  PreciseClocks clocks(machine.sources());
  PreciseTimeValue previous = clocks.upTime();
  // Each jump puts the interpolation a second ahead of the tick count; within
  // a minute the tolerance doubles from 8 ms until it passes 0.1 s.
  for (int jump = 0; jump < 5; ++jump) {
    machine.counter_offset += 1000000000;
    const PreciseTimeValue now = clocks.upTime();
    EXPECT_GE(now, previous) << "jump " << jump;
    // The counter claims a whole second more than has passed, so staying this close shows that the
    // clock was set back in line with the tick count.
    EXPECT_LT(seconds(now) - double(machine.ns) * 1e-9, 0.05) << "jump " << jump;
    previous = now;
  }
  EXPECT_TRUE(clocks.upTimeGaveUp());
  // Four doublings lead from 8 over 16, 32 and 64 to 128 ms, the first value above 0.1 s.
  EXPECT_EQ(clocks.upTimeTolerance(), PreciseTimeValue::fromMilliseconds(128));
  int given_up = 0;
  for (const std::string& line : machine.log)
    given_up += line == "Unstable up-time clock detected. Giving up on precision estimates.";
  // The message belongs to the moment of giving up and must not be repeated by later calls.
  EXPECT_EQ(given_up, 1);
  // No more drift checks: the interpolation runs ahead, still never back.
  machine.counter_offset += 1000000000;
  EXPECT_GE(clocks.upTime(), previous);
}

// utcTime() returns true when the system time has moved by more than the given gap, here 10
// seconds. Smaller shifts are followed without being reported.
TEST(PreciseClockTest, UtcFollowsSystemTimeJumpsBothWays)
{
  FakeMachine machine;
  PreciseClocks clocks(machine.sources());
  PreciseTimeValue utc;
  EXPECT_FALSE(clocks.utcTime(utc, 10));
  EXPECT_NEAR(seconds(utc), double(machine.utc_offset_ms) * 1e-3 + double(machine.ns) * 1e-9, 0.02);

  // More than a minute of calls, so a resynchronisation finds the clock
  // stable.
  for (int i = 0; i < 70; ++i) {
    machine.ns += 1000000000;
    ASSERT_FALSE(clocks.utcTime(utc, 10));
  }
  struct Row {
    const char* what;
    std::int64_t set_ms;
    bool jumped;
  } rows[] = {
      {"back within the gap: follows after a resynchronisation", -2000, false},
      {"forward within the gap", 3000, false},
      {"forward beyond the gap", 20000, true},
      {"back beyond the gap", -60000, true},
  };
  for (const Row& row : rows) {
    // The shifts add up, so a row starts from the clock as the row before left it.
    machine.utc_offset_ms += row.set_ms;
    EXPECT_EQ(clocks.utcTime(utc, 10), row.jumped) << row.what;
    EXPECT_NEAR(seconds(utc), double(machine.utc_offset_ms) * 1e-3 + double(machine.ns) * 1e-9, 0.35) << row.what;
    // A jump is reported once; the next call finds the new time already accepted.
    EXPECT_FALSE(clocks.utcTime(utc, 10)) << row.what;
  }
  EXPECT_FALSE(clocks.utcGaveUp());
}

// The constructor takes the first value, so the first read() returns the second one. A raw value
// below the previous one counts as a wrap and adds 2^32, which applies to 0 after 0xffffffff and
// also to 3 after 5.
TEST(PreciseClockTest, ExtendedTickCountCountsWraps)
{
  std::vector<std::uint32_t> values{0xfffffffeu, 0xffffffffu, 0u, 5u, 3u};
  std::size_t next = 0;
  Timer::Private::ExtendedTickCount ticks([&] { return values[next++]; });
  EXPECT_EQ(ticks.read(), 4294967295ull);
  EXPECT_EQ(ticks.read(), 4294967296ull);
  EXPECT_EQ(ticks.read(), 4294967301ull);
  EXPECT_EQ(ticks.read(), 2 * 4294967296ull + 3);
}

TEST(PreciseClockTest, TicksToNanoseconds)
{
  // The smallest tick count whose product with a billion no longer fits in 64 bits. At an equal
  // frequency it is exactly one second, so a plain multiply-then-divide would give a wrong result.
  // A frequency of 0 gives 0 instead of a division by zero.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max() / 1000000000u + 1;
  struct Row {
    std::uint64_t ticks, frequency, ns;
  } rows[] = {
      {0, 1000, 0},
      {3, 3000000000u, 1},
      {1000, 1000, 1000000000u},
      {big, big, 1000000000u},
      {5, 0, 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Timer::Private::ticksToNanoseconds(row.ticks, row.frequency), row.ns) << row.ticks;
}

TEST(PreciseClockTest, SystemClocksAgreeWithTheCoarseOnes)
{
  const PreciseTimeValue up = Timer::currentUpTime();
  EXPECT_GE(Timer::currentUpTime(), up);
  EXPECT_NEAR(seconds(Timer::currentUpTime()), seconds(Timer::tickCountTime()), 0.1);
  PreciseTimeValue utc;
  Timer::currentUtcTime(utc, 10);
  EXPECT_NEAR(seconds(utc), seconds(PreciseTimeValue::now()), 0.5);

  // Runs the watch with and without the counter.
  for (bool counter_mode : {true, false}) {
    Timer::StopWatch watch(counter_mode);
    Thread::msleep(20);
    const PreciseTimeValue elapsed = watch.elapsed();
    // Less than the 20 ms slept, to leave room for the steps of a coarse clock.
    EXPECT_GE(seconds(elapsed), 0.015) << counter_mode;
    EXPECT_GE(watch.lap(), elapsed) << counter_mode;
    // lap() returns the time so far and starts the watch again, so the new reading is shorter than
    // the one before it.
    EXPECT_LT(watch.elapsed(), elapsed) << counter_mode;
  }
}

} // namespace precise_clock_test
