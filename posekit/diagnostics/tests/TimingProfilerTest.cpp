/*
 * Checks the profiler that turns clock counts into a filtered period, deviation, rate and report
 * line, the set that keeps profilers by id, and the timer that splits a count difference into
 * seconds and microseconds. Most tests pass in made-up counts at 1000 per second, so results are
 * exact and nothing waits. A sample is the span from a start to a stop, or between two ticks,
 * where each tick ends one span and begins the next.
 */
#include "posekit/diagnostics/TimingProfiler.h"

#include "posekit/diagnostics/CounterTimer.h"
#include "posekit/diagnostics/ProgramError.h"

#include "platform/clock/PerformanceCounter.h"

#include <gtest/gtest.h>

#include <limits>

namespace timing_profiler_test {

using Timer::TimingProfiler;
using Timer::TimingProfilerSet;

// A 1 kHz clock: one count is one millisecond.
TimingProfiler profiler(double threshold = -1.0) { return TimingProfiler("p", 1000, 0.5, threshold); }

TEST(TimingProfilerTest, FirstPeriodThenFilteredPeriodAndDeviation)
{
  TimingProfiler p = profiler();
  p.start(100);
  p.stop(300);
  EXPECT_DOUBLE_EQ(p.period(), 0.2);
  EXPECT_DOUBLE_EQ(p.deviation(), 0.0);
  EXPECT_FALSE(p.armed());

  // Second sample: deviation is the plain offset; period filtered.
  p.start(1000);
  // The span of 0.4 s lies 0.2 s from the old period of 0.2 s, so the offset must be taken before
  // the period is filtered to 0.5 * 0.4 + 0.5 * 0.2 = 0.3.
  p.stop(1400);
  EXPECT_DOUBLE_EQ(p.deviation(), 0.2);
  EXPECT_DOUBLE_EQ(p.period(), 0.3);

  // Third: both filtered.
  p.tick(2000);
  p.tick(2100);
  EXPECT_DOUBLE_EQ(p.deviation(), 0.5 * 0.2 + 0.5 * 0.2);
  EXPECT_DOUBLE_EQ(p.period(), 0.5 * 0.1 + 0.5 * 0.3);
  EXPECT_EQ(p.count(), 3);
  EXPECT_TRUE(p.armed());
}

// The threshold is the distance in seconds that a sample may have from the period, here 0.05. The
// first sample is accepted without this test, as there is no period yet to compare with.
TEST(TimingProfilerTest, OutlierChangesNothing)
{
  TimingProfiler p = profiler(0.05);
  p.tick(0);
  p.tick(100);
  p.tick(200);
  const double period = p.period(), deviation = p.deviation();
  p.tick(400); // 0.2 s, 0.1 s away from the 0.1 s period
  EXPECT_EQ(p.period(), period);
  EXPECT_EQ(p.deviation(), deviation);
  EXPECT_EQ(p.count(), 2);
  // The rejected tick still moved the start to 400, so this span is 0.1 s and counts. Measured
  // from 200 it would be 0.3 s and be rejected as well.
  p.tick(500);
  EXPECT_EQ(p.count(), 3);
}

TEST(TimingProfilerTest, RateFallsWhileTicksStayAway)
{
  TimingProfiler p = profiler();
  p.tick(0);
  p.tick(100);
  EXPECT_DOUBLE_EQ(p.rate(false, 0), 10.0);
  EXPECT_DOUBLE_EQ(p.rate(true, 150), 10.0);
  // 500 ms have passed since the last tick, longer than the period of 100 ms, so the rate becomes
  // 1 / 0.5 = 2. At 150 only 50 ms had passed and the period still decided. With false the waiting
  // time is ignored.
  EXPECT_DOUBLE_EQ(p.rate(true, 600), 2.0);
  EXPECT_DOUBLE_EQ(p.rate(false, 600), 10.0);
  // Stopping disarms the profiler, so the long silence until 5000 no longer lowers the rate.
  p.stop(600);
  EXPECT_DOUBLE_EQ(p.rate(true, 5000), 1.0 / p.period());
}

// Names are right-aligned in 35 columns, hence 32 spaces before "cam"; longer names are printed
// whole. One sample is taken unfiltered, so 250 ms gives exactly 0.250 and 4 Hz despite the filter
// of 0.9.
TEST(TimingProfilerTest, ReportText)
{
  struct Row {
    const char* what;
    std::string name;
    std::uint64_t period_ms;
    std::string expected;
  } rows[] = {
      {"no samples", "cam", 0,
       std::string(32, ' ') + "cam: period 0.000(s) variance 0.000(s) rate N/A"},
      {"one millisecond is too fast to tell", "cam", 1,
       std::string(32, ' ') + "cam: period 0.001(s) variance 0.000(s) rate N/A"},
      {"rate", "cam", 250, std::string(32, ' ') + "cam: period 0.250(s) variance 0.000(s) rate 4.000(hz)"},
      {"35 characters get no padding", std::string(35, 'n'), 500,
       std::string(35, 'n') + ": period 0.500(s) variance 0.000(s) rate 2.000(hz)"},
      {"longer names neither", std::string(40, 'n'), 500,
       std::string(40, 'n') + ": period 0.500(s) variance 0.000(s) rate 2.000(hz)"},
  };
  for (const Row& row : rows) {
    TimingProfiler p(row.name, 1000, 0.9, -1.0);
    if (row.period_ms > 0) {
      p.start(10);
      p.stop(10 + row.period_ms);
    }
    EXPECT_EQ(p.report(false, 0), row.expected) << row.what;
  }
}

TEST(TimingProfilerTest, ConstructorPreconditions)
{
  struct Row {
    std::uint64_t rate;
    double filter;
    const char* message;
  } rows[] = {
      {0, 0.5, "Precondition failure: clock_rate_hz > 0"},
      {0, -1.0, "Precondition failure: clock_rate_hz > 0"},
      {10, -0.1, "Precondition failure: _filter_amount >= 0.0"},
      {10, 1.0, "Precondition failure: _filter_amount < 1.0"},
  };
  for (const Row& row : rows) {
    try {
      TimingProfiler p("x", row.rate, row.filter, -1.0);
      ADD_FAILURE() << row.message;
    } catch (const Debug::FatalProgramError& error) {
      EXPECT_EQ(error.message(), row.message);
      EXPECT_EQ(error.title(), "Fatal Error");
    }
  }
  EXPECT_NO_THROW(TimingProfiler("x", 1, 0.0, -1.0));
}

TEST(TimingProfilerTest, DefaultUsesTheCounterFrequency)
{
  TimingProfiler p;
  p.start(0);
  // Half the counter's frequency is half a second of counts, whatever the frequency of the
  // machine.
  p.stop(Timer::performanceCounterTimer().frequency() / 2);
  EXPECT_DOUBLE_EQ(p.period(), 0.5);
  EXPECT_EQ(p.name(), "");
}

TEST(TimingProfilerSetTest, ForwardsAndReportsInIdOrder)
{
  TimingProfilerSet set;
  EXPECT_EQ(set.report(false, 0), "");
  // Added with the higher id first, so that a report in order of insertion would fail; -3 has to
  // come before 7, and each line ends in a newline.
  set.addProfile("b", 7, 1000, 0.5, -1.0);
  set.addProfile("a", -3, 1000, 0.5, -1.0);
  set.tick(7, 0);
  set.tick(7, 500);
  set.start(-3, 0);
  set.stop(-3, 250);
  EXPECT_DOUBLE_EQ(set.rate(7, false, 0), 2.0);
  EXPECT_EQ(set.report(false, 0), set.report(-3, false, 0) + "\n" + set.report(7, false, 0) + "\n");
  EXPECT_NE(set.report(-3, false, 0).find("rate 4.000(hz)"), std::string::npos);

  try {
    set.addProfile("c", 7, 1000, 0.5, -1.0);
    ADD_FAILURE();
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Precondition failure: _profilers.find(profile_id) == _profilers.end()");
  }
  // An id that was never added is refused rather than created on first use.
  try {
    set.tick(8, 0);
    ADD_FAILURE();
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Postcondition failure: i != _profilers.end()");
  }
}

std::uint64_t g_count = 0;
std::uint64_t fakeCount() { return g_count; }

TEST(CounterTimerTest, ElapsedSplitsSecondsAndMicroseconds)
{
  platform::clock::setPerformanceCounterSource(&fakeCount, 3000000);
  Timer::PerformanceCounterTimer timer;
  // The source is put back at once, before anything can fail. The timer has kept the frequency it
  // read when it was made, so the rows below still count at 3 MHz.
  platform::clock::setPerformanceCounterSource(nullptr, 0);
  EXPECT_EQ(timer.frequency(), 3000000u);
  struct Row {
    std::uint64_t start, end;
    std::int64_t seconds;
    std::int32_t microseconds;
  } rows[] = {
      {0, 0, 0, 0},
      {100, 3000100 + 3, 1, 1},
      {std::numeric_limits<std::uint64_t>::max() - 2, 4, 0, 2}, // counter wrap
      {3000000, 0, -1, 0},
      {4500000, 0, -1, -500000},
  };
  for (const Row& row : rows) {
    auto e = timer.elapsed(row.start, row.end);
    EXPECT_EQ(e.seconds(), row.seconds) << row.start << " " << row.end;
    EXPECT_EQ(e.microseconds(), row.microseconds) << row.start << " " << row.end;
  }
  const std::uint64_t a = Timer::performanceCounterTimer().count();
  EXPECT_GE(Timer::performanceCounterTimer().count(), a);
}

} // namespace timing_profiler_test
