// The status texts over scripted clocks, load and memory: the lines and their colours,
// the averages, the log every 10 seconds, and where the block stands.

#include "posekit/engines/OverlayPerformanceProcessor.h"

#include "posekit/engines/tests/outputs/OverlayFrames.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/OverlayFont.h"
#include "posekit/videopipe/OverlayText.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <gtest/gtest.h>

#include <QFontMetrics>

namespace overlay_performance_test {

using ov::engine::OverlayPerformanceProcessor;
using ov::timer::PreciseTimeValue;

// The colours include the alpha byte (0xFF, opaque) because they are compared with rgba() of the
// text's colour.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kYellow = 0xFFFFFF00;
constexpr QRgb kCyan = 0xFF00FFFF;

// A scripted camera that only reports the file camera's type name; that is enough for the
// processor to treat it as a movie file, and no file is needed.
class MovieCamera : public testing_support::ScriptedCamera
{
public:
  const std::string& typeName() const override { return CameraPack::FileCamera::kTypeName; }
};

// Makes processVideoData callable from the tests, so they can process one item directly.
class TestedProcessor : public OverlayPerformanceProcessor
{
public:
  using OverlayPerformanceProcessor::OverlayPerformanceProcessor;
  using OverlayPerformanceProcessor::processVideoData;
};

// What a test compares of one overlay text; x and y are in the image's l coordinates, not in
// pixels.
struct Line
{
  std::string text;
  QRgb colour;
  float x;
  float y;
  bool operator==(const Line&) const = default;
};

// The clocks, load and memory are plain members that the processor reads through functions. They
// are declared before the processor, so they are initialised when it is constructed.
class OverlayPerformanceTest : public ::testing::Test
{
protected:
  /// A frame of one camera made `age` seconds before the up clock's reading, at the rate.
  std::shared_ptr<VideoPipePack::VideoData> frame(double age = 0.05, float rate = 30.0f, int rows = 480,
                                                  std::int32_t state = 4)
  {
    auto item = engines_test::cameraFrame(1, state, rows);
    // The latency is the up clock's reading minus this time, which gives back the age. A negative
    // age makes a frame from the future.
    item->upTime = upNow - PreciseTimeValue(age);
    item->pipeFrameRate = rate;
    return item;
  }

  // Processes the item and reads back its overlay texts in the order they were added. Each call
  // also feeds the latency and load averages, so the number of calls matters to tests that check
  // them.
  std::vector<Line> lines(const std::shared_ptr<VideoPipePack::VideoData>& item)
  {
    processor->processVideoData(item);
    std::vector<Line> found;
    const videoLib::OverlayData& layer = item->sharedItem(0, 0);
    for (std::size_t n = 0; n < layer.size(); ++n) {
      // The cast to a reference throws if the layer holds anything but a text, which fails the
      // test.
      const auto& text = dynamic_cast<const videoLib::OverlayText&>(*layer.objectAt(n));
      found.push_back({text.text(), text.colour().rgba(), text.style().position.x(), text.style().position.y()});
    }
    return found;
  }

  std::vector<std::string> texts(const std::shared_ptr<VideoPipePack::VideoData>& item)
  {
    std::vector<std::string> found;
    for (const Line& line : lines(item))
      found.push_back(line.text);
    return found;
  }

  OverlayPerformanceProcessor::Sources sources()
  {
    // The functions capture the fixture and read its members when called, so a test can change a
    // value between two frames.
    return {[this] { return upNow; }, [this] { return wallNow; }, [this] { return load; },
            [this] { return memory; }};
  }

