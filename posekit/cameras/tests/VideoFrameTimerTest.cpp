#include "posekit/cameras/FrameTimeRegressor.h"
#include "posekit/cameras/VideoFrameTimer.h"

#include "CameraTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>

namespace video_frame_timer_test {

using CameraPack::Private::FrameTimeRegressor;
using CameraPack::Private::FrameTimeSample;
using CameraPack::Private::VideoFrameTimer;
using ov::timer::PreciseTimeValue;

constexpr double kPeriod = 1.0 / 30.0;

PreciseTimeValue us(std::int64_t microseconds)
{
  return PreciseTimeValue::fromMicroseconds(microseconds);
}

/// Clock readings fed by the test: the up time it sets, and a UTC time a fixed offset
/// away.
struct FedClock
{
  std::int64_t upMicroseconds = 1000000;
  std::int64_t utcOffsetMicroseconds = 1700000000LL * 1000000;

  VideoFrameTimer::Clock clock()
  {
    VideoFrameTimer::Clock c;
    c.upTime = [this] { return us(upMicroseconds); };
    c.utcTime = [this] { return us(upMicroseconds + utcOffsetMicroseconds); };
    return c;
  }
};

std::int64_t periods(double n)
{
  return std::llround(n * kPeriod * 1e6);
}

class FrameTimerTest : public ::testing::Test
{
protected:
  FedClock fed;
  std::unique_ptr<VideoFrameTimer> timer = std::make_unique<VideoFrameTimer>(30.0, fed.clock());
  std::int64_t start = fed.upMicroseconds;

