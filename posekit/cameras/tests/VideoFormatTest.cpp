/*
 * Covers the video format value type and the two list operations built on it: choosing a preferred
 * format and normalising a list. The choice is table-driven, each row giving a list, the limits
 * and the expected format with its index in that list. The other tests fix the rules for equality,
 * validity and text, and the fatal preconditions. Equality is looser than identity, as it
 * tolerates small rate differences and ignores the bottom-up flag, so the table compares field by
 * field.
 */
#include "posekit/cameras/VideoFormat.h"

#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageCode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace video_format_test {

using CameraPack::VideoFormat;
using namespace ov::image;

// The largest unsigned value, expected as the index when no format is chosen.
constexpr unsigned kNoIndex = static_cast<unsigned>(-1);

VideoFormat vga(int code, double rate, bool bottomUp = false)
{
  return VideoFormat(code, rate, 640, 480, bottomUp);
}

struct PreferredCase
{
  const char* what;
  std::vector<VideoFormat> formats;
  bool vgaOnly;
  double minimum, maximum, preferred;
  VideoFormat expected; // compared field by field, bottom-up included
  unsigned index;
};

TEST(VideoFormat, FindPreferredFormatChoosesSizeRateAndCode)
{
  const VideoFormat none;
  // Size is decided before rate: 320x240 at 30 Hz beats 1280x960 at 60 Hz. The clamping rows have
  // rates picked to show the difference: with 100 left unclamped, 90 would be nearer than 70, but
  // from 60 the nearest is 70; likewise 5 would pick 10, and 20 picks 15. A list of one skips the
  // validity and rate checks but not the VGA-only one, whereas two invalid formats give none.
  const std::vector<PreferredCase> cases = {
      {"VGA kept, 15 Hz outside the window, YUY2 before BGR_24U",
       {vga(BGR_24U, 30), vga(BGR_24U, 15), vga(YUY2, 30)}, false, 20, 60, 60, vga(YUY2, 30), 2},
      {"no VGA: the size nearest VGA",
       {VideoFormat(GRAY_8U, 60, 1280, 960), VideoFormat(GRAY_8U, 30, 320, 240)}, false, 20, 60,
       60, VideoFormat(GRAY_8U, 30, 320, 240), 1},
      {"no VGA rate in the window: every VGA rate stays, the nearest wins",
       {vga(GRAY_8U, 7.5), vga(GRAY_8U, 15)}, false, 20, 60, 60, vga(GRAY_8U, 15), 1},
      {"preferred 100 is clamped to 60", {vga(GRAY_8U, 90), vga(GRAY_8U, 70)}, false, 20, 60, 100,
       vga(GRAY_8U, 70), 1},
      {"preferred 5 is clamped to 20", {vga(GRAY_8U, 10), vga(GRAY_8U, 15)}, false, 20, 60, 5,
       vga(GRAY_8U, 15), 1},
      {"GRAY_8U before YUY2", {vga(YUY2, 30), vga(GRAY_8U, 30)}, false, 20, 60, 60,
       vga(GRAY_8U, 30), 1},
      {"none of the listed codes: the first top-down format",
       {vga(GRAY_32F, 30, true), vga(GRAY_16U, 30, false)}, false, 20, 60, 60,
       vga(GRAY_16U, 30, false), 1},
      {"duplicates by rate: the index of the first of them",
       {vga(YUY2, 29.7), vga(YUY2, 30.2)}, false, 20, 60, 60, vga(YUY2, 29.7), 0},
      {"one format, VGA only, not VGA", {VideoFormat(GRAY_8U, 30, 320, 240)}, true, 20, 60, 60,
       none, kNoIndex},
      {"one format taken as it is, even invalid", {VideoFormat(GRAY_8U, 0, 320, 240)}, false, 20,
       60, 60, VideoFormat(GRAY_8U, 0, 320, 240), 0},
      {"one VGA format, VGA only", {vga(GRAY_8U, 5)}, true, 20, 60, 60, vga(GRAY_8U, 5), 0},
      {"VGA only, no VGA among two",
       {VideoFormat(GRAY_8U, 30, 320, 240), VideoFormat(GRAY_8U, 30, 800, 600)}, true, 20, 60, 60,
       none, kNoIndex},
      {"VGA only keeps VGA", {VideoFormat(GRAY_8U, 30, 320, 240), vga(BGR_24U, 30)}, true, 20, 60,
       60, vga(BGR_24U, 30), 1},
      {"two formats, none valid", {VideoFormat(GRAY_8U, 0, 640, 480), VideoFormat(-1, 30, 640, 480)},
       false, 20, 60, 60, none, kNoIndex},
      {"no formats", {}, false, 20, 60, 60, none, kNoIndex},
  };
  for (const PreferredCase& c : cases) {
    // A value no row expects, so a call that left the index unset would fail, also where nothing
    // is chosen.
    unsigned index = 12345;
    const VideoFormat chosen =
        VideoFormat::findPreferredFormat(c.formats, index, c.vgaOnly, c.minimum, c.maximum, c.preferred);
    EXPECT_EQ(chosen.isValid(), c.expected.isValid()) << c.what;
    EXPECT_EQ(chosen.imageCode(), c.expected.imageCode()) << c.what;
    EXPECT_EQ(chosen.frameRate(), c.expected.frameRate()) << c.what;
    EXPECT_EQ(chosen.size(), c.expected.size()) << c.what;
    EXPECT_EQ(chosen.bottomUp(), c.expected.bottomUp()) << c.what;
    EXPECT_EQ(index, c.index) << c.what;
  }
  // The short form: false, [20, 60], 60.
  EXPECT_EQ(VideoFormat::findPreferredFormat(cases[0].formats).toString(), "YUY2 (640,480) 30.00 hz");
}

