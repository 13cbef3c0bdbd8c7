#include "viewhub/AutoIrExposure.h"

#include "posekit/ov_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace viewhub {
namespace {

constexpr std::int64_t kSecond = 10'000'000;

// A recording infrared setter with a scripted answer.
struct IrRecorder
{
  std::vector<unsigned> levels;
  int answer = 0;
  AutoIrExposure::Setter setter()
  {
    return [this](unsigned level) {
      levels.push_back(level);
      return answer;
    };
  }
};

// A uniform BGRA frame of the value v.
struct Frame
{
  int width, height;
  std::vector<std::uint8_t> bytes;
  Frame(int w, int h, std::uint8_t v) : width(w), height(h), bytes(std::size_t(w) * h * 4, v) {}
};

void feed(AutoIrExposure& ir, const Frame& f, std::int64_t t)
{
  ir.update(f.bytes.data(), OV_API_IMAGECODE_BGRA_32U, f.width, f.height, f.width * 4, t);
}

TEST(AutoIrExposure, EvaluatesEvery1point5SecondsOfSampleTime)
{
  IrRecorder rec;
  AutoIrExposure ir(rec.setter());
  const Frame dark(64, 48, 30);
  feed(ir, dark, 0);
  feed(ir, dark, kSecond);
  feed(ir, dark, AutoIrExposure::kPeriod - 1);
  EXPECT_TRUE(rec.levels.empty()) << "no evaluation before 1.5 s";
  feed(ir, dark, AutoIrExposure::kPeriod);
  EXPECT_EQ(rec.levels, (std::vector<unsigned>{90}));
  const Frame bright(64, 48, 200);
  feed(ir, bright, 2 * AutoIrExposure::kPeriod - 1);
  EXPECT_EQ(rec.levels.size(), 1u) << "less than 1.5 s after the last evaluation";
  feed(ir, bright, AutoIrExposure::kPeriod / 2);
  EXPECT_EQ(rec.levels.size(), 1u) << "a time before the last evaluation";
  feed(ir, bright, 2 * AutoIrExposure::kPeriod);
  EXPECT_EQ(rec.levels, (std::vector<unsigned>{90, 1}));
}

TEST(AutoIrExposure, LevelsFollowTheMeanWithHysteresis)
{
  struct Case
  {
    const char* what;
    std::vector<std::uint8_t> means;
    std::vector<unsigned> levels;
  } cases[] = {
      {"dark, bright, middle", {30, 200, 100}, {90, 1}},
      {"middle first stays", {100, 30, 200, 30}, {50}},
      // (A uniform 41 would floor to a mean of 40: 0.59, 0.11 and 0.30 of it
      // sum to just under 41 in double.)
      {"bounds 40 and 120", {40, 121, 42, 120}, {90, 1}},
      {"bright, dark, bright", {200, 10, 255}, {1, 90, 1}},
  };
  for (const Case& c : cases) {
    IrRecorder rec;
    AutoIrExposure ir(rec.setter());
    std::int64_t t = AutoIrExposure::kPeriod;
    for (std::uint8_t m : c.means) {
      feed(ir, Frame(32, 24, m), t);
      t += AutoIrExposure::kPeriod;
    }
    EXPECT_EQ(rec.levels, c.levels) << c.what;
  }
}

TEST(AutoIrExposure, CameraGoneSwitchesItOff)
{
  IrRecorder rec;
  rec.answer = -50;
  AutoIrExposure ir(rec.setter());
  feed(ir, Frame(8, 8, 10), AutoIrExposure::kPeriod);
  EXPECT_FALSE(ir.enabled());
  rec.answer = 0;
  feed(ir, Frame(8, 8, 250), 3 * AutoIrExposure::kPeriod);
  EXPECT_EQ(rec.levels, (std::vector<unsigned>{90}));
  ir.reset();
  EXPECT_TRUE(ir.enabled()) << "a new run starts on";
  // Another failure answer keeps it going.
  rec.answer = -1;
  feed(ir, Frame(8, 8, 250), 3 * AutoIrExposure::kPeriod);
  EXPECT_TRUE(ir.enabled());
}

TEST(AutoIrExposure, AFullFrameSumLosesNoUnit)
{
  // 640 x 480 of 121: 3.7e7, beyond float's 2^24. Summed in float the mean
  // would come out 120 and the first level 50.
  const Frame f(640, 480, 121);
  EXPECT_EQ(
      AutoIrExposure::brightnessSum(f.bytes.data(), OV_API_IMAGECODE_BGRA_32U, 640, 480, 640 * 4),
      std::int64_t(121) * 640 * 480);
  IrRecorder rec;
  AutoIrExposure ir(rec.setter());
  feed(ir, f, AutoIrExposure::kPeriod);
  EXPECT_EQ(rec.levels, (std::vector<unsigned>{1}));
}

TEST(AutoIrExposure, BrightnessOfEveryLayout)
{
  // One row of two pixels (B, G, R) = (10, 20, 30) and (100, 200, 50), in
  // each layout, a padded step and a second identical row.
  // Pixel sums: floor(0.59*20 + 0.11*10 + 0.30*30) = 21; then
  // floor(0.59*200 + 0.11*100 + 0.30*50 + 21) = 165, per row.
  struct Case
  {
    const char* what;
    std::int32_t code;
    int width;
    std::vector<std::uint8_t> row; // padded to the step
    std::int64_t sum;              // of two rows
  } cases[] = {
      {"BGRA", OV_API_IMAGECODE_BGRA_32U, 2, {10, 20, 30, 0, 100, 200, 50, 0, 9, 9}, 165 + 165},
      {"ARGB", OV_API_IMAGECODE_ARGB_32U, 2, {0, 30, 20, 10, 0, 50, 200, 100, 9, 9}, 165 + 165},
      {"BGR", OV_API_IMAGECODE_BGR_24U, 2, {10, 20, 30, 100, 200, 50, 9}, 165 + 165},
      {"RGB", OV_API_IMAGECODE_RGB_24U, 2, {30, 20, 10, 50, 200, 100, 9}, 165 + 165},
      {"YUY2", OV_API_IMAGECODE_YUY2, 4, {10, 99, 20, 99, 30, 99, 40, 99, 200}, 2 * 100},
      {"YUY2 odd width", OV_API_IMAGECODE_YUY2, 3, {10, 99, 20, 99, 30, 99, 40, 99}, 2 * 60},
      {"Y800", OV_API_IMAGECODE_GRAY_8U, 4, {200, 200, 200, 200}, 0},
      {"I420", OV_API_IMAGECODE_I420, 4, {200, 200, 200, 200}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> frame = c.row;
    frame.insert(frame.end(), c.row.begin(), c.row.end());
    EXPECT_EQ(AutoIrExposure::brightnessSum(frame.data(), c.code, c.width, 2, int(c.row.size())),
              c.sum)
        << c.what;
  }
  // The grey codes count as dark: 90.
  for (std::int32_t code : {OV_API_IMAGECODE_GRAY_8U, OV_API_IMAGECODE_I420}) {
    IrRecorder rec;
    AutoIrExposure ir(rec.setter());
    const std::vector<std::uint8_t> white(64 * 48 * 2, 255);
    ir.update(white.data(), code, 64, 48, 64, AutoIrExposure::kPeriod);
    EXPECT_EQ(rec.levels, (std::vector<unsigned>{90})) << code;
  }
}

} // namespace
} // namespace viewhub