  PreciseTimeValue upNow = PreciseTimeValue(1000.0);
  PreciseTimeValue wallNow = PreciseTimeValue(1700000000.0);
  float load = 0.0f;
  // A shift by 20 multiplies by 1024 * 1024, so this shows as "Mem: 300MB".
  std::uint64_t memory = 300ull << 20;
  testing_support::FakeVideoPipe pipe{{std::make_shared<testing_support::ScriptedCamera>()}};
  std::unique_ptr<TestedProcessor> processor = std::make_unique<TestedProcessor>(10.0f, 10.0f, pipe, sources());
};

TEST_F(OverlayPerformanceTest, TheStateLineNamesTheTrackersStateInItsColour)
{
  struct Case
  {
    std::int32_t state;
    const char* text;
    QRgb colour;
  };
  const Case cases[] = {{0, "IDLE", kGreen},       {1, "BRIGHTNESS CONTROL", kGreen}, {2, "SEARCHING FOR FACE", kYellow},
                        {3, "RECOVERING", kCyan},  {4, "TRACKING", kGreen},          {-1, "UNKNOWN!", kRed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const auto found = lines(frame(0.05, 30.0f, 480, c.state));
    // The five lines are state, latency, frame rate, load and memory, in that order; other tests
    // rely on these indices.
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].text, c.text);
    EXPECT_EQ(found[0].colour, c.colour);
  }
  const auto stateless = frame(0.0);
  // Without the tracker's record the state line is left out altogether, whereas an unknown state
  // such as -1 still gets a red line. The latency then moves up to the first place.
  stateless->engineOutputData()->engineStateOutputData()->removeSubObject(
      ov::eod::HeadTrackerStateOutputData::OBJECT_ID);
  const auto found = texts(stateless);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].rfind("Latency: ", 0), 0u) << found[0];
}

TEST_F(OverlayPerformanceTest, AMovieFileCameraGetsNoLatencyLine)
{
  testing_support::FakeVideoPipe movie{{std::make_shared<MovieCamera>()}};
  TestedProcessor from_file(10.0f, 10.0f, movie, sources());
  const auto item = frame();
  from_file.processVideoData(item);
  std::vector<std::string> found;
  for (std::size_t n = 0; n < item->sharedItem(0, 0).size(); ++n)
    found.push_back(dynamic_cast<const videoLib::OverlayText&>(*item->sharedItem(0, 0).objectAt(n)).text());
  // Only the latency line is missing; the others keep their order.
  EXPECT_EQ(found, (std::vector<std::string>{"TRACKING", "FPS: 30Hz", "CPU: 0%", "Mem: 300MB"}));
}

TEST_F(OverlayPerformanceTest, TheLatencyAverageTakesFivePercentOfEachSampleAndIgnoresNegativeOnes)
{
  // The average starts at 0 and takes 5 % of the first sample: 100 ms * 0.05 = 5 ms.
  EXPECT_EQ(texts(frame(0.1))[1], "Latency: 5ms");
  // The weight is written as a float widened to double because 0.05f and 0.05 differ by more than
  // the few last digits that EXPECT_DOUBLE_EQ tolerates.
  const double after_one = 0.1 * 1000.0 * static_cast<double>(0.05f);
  EXPECT_DOUBLE_EQ(processor->latencyAverage(), after_one);
  EXPECT_EQ(texts(frame(-1.0))[1], "Latency: 5ms") << "a frame from the future leaves the average";
  EXPECT_DOUBLE_EQ(processor->latencyAverage(), after_one);
  texts(frame(0.2));
  // About 5 * 0.95 + 200 * 0.05 = 14.75 ms. The ignored frame must not have scaled the old average
  // down.
  EXPECT_DOUBLE_EQ(processor->latencyAverage(),
                   after_one * static_cast<double>(0.95f) + 0.2 * 1000.0 * static_cast<double>(0.05f));
}

TEST_F(OverlayPerformanceTest, TheFrameRateIsRoundedAndRedBelowTwentyHertz)
{
  struct Case
  {
    float rate;
    const char* text;
    QRgb colour;
  };
  // The colour follows the unrounded rate: 19.6 shows as 20Hz and is still too slow, while exactly
  // 20.0 is not.
  for (const Case& c : {Case{19.6f, "FPS: 20Hz (too slow)", kRed}, Case{20.0f, "FPS: 20Hz", kGreen},
                        Case{29.6f, "FPS: 30Hz", kGreen}, Case{0.0f, "FPS: 0Hz (too slow)", kRed}}) {
    SCOPED_TRACE(c.rate);
    const auto found = lines(frame(0.05, c.rate));
    EXPECT_EQ(found[2].text, c.text);
    EXPECT_EQ(found[2].colour, c.colour);
  }
}