  /// An arrival at `n` nominal periods after the start.
  void arriveAt(double n)
  {
    fed.upMicroseconds = start + periods(n);
    timer->update();
  }
  /// The first frame and the 60 that fill the window, at exact periods.
  void fillWindow()
  {
    for (int i = 0; i <= 60; ++i)
      arriveAt(i);
  }
};

TEST_F(FrameTimerTest, FirstFrameIsZeroAndTheWindowFillsWithRawReadings)
{
  arriveAt(0);
  EXPECT_EQ(timer->frameNumber(), 0);
  EXPECT_EQ(timer->frameUpTime(), us(start));
  // Jittered arrivals pass raw while the window fills.
  for (int i = 1; i <= 60; ++i) {
    const double jitter = (i % 3 == 0) ? 0.3 : 0.0;
    arriveAt(i + jitter);
    EXPECT_EQ(timer->frameNumber(), i);
    EXPECT_EQ(timer->frameUpTime(), us(start + periods(i + jitter)));
    EXPECT_EQ(timer->frameUtcTime(), us(start + periods(i + jitter) + fed.utcOffsetMicroseconds));
  }
}

TEST_F(FrameTimerTest, ExactArrivalsKeepLineAAndLieOnIt)
{
  fillWindow();
  for (int i = 61; i < 200; ++i) {
    arriveAt(i);
    ASSERT_EQ(timer->frameNumber(), i);
    EXPECT_NEAR((timer->frameUpTime() - us(start)).toSeconds(), i * kPeriod, 2e-6);
  }
  EXPECT_NEAR(timer->regressor().slope(), kPeriod, 1e-9);
}

TEST_F(FrameTimerTest, LostFrameJumpsTheNumberAndMovesUtcWithUpTime)
{
  fillWindow();
  arriveAt(61);
  const std::int64_t raw = start + periods(63) + 700; // 0.7 ms late
  fed.upMicroseconds = raw;
  timer->update();
  EXPECT_EQ(timer->frameNumber(), 63); // frame_adjust 1
  const double shift = (timer->frameUpTime() - us(raw)).toSeconds();
  EXPECT_NEAR(shift, -0.0007, 2e-6);
  EXPECT_EQ(timer->frameUtcTime() - us(raw + fed.utcOffsetMicroseconds),
            timer->frameUpTime() - us(raw));
}

TEST_F(FrameTimerTest, CloseArrivalsAreNumberedOnAndNotEarlierThanOneMillisecondAfter)
{
  fillWindow();
  arriveAt(61);
  const PreciseTimeValue previous = timer->frameUpTime();
  // 0.2 periods after the last: the line predicts the same frame.
  fed.upMicroseconds = start + periods(61.2);
  timer->update();
  EXPECT_EQ(timer->frameNumber(), 62);
  EXPECT_NEAR((timer->frameUpTime() - us(start)).toSeconds(), 62 * kPeriod, 2e-6);
  // Right after it: the line puts it on 63, but no earlier than 1 ms after the last.
  const PreciseTimeValue second = timer->frameUpTime();
  fed.upMicroseconds = start + periods(61.21);
  timer->update();
  EXPECT_EQ(timer->frameNumber(), 63);
  EXPECT_GE(timer->frameUpTime(), second + us(1000));
  EXPECT_GT(second, previous);
}

TEST_F(FrameTimerTest, EqualReadingsInTheRawPhaseStillIncrease)
{
  arriveAt(0);
  arriveAt(1);
  const PreciseTimeValue up = timer->frameUpTime();
  const PreciseTimeValue utc = timer->frameUtcTime();
  timer->update(); // the same reading again
  EXPECT_EQ(timer->frameNumber(), 2);
  EXPECT_EQ(timer->frameUpTime(), up + us(1));
  EXPECT_EQ(timer->frameUtcTime(), utc + us(1));
}

TEST_F(FrameTimerTest, EarlierUpTimeThanTheWindowsNewestFails)
{
  fillWindow();
  fed.upMicroseconds = start + periods(59);
  testing_support::expectFatal(
      [&] { timer->update(); },
      "Condition failure: sample.frameUpTime() >= _samples.back().frameUpTime()");
}

TEST_F(FrameTimerTest, ResetRestartsNumberingAndKeepsTheRegressorsLastSample)
{
  fillWindow();
  arriveAt(61);
  const FrameTimeSample last = timer->regressor().lastSample();
  EXPECT_EQ(last.frameNumber(), 61);
  timer->reset();
  EXPECT_EQ(timer->regressor().lastSample().frameNumber(), 61);
  arriveAt(100);
  EXPECT_EQ(timer->frameNumber(), 0);
  arriveAt(101);
  EXPECT_EQ(timer->frameNumber(), 1);
  EXPECT_EQ(timer->frameUpTime(), us(start + periods(101)));
}

TEST(FrameTimeRegressorTest, SingularLinePassesTheSampleRawAndDropsTheOldest)
{
  FrameTimeRegressor regressor(3, 30.0);
  // Three entries with one number: line A's normal matrix is singular.
  for (int i = 0; i < 3; ++i) {
    FrameTimeSample s(5, us(i * 1000));
    regressor.correctSample(s);
  }
  FrameTimeSample next(6, us(10000), us(42));
  regressor.correctSample(next);
  EXPECT_EQ(next.frameNumber(), 6);
  EXPECT_EQ(next.frameUpTime(), us(10000));
  EXPECT_EQ(next.frameUtcTime(), us(42));
  EXPECT_EQ(regressor.lastSample().frameNumber(), 6);
  // The window is (5, 5, 6) now: still three entries, and an earlier time than the newest
  // one fails.
  FrameTimeSample early(7, us(9000));
  testing_support::expectFatal(
      [&] { regressor.correctSample(early); },
      "Condition failure: sample.frameUpTime() >= _samples.back().frameUpTime()");
}

TEST(FrameTimeRegressorTest, LineBRenumbersTheWindowConsecutively)
{
  FrameTimeRegressor regressor(4, 10.0);
  // Evenly spaced times but a gap in the numbers: the index line fits exactly.
  const int numbers[] = {0, 1, 5, 6};
  for (int i = 0; i < 4; ++i) {
    FrameTimeSample s(numbers[i], us(i * 100000));
    regressor.correctSample(s);
  }
  FrameTimeSample next(7, us(400000));
  regressor.correctSample(next);
  // Renumbered window 3, 4, 5, 6 on a 0.1 s line: the next time lies at index 4.
  EXPECT_EQ(next.frameNumber(), 7);
  EXPECT_NEAR(regressor.slope(), 0.1, 1e-12);
  EXPECT_NEAR((next.frameUpTime() - us(0)).toSeconds(), 0.4, 1e-6);
  // With line A (numbers 0, 1, 5, 6 against the same times) the estimate would have been
  // far above 7.
}

} // namespace video_frame_timer_test
