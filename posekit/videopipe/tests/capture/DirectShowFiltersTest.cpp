/*
 * Checks the filter that stands for one capture node, and the translation of the node's pixel
 * formats, sizes and intervals into media types. Opening a filter enumerates the node's formats
 * and may add a 30 Hz entry after trying it on the device; setFormat() then takes a listed format
 * and compares what the device reads back. Since opening can itself call the device, tests that
 * count calls reset the counters first. The last two tests call the enumeration and conversion
 * functions without a filter.
 */
#include "posekit/videopipe/capture/CaptureDeviceFilter.h"
#include "posekit/videopipe/capture/CaptureFormats.h"
#include "posekit/videopipe/capture/DirectShowFilters.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/tests/capture/CaptureTesting.h"

#include <gtest/gtest.h>

#include <chrono>

namespace direct_show_filters_test {

using namespace DirectShow;
using namespace DirectShow::Private;
using posekit::test::CaptureTest;
using posekit::test::expectError;
namespace vc = platform::videocapture;
using Op = vc::FakeCaptureSystem::Operation;

class CameraFilterTest : public CaptureTest
{
protected:
  // Construction binds the node, so a node that cannot be used throws here.
  std::unique_ptr<DirectShowCameraFilter> open(const std::string& path)
  {
    return std::make_unique<DirectShowCameraFilter>(QStringLiteral("Cam"), displayName(path));
  }
  // Matches within 0.01 Hz, because rates are computed from interval fractions.
  static int count(const DirectShowCameraFilter& filter, double rate)
  {
    int n = 0;
    for (const VideoMediaType& f : filter.supportedFormats())
      n += std::abs(f.frameRate() - rate) < 0.01;
    return n;
  }
};

// The three devices list 15, 15 and 10 Hz. The first accepts 1/30 s although it does not list it
// and gains a second format; the second refuses and keeps one.
TEST_F(CameraFilterTest, SmallFormatsListedSlowGainA30HzEntryOnlyWhenTheDeviceTakesIt)
{
  auto& taking = fake.addDevice("/dev/video0", "Cam");
  fake.addFormat(taking, vc::kPixelYUYV, {{640, 480}}, {{1, 15}});
  taking.extraIntervals = {{1, 30}};
  auto& refusing = fake.addDevice("/dev/video1", "Cam");
  fake.addFormat(refusing, vc::kPixelYUYV, {{640, 480}}, {{1, 15}});
  auto& large = fake.addDevice("/dev/video2", "Cam");
  fake.addFormat(large, vc::kPixelYUYV, {{1280, 720}}, {{1, 10}});
  large.extraIntervals = {{1, 30}};

  const auto takes = open("/dev/video0");
  ASSERT_EQ(takes->supportedFormats().size(), 2u);
  EXPECT_EQ(count(*takes, 15.0), 1);
  EXPECT_EQ(count(*takes, 30.0), 1);
  EXPECT_EQ(takes->supportedFormats()[0].name(), "YUY2");

  const auto refuses = open("/dev/video1");
  ASSERT_EQ(refuses->supportedFormats().size(), 1u);
  EXPECT_EQ(count(*refuses, 15.0), 1);

  // Drops the calls made for the first two nodes. The 1280 x 720 device would accept 30 Hz too,
  // but no SetFormat call means that it was not even tried.
  fake.resetCalls();
  const auto big = open("/dev/video2");
  ASSERT_EQ(big->supportedFormats().size(), 1u);
  EXPECT_EQ(fake.calls(Op::SetFormat), 0);
}

// 30000/1001 is 29.97 Hz, 0.03 Hz below 30, so the two intervals merge into one format. The first
// one listed stays: 30 Hz would miss the tolerance of 0.01.
TEST_F(CameraFilterTest, RatesLessThanOneHertzApartAreOneFormat)
{
  auto& device = fake.addDevice("/dev/video0", "Cam");
  fake.addFormat(device, vc::kPixelYUYV, {{640, 480}}, {{1001, 30000}, {1, 30}});
  const auto filter = open("/dev/video0");
  ASSERT_EQ(filter->supportedFormats().size(), 1u);
  EXPECT_NEAR(filter->supportedFormats()[0].frameRate(), 29.97, 0.01);
}

// An unlisted format is refused before the device is touched. A listed one is written and then
// read back, and a different size or rate counts as a refusal that leaves the current format as it
// was.
TEST_F(CameraFilterTest, SetFormatVerifiesWhatTheDeviceReadsBack)
{
  auto& device = addYuyvCamera("/dev/video0", "Cam");
  const auto filter = open("/dev/video0");
  const VideoMediaType before = filter->currentFormat();
  ASSERT_TRUE(before.isValid());

  fake.resetCalls();
  const VideoMediaType unlisted(MEDIASUBTYPE_YUY2, 30.0, ov::vector::iVector2(800, 600));
  EXPECT_FALSE(filter->setFormat(unlisted, false));
  EXPECT_EQ(fake.calls(Op::SetFormat), 0);
  EXPECT_EQ(fake.calls(Op::SetInterval), 0);

  const VideoMediaType small(MEDIASUBTYPE_YUY2, 15.0, ov::vector::iVector2(320, 240));
  EXPECT_TRUE(filter->setFormat(small, false));
  EXPECT_EQ(fake.withDevice("/dev/video0", [](auto& d) { return d.format.width; }), 320u);
  EXPECT_EQ(fake.withDevice("/dev/video0", [](auto& d) { return d.interval.denominator; }), 15u);
  EXPECT_TRUE(filter->currentFormat() == small);

  // Another size read back, then another rate: refused, the current format stays.
  fake.withDevice("/dev/video0", [](auto& d) { d.readBackSize = vc::FrameSize{320, 240}; });
  const VideoMediaType vga(MEDIASUBTYPE_YUY2, 30.0, ov::vector::iVector2(640, 480));
  EXPECT_FALSE(filter->setFormat(vga, false));
  EXPECT_TRUE(filter->currentFormat() == small);
  // Now the size is read back as set, but the interval stays at 1/15 s while 30 Hz was asked for.
  fake.withDevice("/dev/video0", [](auto& d) {
    d.readBackSize.reset();
    d.readBackInterval = vc::Fraction{1, 15};
  });
  EXPECT_FALSE(filter->setFormat(vga, false));
  EXPECT_TRUE(filter->currentFormat() == small);
  (void)device;
}

// Without a settable interval the rate cannot be verified, so the requested one is taken as it is
// and no SetInterval call is made.
TEST_F(CameraFilterTest, DriversWithoutIntervalsReadBackTheRateAskedFor)
{
  auto& device = addYuyvCamera("/dev/video0", "Cam");
  device.intervalSettable = false;
  device.reportsInterval = false;
  const auto filter = open("/dev/video0");
  fake.resetCalls();
  const VideoMediaType small(MEDIASUBTYPE_YUY2, 15.0, ov::vector::iVector2(320, 240));
  EXPECT_TRUE(filter->setFormat(small, false));
  EXPECT_EQ(fake.calls(Op::SetInterval), 0);
}

// Construction fails in different ways: an empty path does not parse, a missing or locked node
// does not bind, and a node that captures but cannot stream has no pin.
TEST_F(CameraFilterTest, NodesWithoutStreamingOrThatDoNotOpenFail)
{
  auto& readOnly = fake.addDevice("/dev/video0", "Cam");
  readOnly.capabilities = vc::kCapVideoCapture;
  auto& locked = fake.addDevice("/dev/video1", "Cam");
  locked.openError = EACCES;

  expectError<DirectShowException>([&] { open("/dev/video0"); }, "Pin not found");
  expectError<DirectShowException>([&] { open("/dev/video1"); },
                                   "Failed to bind moniker to filter: ");
  const std::string details = expectError<DirectShowException>(
      [&] { open("/dev/video9"); }, "Failed to bind moniker to filter: ");
  // The HRESULT wraps the Win32 code 2, file not found.
  EXPECT_NE(details.find("0x80070002"), std::string::npos) << details;
  expectError<DirectShowException>([&] { open(""); }, "Failed to parse display name for device: ");
}

// The prefix test is case sensitive, as the capital "@DEVICE:DMO:" shows.
TEST_F(CameraFilterTest, CompressorsAndPropertyPages)
{
  EXPECT_TRUE(DirectShowCompressionFilter::isDmoDisplayName(
      QStringLiteral("@device:dmo:{24E037AA}{4A69B442}")));
  EXPECT_FALSE(
      DirectShowCompressionFilter::isDmoDisplayName(QStringLiteral("@device:cm:{33D9A760}\\mrle")));
  EXPECT_FALSE(
      DirectShowCompressionFilter::isDmoDisplayName(QStringLiteral("@DEVICE:DMO:{24E037AA}")));

  addYuyvCamera("/dev/video0", "Cam");
  const auto filter = open("/dev/video0");
  const auto start = std::chrono::steady_clock::now();
  // Has to return at once; a dialog that waits for the user would block the test run.
  filter->showPropertyPages(nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  ASSERT_NE(filter->controlAccess(), nullptr) << "the node's controls";
  ASSERT_NE(filter->capturePin(), nullptr);
  EXPECT_EQ(filter->capturePin()->category(), PIN_CATEGORY_CAPTURE);
}

// A range is reduced to its two ends and the usual points inside it. Sizes from 320 x 240 to 1280
// x 960 give 640 x 480 as well, and intervals from 1/60 to 1/5 s give 30 Hz as well, which makes 3
// x 3 = 9 formats.
TEST_F(CameraFilterTest, DriverAnswersAreCheckedAndRangesGiveTheirEndsAndTheCommonPoints)
{
  auto& device = fake.addDevice("/dev/video0", "Cam");
  vc::FakeCaptureSystem::Format ranged;
  ranged.pixelFormat = vc::kPixelGREY;
  ranged.sizes.kind = vc::RangeKind::Stepwise;
  ranged.sizes.min = {320, 240};
  ranged.sizes.max = {1280, 960};
  ranged.sizes.step = {16, 16};
  ranged.intervals.kind = vc::RangeKind::Continuous;
  ranged.intervals.min = {1, 60};
  ranged.intervals.max = {1, 5};
  fake.addFormat(device, ranged);
  // Of these sizes and intervals only 640 x 480 at 1/25 s survives. A zero width, a zero numerator
  // or a zero denominator would give no usable format or rate.
  fake.addFormat(device, vc::kPixelBGR24, {{0, 480}, {20000, 20}, {640, 480}},
                 {{0, 30}, {1, 0}, {1, 25}});

  vc::Handle handle = vc::kNoHandle;
  ASSERT_EQ(fake.open("/dev/video0", handle), 0);
  std::vector<CaptureCapability> caps;
  ASSERT_EQ(enumerateCaptureCapabilities(fake, handle, caps), 0);
  fake.close(handle);

  std::vector<std::string> seen;
  // Rates are rounded to whole numbers, so the comparison does not depend on the last digits of a
  // fraction. The expected order is size by size, with the highest rate first.
  for (const CaptureCapability& c : caps)
    seen.push_back(mediaSubtypeName(c.type.subtype()) + " " + std::to_string(c.type.width()) + "x" +
                   std::to_string(c.type.height()) + "@" +
                   std::to_string(static_cast<int>(c.type.frameRate() + 0.5)));
  const std::vector<std::string> expected = {
      "Y800 320x240@60", "Y800 320x240@30", "Y800 320x240@5",   "Y800 640x480@60",
      "Y800 640x480@30", "Y800 640x480@5",  "Y800 1280x960@60", "Y800 1280x960@30",
      "Y800 1280x960@5", "RGB24 640x480@25"};
  EXPECT_EQ(seen, expected);
  // BGR rows are top-down RGB24.
  EXPECT_FALSE(caps.back().type.isBottomUp());
  // A negative height in the bitmap header marks rows stored from the top down.
  EXPECT_LT(caps.back().type.mediaType().formatAs<VIDEOINFOHEADER>()->bmiHeader.biHeight, 0);
}

// The Windows RGB24 type stores blue first, so the BGR24 pixel format maps to it, while RGB24
// keeps a type made from its own code.
TEST(CaptureFormats, SubtypesOfThePixelFormats)
{
  EXPECT_EQ(captureSubtype(vc::kPixelYUYV), MEDIASUBTYPE_YUY2);
  EXPECT_EQ(captureSubtype(vc::kPixelGREY), MEDIASUBTYPE_Y800);
  EXPECT_EQ(captureSubtype(vc::kPixelY16), MEDIASUBTYPE_Y16);
  EXPECT_EQ(captureSubtype(vc::kPixelYU12), MEDIASUBTYPE_I420);
  EXPECT_EQ(captureSubtype(vc::kPixelBGR24), MEDIASUBTYPE_RGB24);
  EXPECT_EQ(captureSubtype(vc::kPixelBGR32), MEDIASUBTYPE_RGB32);
  EXPECT_EQ(captureSubtype(vc::kPixelXBGR32), MEDIASUBTYPE_RGB32);
  EXPECT_EQ(captureSubtype(vc::kPixelABGR32), MEDIASUBTYPE_RGB32);
  EXPECT_EQ(captureSubtype(vc::kPixelMJPG), fourccGuid("MJPG"));
  EXPECT_EQ(captureSubtype(vc::kPixelRGB24), fourccGuid("RGB3"));
  const VideoMediaType mjpg = captureMediaType(vc::kPixelMJPG, 1280, 720, {1, 30});
  EXPECT_TRUE(mjpg.isValid());
  // Compressed frames are a valid media type but have no image code, hence -1.
  EXPECT_EQ(mjpg.imageCode(), -1);
  EXPECT_EQ(mjpg.name(), "MJPG");
  EXPECT_EQ(intervalOfRate(30.0), (vc::Fraction{1, 30}));
  // The NTSC rate has to come back as its exact fraction and not as 1/30.
  EXPECT_EQ(intervalOfRate(30000.0 / 1001.0), (vc::Fraction{1001, 30000}));
}

} // namespace direct_show_filters_test