TEST_F(OverlayPerformanceTest, TheLoadAverageTakesAFifthOfEachSampleAndMemoryIsInMegabytes)
{
  load = 50.0f;
  // The average starts at 0, so the first sample of 50 gives 50 * 0.2 = 10.
  EXPECT_EQ(texts(frame())[3], "CPU: 10%");
  load = 100.0f;
  // This is 1234.5 MB; the expected text shows that the half is not rounded up.
  memory = (1234ull << 20) + (1u << 19);
  const auto second = texts(frame());
  // 10 * 0.8 + 100 * 0.2 = 28.
  EXPECT_EQ(second[3], "CPU: 28%");
  EXPECT_EQ(second[4], "Mem: 1234MB");
  EXPECT_FLOAT_EQ(processor->cpuLoadAverage(), 10.0f * 0.8f + 100.0f * 0.2f);
}

TEST_F(OverlayPerformanceTest, TheLinesGoToTheLogAtMostOnceEveryTenSeconds)
{
  testing_support::LogCapture log;
  auto logged = [&] {
    std::vector<std::string> found;
    for (const std::string& message : log.messages())
      if (message.rfind("TRACKING ", 0) == 0)
        found.push_back(message);
    return found;
  };
  const PreciseTimeValue start = wallNow;
  // The interval runs from the processor's construction, and exactly 10 seconds is not yet enough:
  // the time must be exceeded.
  for (const double after : {5.0, 10.0}) {
    wallNow = start + PreciseTimeValue(after);
    texts(frame(0.0));
  }
  EXPECT_TRUE(logged().empty());
  wallNow = start + PreciseTimeValue(10.5);
  texts(frame(0.0));
  // The log message joins the texts with a space after each one, so it ends in a space. Frames of
  // age 0 keep the latency at 0ms.
  EXPECT_EQ(logged(), (std::vector<std::string>{"TRACKING Latency: 0ms FPS: 30Hz CPU: 0% Mem: 300MB "}));
  // The interval now counts from the last log at 10.5 s: 20.0 is only 9.5 s later, while 20.6 is
  // 10.1 s later and logs again.
  wallNow = start + PreciseTimeValue(20.0);
  texts(frame(0.0));
  EXPECT_EQ(logged().size(), 1u);
  wallNow = start + PreciseTimeValue(20.6);
  texts(frame(0.0));
  EXPECT_EQ(logged().size(), 2u);
}

TEST_F(OverlayPerformanceTest, TheBlockStandsAtTenPercentAndItsSpacingGrowsWithTheImagesHeight)
{
  const int height = QFontMetrics(videoLib::overlayFont(0)).height();
  EXPECT_EQ(processor->lineHeight(), height);
  for (const int rows : {480, 960}) {
    SCOPED_TRACE(rows);
    const auto item = frame(0.05, 30.0f, rows);
    const auto& image = *item->videoFrame(0).sourceImage().sourceImage();
    const auto found = lines(item);
    ASSERT_EQ(found.size(), 5u);
    // Two font heights per line at 480 rows and four at 960, so the spacing keeps its share of the
    // image's height.
    const float step = static_cast<float>(height) * static_cast<float>(rows) / 480.0f * 2.0f;
    for (std::size_t i = 0; i < found.size(); ++i) {
      // The block starts at 10 % of the image, which is x = 64 of 640 columns and y = 48 or 96.
      // The pixel position is then converted to the l coordinates that the overlay uses.
      const ov::vector::dVector2 at = image.l_from_p(ov::vector::dVector2(64.0, rows * 0.1 + step * static_cast<float>(i)));
      EXPECT_NEAR(found[i].x, at.x(), 1e-3) << i;
      EXPECT_NEAR(found[i].y, at.y(), 1e-3) << i;
    }
    EXPECT_EQ(processor->textStyle().horizontalAlignment, 0);
    EXPECT_EQ(processor->textStyle().verticalAlignment, 0);
    EXPECT_EQ(processor->textStyle().fontSize, 0);
    EXPECT_FALSE(processor->textStyle().background);
  }
}

} // namespace overlay_performance_test
