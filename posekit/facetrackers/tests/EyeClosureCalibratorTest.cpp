/*
 * Feeds synthetic values for two eyes to the calibrator, one pair per call, and checks when it
 * attempts a calibration, which scale and offset come out and how its histograms are kept. A
 * calibration maps a raw value to (raw + offset) * scale, clamped to 0 to 1. The calibrator
 * carries its counts from call to call, so the tests depend on exact call numbers and start from a
 * new instance.
 */
#include "posekit/facetrackers/EyeClosureCalibrator.h"

#include "FatalTesting.h"
#include "posekit/numerics/iHistogram1D.h"

#include <gtest/gtest.h>

#include <cmath>

namespace eye_closure_calibrator_test {

using EyeTrackerPack::EyeClosureCalibrationData;
using EyeTrackerPack::EyeClosureCalibrator;
using ov::vector::dVector2;
using posekit::test::fatalOf;

struct Step
{
  float status;
  dVector2 openness;
  std::shared_ptr<EyeClosureCalibrationData> data;
};

// Each Step starts with null data, so a non-null pointer afterwards means that this very call
// attempted a calibration.
Step feed(EyeClosureCalibrator& c, double r0, double r1)
{
  Step s;
  s.openness = dVector2(0.0, 0.0);
  s.status = c.calibrate({r0, r1}, s.openness, s.data);
  return s;
}

TEST(EyeClosureCalibratorTest, CountsFollowTheFrameRate)
{
  struct Case
  {
    double rate;
    int window;
    int minimum;
    int interval;
  };
  // The counts are 20, 5 and 10 times the rate: 12.5 gives 250, then 62.5 rounded to the even 62,
  // then 125.
  for (const Case c : {Case{30.0, 600, 150, 300}, Case{12.5, 250, 62, 125}}) {
    SCOPED_TRACE(c.rate);
    const EyeClosureCalibrator calibrator(c.rate);
    EXPECT_EQ(calibrator.windowLength(), c.window);
    EXPECT_EQ(calibrator.minSampleCount(), c.minimum);
    EXPECT_EQ(calibrator.updateInterval(), c.interval);
    EXPECT_EQ(calibrator.status(), 0.0);
  }
  for (const double rate : {0.0, -5.0}) {
    const auto fatal = fatalOf([&] { EyeClosureCalibrator calibrator(rate); });
    EXPECT_EQ(fatal.message, "Precondition failure: frame_rate > 0");
    EXPECT_EQ(fatal.function, "EyeTrackerPack::EyeClosureCalibrator::EyeClosureCalibrator");
  }
  EyeClosureCalibrator calibrator(30.0);
  ov::vector::dVector2 openness;
  std::shared_ptr<EyeClosureCalibrationData> data;
  // One value instead of two, one per eye, must be refused.
  EXPECT_ANY_THROW(calibrator.calibrate({0.5}, openness, data));
}

// 450 equals the minimum of 150 samples plus the interval of 300, and the status is the share of
// those calls already made. The bound of 1000 in the second loop ends it if no further attempt
// comes.
TEST(EyeClosureCalibratorTest, StatusRisesToTheFirstAttemptOnThe450thCall)
{
  EyeClosureCalibrator c(30.0);
  for (int call = 1; call <= 449; ++call) {
    const Step s = feed(c, 0.5 + 0.01 * (call % 20), 0.5 + 0.01 * (call % 20));
    ASSERT_FALSE(s.data) << call;
    if (call == 449) {
      EXPECT_FLOAT_EQ(s.status, 449.0f / 450.0f);
    }
  }
  const Step first = feed(c, 0.6, 0.6);
  ASSERT_TRUE(first.data);
  EXPECT_EQ(first.status, 1.0f);
  // Later attempts every round(10 f) + 1 = 301 calls.
  int calls = 0;
  Step s;
  do {
    s = feed(c, 0.5 + 0.01 * (calls % 20), 0.55);
    ++calls;
  } while (!s.data && calls < 1000);
  EXPECT_EQ(calls, 301);
}

TEST(EyeClosureCalibratorTest, OutOfRangeValuesAreNotCountedButStillMapped)
{
  EyeClosureCalibrator c(30.0);
  Step s = feed(c, 2.5, -3.0);
  EXPECT_EQ(c.longTermHistogram(0).totalCount(), 0);
  EXPECT_EQ(c.longTermHistogram(1).totalCount(), 0);
  EXPECT_EQ(s.openness[0], 1.0);
  EXPECT_EQ(s.openness[1], 0.0);
  s = feed(c, 2.0, -1.0);
  EXPECT_EQ(c.longTermHistogram(0).counts()[29], 1);
  EXPECT_EQ(c.longTermHistogram(1).counts()[0], 1);
}

TEST(EyeClosureCalibratorTest, OneBinGivesTheCappedScale)
{
  EyeClosureCalibrator c(30.0);
  Step s;
  for (int call = 0; call < 450; ++call)
    s = feed(c, 0.52, 0.57);
  ASSERT_TRUE(s.data);
  EXPECT_EQ(s.status, 1.0f);
  // Bin 15 (0.5 .. 0.6): mean 0.55, low 0.5, spread 0.05, scale 19 capped at 3.
  for (unsigned eye = 0; eye < 2; ++eye) {
    EXPECT_DOUBLE_EQ(s.data->scale[eye], 3.0);
    // The offset, about -0.2333, sends the bin's mean 0.55 to 0.95; the raw 0.52 becomes 0.86.
    EXPECT_NEAR(s.data->offset[eye], 0.95 / 3.0 - 0.55, 1e-12);
  }
  EXPECT_NEAR(s.openness[0], std::clamp((0.52 + 0.95 / 3.0 - 0.55) * 3.0, 0.0, 1.0), 1e-12);
}

// With the scale capped at 3, a raw 1.95 on the call of the attempt would map to roughly 5. The
// calibrator still hands out data then, but with scale 1 and offset 0, and starts again from empty
// histograms.
TEST(EyeClosureCalibratorTest, ARejectedCalibrationResets)
{
  EyeClosureCalibrator c(30.0);
  Step s;
  for (int call = 0; call < 449; ++call)
    s = feed(c, 0.52, 0.52);
  // The frame of the attempt reads far above 2 with the new calibration.
  s = feed(c, 1.95, 0.52);
  ASSERT_TRUE(s.data);
  EXPECT_EQ(s.data->scale, (std::array<double, 2>{1.0, 1.0}));
  EXPECT_EQ(s.data->offset, (std::array<double, 2>{0.0, 0.0}));
  EXPECT_EQ(s.status, 0.0f);
  EXPECT_EQ(c.longTermHistogram(0).totalCount(), 0);
  EXPECT_TRUE(c.windows().empty());
}

TEST(EyeClosureCalibratorTest, WindowsRollByEyeZeroAndTheLongTermIsTheirSum)
{
  EyeClosureCalibrator c(2.5); // window 50, minimum 12 (12.5 to even), interval 25
  EXPECT_EQ(c.minSampleCount(), 12);
  for (int call = 0; call < 260; ++call) {
    // Eye 1 outside the range for the first 60 calls: eye 0's count alone rolls the window
    // (on the 51st call), and no attempt comes without eye 1's samples.
    const double r1 = call < 60 ? 3.0 : 0.4 + 0.05 * (call % 5);
    feed(c, 0.3 + 0.05 * (call % 7), r1);
    if (call == 49) {
      EXPECT_EQ(c.windows().size(), 1u);
    }
    if (call == 50) {
      EXPECT_EQ(c.windows().size(), 2u);
      EXPECT_EQ(c.longTermHistogram(1).totalCount(), 0);
      EXPECT_EQ(c.status(), 0.0);
    }
    // Rebuilding the sums after each call shows at once if a window leaves the list without its
    // counts leaving the long-term histogram.
    std::vector<std::int64_t> sum0(30, 0), sum1(30, 0);
    for (const auto& window : c.windows())
      for (std::size_t b = 0; b < 30; ++b) {
        sum0[b] += window[0]->counts()[b];
        sum1[b] += window[1]->counts()[b];
      }
    for (std::size_t b = 0; b < 30; ++b) {
      ASSERT_EQ(c.longTermHistogram(0).counts()[b], sum0[b]) << call;
      ASSERT_EQ(c.longTermHistogram(1).counts()[b], sum1[b]) << call;
    }
  }
  // 260 calls would fill more than five windows of 50, yet two remain.
  EXPECT_EQ(c.windows().size(), 2u);
}

// The flags leave eye 0 out, so its 0.0 is not counted although it lies within the range. Eye 1
// comes back unchanged, as there is no calibration yet.
TEST(EyeClosureCalibratorTest, AnEyeNotTakenAddsNoSample)
{
  EyeClosureCalibrator c(30.0);
  dVector2 openness;
  std::shared_ptr<EyeClosureCalibrationData> data;
  c.calibrate({0.0, 0.7}, {false, true}, openness, data);
  EXPECT_EQ(c.longTermHistogram(0).totalCount(), 0);
  EXPECT_EQ(c.longTermHistogram(1).totalCount(), 1);
  EXPECT_EQ(openness[0], 0.0);
  EXPECT_DOUBLE_EQ(openness[1], 0.7);
}

// Open frames read 0.6 give or take 0.04, and five in each 90 are blinks near 0.1. Without a
// calibration the open mean would stay near 0.6 and miss the 0.95.
TEST(EyeClosureCalibratorTest, AStreamWithBlinksCalibratesTheOpenEyeTo095)
{
  EyeClosureCalibrator c(30.0);
  std::uint32_t state = 7;
  auto noise = [&] {
    // Unsigned arithmetic wraps by definition, and the fixed seed gives the same stream on each
    // run. The upper 24 bits become a value between -0.04 and 0.04.
    state = state * 1664525u + 1013904223u;
    return (static_cast<double>(state >> 8) / double(1u << 24) - 0.5) * 0.08;
  };
  std::vector<double> open_outputs;
  for (int call = 0; call < 1200; ++call) {
    const bool blink = call % 90 < 5;
    const double raw = blink ? 0.1 + noise() * 0.5 : 0.6 + noise();
    const Step s = feed(c, raw, raw);
    // Leaves out the calls before the first attempt, the 450th, whose outputs are not yet scaled.
    if (call > 460 && !blink)
      open_outputs.push_back(s.openness[0]);
  }
  EXPECT_EQ(c.status(), 1.0);
  double mean = 0.0;
  for (const double o : open_outputs)
    mean += o;
  mean /= double(open_outputs.size());
  EXPECT_NEAR(mean, 0.95, 0.05);
}

TEST(EyeClosureCalibratorTest, ClosureIsOneMinusOpenness)
{
  dVector2 closure;
  EyeClosureCalibrator::closureFromOpenness(dVector2(0.25, 1.0), closure);
  EXPECT_EQ(closure[0], 0.75);
  EXPECT_EQ(closure[1], 0.0);
}

} // namespace eye_closure_calibrator_test