TEST(VideoFormat, FindPreferredFormatPreconditions)
{
  unsigned index = 0;
  // One usable format is enough to show that the limits are checked even when there is nothing to
  // choose between.
  const std::vector<VideoFormat> formats = {vga(GRAY_8U, 30)};
  testing_support::expectFatal(
      [&] { VideoFormat::findPreferredFormat(formats, index, false, -1.0, 60.0, 60.0); },
      "Precondition failure: min_vga_frame_rate >= 0.0");
  testing_support::expectFatal(
      [&] { VideoFormat::findPreferredFormat(formats, index, false, 61.0, 60.0, 60.0); },
      "Precondition failure: min_vga_frame_rate <= max_vga_frame_rate");
}

TEST(VideoFormat, NormalizeDropsInvalidSortsAndMergesRatesUnderOneHertz)
{
  std::vector<VideoFormat> formats = {
      vga(BGR_24U, 30), VideoFormat(YUY2, 30, 320, 240), vga(YUY2, 30.2),  vga(YUY2, 60),
      VideoFormat(YUY2, 0, 640, 480), vga(YUY2, 29.7),    vga(YUY2, 30.6),
  };
  // Works in place. The format with rate 0 goes, then the order is by code, larger size and higher
  // rate. Of 30.2, 29.7 and 30.6 the first in the input survives, though 30.6 is higher, so seven
  // entries become four.
  VideoFormat::normalizeFormats(formats);
  std::vector<std::string> texts;
  for (const VideoFormat& f : formats)
    texts.push_back(f.toString());
  // 29.7 and 30.6 follow 30.2 (stable) and lie less than 1 Hz from the first of their run.
  EXPECT_EQ(texts, (std::vector<std::string>{"YUY2 (640,480) 60.00 hz", "YUY2 (640,480) 30.20 hz",
                                             "YUY2 (320,240) 30.00 hz", "BGR_24U (640,480) 30.00 hz"}));
}

TEST(VideoFormat, EqualityTextValidityAndPeriod)
{
  // A difference of 0.5 Hz still counts as equal; one of 1.0 Hz does not.
  EXPECT_EQ(vga(GRAY_8U, 29.7), vga(GRAY_8U, 30.2));
  EXPECT_NE(vga(GRAY_8U, 29.5), vga(GRAY_8U, 30.5));
  EXPECT_EQ(vga(GRAY_8U, 30, true), vga(GRAY_8U, 30, false));
  EXPECT_NE(vga(GRAY_8U, 30), vga(YUY2, 30));
  // Compares what the picture looks like in memory, so the rate plays no part but a single row
  // more does.
  EXPECT_TRUE(vga(GRAY_8U, 15).sameImage(vga(GRAY_8U, 60)));
  EXPECT_FALSE(vga(GRAY_8U, 15).sameImage(VideoFormat(GRAY_8U, 15, 640, 481)));

  EXPECT_EQ(vga(BGR_24U, 30).toString(), "BGR_24U (640,480) 30.00 hz");
  EXPECT_EQ(VideoFormat(GRAY_8U, 7.499, 320, 240).toString(), "GRAY_8U (320,240) 7.50 hz");
  EXPECT_DOUBLE_EQ(vga(GRAY_8U, 25).framePeriod(), 0.04);
  // Without a rate the period is 0 instead of the result of a division by zero.
  EXPECT_EQ(VideoFormat().framePeriod(), 0.0);
  EXPECT_FALSE(VideoFormat().isValid());

  // Capturing starts before the format is made, so the warning is caught whether making or
  // checking it logs the text.
  testing_support::LogCapture log;
  const VideoFormat noRate(GRAY_8U, 0, 640, 480);
  EXPECT_FALSE(noRate.isValid());
  EXPECT_TRUE(log.contains("WARNING: Invalid format: GRAY_8U (640,480) 0.00 hz"));
  EXPECT_FALSE(VideoFormat(GRAY_8U, 30, 0, 480).isValid());
  EXPECT_FALSE(VideoFormat(-1, 30, 640, 480).isValid());

  VideoFormat f = noRate;
  f.setFrameRate(30.0);
  EXPECT_TRUE(f.isValid());
  testing_support::expectFatal([&] { f.setFrameRate(0.0); }, "Precondition failure: frame_rate > 0.0");
  // NaN fails every ordered comparison, so the condition frame_rate > 0.0 refuses it as it does 0.
  testing_support::expectFatal([&] { f.setFrameRate(std::numeric_limits<double>::quiet_NaN()); },
                               "Precondition failure: frame_rate > 0.0");
  // The refused calls have left the earlier rate in place.
  EXPECT_EQ(f.frameRate(), 30.0);
}

} // namespace video_format_test
