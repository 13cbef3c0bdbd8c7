/*
 * Checks how cameras are found and described, and the small helpers that need no camera: code
 * tables, image memory and the frame timer. The list tests add cameras to the fake driver and ask
 * the shared PtGreyInfo, which enumerates on first access, reads each camera through a temporary
 * context and keeps the result until uninitialize. Those tests use the fixture to begin and end
 * with an empty list; the helper tests are plain cases without it.
 */
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/PtGreyFrameTimer.h"
#include "posekit/cameras/PtGreyImageMemory.h"
#include "posekit/cameras/PtGreyInfo.h"
#include "posekit/cameras/PtGreyTables.h"
#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/cameras/tests/PtGreyFakeDriver.h"
#include "posekit/diagnostics/PreciseClock.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageCode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace pt_grey_info_test {

using namespace CameraPack::PtGrey;
using testing_support::LogCapture;
// Adds nothing to its base; the test macro takes the suite's name from the class, so the suite
// needs a type of its own.
class PtGreyInfoTest : public testing_support::PtGreyDriverTest {};
namespace cd = platform::cameradriver;

TEST(PtGreyDriverText, IsCutAtTheFirstZeroOrAtItsCapacity)
{
  char text[cd::kTextSize];
  // Fills the whole array, so there is no terminating zero to find and the length has to stop at
  // kTextSize.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(cd::boundedText(text).size(), cd::kTextSize);
  text[3] = '\0';
  EXPECT_EQ(cd::boundedText(text), "xxx");
  EXPECT_EQ(cd::boundedText(nullptr), "");
}

// Does without the fixture, which would install a driver before the test begins.
TEST(PtGreyInfoNoDriver, GivesNothingAndLogsNothingUntilADriverIsThere)
{
  PtGreyInfo& info = PtGreyInfo::instance();
  info.setSettleTimeForTesting(0);
  info.uninitialize();
  cd::installDriverForTesting(nullptr);
  LogCapture log;
  EXPECT_TRUE(info.cameraInfoList().empty());
  EXPECT_TRUE(info.cameraInfoList().empty());
  EXPECT_TRUE(log.lines().empty());

  cd::FakeCameraDriver driver;
  cd::FakeCameraDriver::Camera camera;
  camera.serial = 7;
  driver.addCamera(camera);
  cd::installDriverForTesting(&driver);
  // No uninitialize comes before this access: the empty result without a driver was not kept, so a
  // driver that turns up later is still enumerated.
  EXPECT_EQ(info.cameraInfoList().size(), 1u);
  // The driver is a local variable, so the list and the global pointer have to be cleared before
  // it goes out of scope.
  info.uninitialize();
  cd::installDriverForTesting(nullptr);
}

// A library of another revision stops the access before the enumeration, and nothing is
// remembered, so the second access repeats the check and both messages.
TEST_F(PtGreyInfoTest, AnotherRevisionWarnsOnEveryAccessAndGivesNoCamera)
{
  driver.addCamera(camera(1));
  driver.setLibraryVersion(108000);
  LogCapture log;
  EXPECT_TRUE(PtGreyInfo::instance().cameraInfoList().empty());
  EXPECT_TRUE(PtGreyInfo::instance().cameraInfoList().empty());
  const std::string warning =
      "WARNING: This executable was compiled with PGRFlyCapture SDK revision: 108323, but DLL is 108000";
  int revisions = 0;
  int warnings = 0;
  for (const std::string& message : log.messages()) {
    // The comparison adds 1 for a match, so this counts lines that equal the text exactly.
    revisions += message == "PGRFlyCapture revision: 108000";
    warnings += message == warning;
  }
  EXPECT_EQ(revisions, 2);
  EXPECT_EQ(warnings, 2);
  EXPECT_EQ(driver.count("busEnumerateCameras"), 0);
}

TEST_F(PtGreyInfoTest, CamerasAreListedBySerialAsUnsignedNumbers)
{
  // 0x7FFFFFFF and 0x80000000 lie on either side of the sign bit: compared as signed numbers, the
  // larger one would be negative and come first.
  for (const std::uint32_t serial : {300u, 0x80000000u, 100u, 0x7FFFFFFFu, 200u})
    driver.addCamera(camera(serial));
  const auto list = PtGreyInfo::instance().cameraInfoList();
  ASSERT_EQ(list.size(), 5u);
  const std::uint32_t expected[] = {100u, 200u, 300u, 0x7FFFFFFFu, 0x80000000u};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].serialNumber, expected[i]);
    // Indices follow the sorted order and not the order in which the cameras were added.
    EXPECT_EQ(list[i].instanceIndex, static_cast<int>(i));
  }
}

TEST_F(PtGreyInfoTest, AnUnreadableCameraIsSkippedAndTheOthersKeepConsecutiveIndices)
{
  driver.addCamera(camera(100));
  // The broken camera's serial lies between the other two, so an index handed out before it was
  // skipped would show as a gap: camera 200 has to get 1 and not 2.
  auto broken = camera(150);
  broken.driverInfoFails = true;
  driver.addCamera(broken);
  driver.addCamera(camera(200));
  LogCapture log;
  const auto list = PtGreyInfo::instance().cameraInfoList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].serialNumber, 100u);
  EXPECT_EQ(list[1].serialNumber, 200u);
  EXPECT_EQ(list[1].instanceIndex, 1);
  EXPECT_TRUE(log.contains("WARNING: Error trying to read info about PointGrey camera. Skipping this camera: "
                           "flycaptureGetDriverInfo failed: failed"));
  // Each temporary context is destroyed, the broken camera's too.
  EXPECT_EQ(driver.liveContexts(), 0);
}

TEST_F(PtGreyInfoTest, AFailedEnumerationWarnsAndGivesNoCamera)
{
  driver.addCamera(camera(1));
  driver.failEnumeration(true);
  LogCapture log;
  EXPECT_TRUE(PtGreyInfo::instance().cameraInfoList().empty());
  EXPECT_TRUE(log.contains("WARNING: No PointGrey Cameras were detected: failed"));
  driver.failEnumeration(false);
  // A failed enumeration still counts as done, unlike a missing driver, so the camera stays hidden
  // although the driver works again.
  EXPECT_TRUE(PtGreyInfo::instance().cameraInfoList().empty()); // initialised until uninitialize
}

TEST_F(PtGreyInfoTest, AColourCameraIsRawUnlessItsTileFormatCannotBeRead)
{
  auto colour = camera(1, {{5, 4}, {6, 4}});
  colour.type = 1;
  driver.addCamera(colour);
  // The same record is changed and added a second time; the first camera keeps its own serial and
  // tile format, so the two can be compared.
  colour.serial = 2;
  colour.tileFormatSucceeds = false;
  driver.addCamera(colour);
  const auto list = PtGreyInfo::instance().cameraInfoList();
  ASSERT_EQ(list.size(), 2u);

  const PtGreyCameraInfo& raw = list[0];
  ASSERT_EQ(raw._formats.size(), 2u);
  EXPECT_FALSE(raw.onBoardColor);
  // Mode 5 has 8 bits and mode 6 has 16, so the raw sensor formats are 512 and 1024. Both are
  // converted to the same 24-bit colour output.
  EXPECT_EQ(raw._formats[0].sensorPixelFormat, 512);
  EXPECT_EQ(raw._formats[1].sensorPixelFormat, 1024);
  for (const PtGreyFormatInfo& format : raw._formats) {
    EXPECT_TRUE(format.raw);
    EXPECT_EQ(format.outputPixelFormat, 0x10000001);
    EXPECT_EQ(format.videoFormat.imageCode(), ov::image::BGR_24U);
  }

  const PtGreyCameraInfo& onBoard = list[1];
  // Without a tile format the raw data could not be turned into colour, so the camera is taken to
  // do that itself and its modes keep their plain grey formats.
  EXPECT_TRUE(onBoard.onBoardColor);
  ASSERT_EQ(onBoard._formats.size(), 2u);
  EXPECT_EQ(onBoard._formats[0].videoFormat.imageCode(), ov::image::GRAY_8U);
  EXPECT_EQ(onBoard._formats[1].videoFormat.imageCode(), ov::image::GRAY_16U);
  EXPECT_NE(onBoard.description().find("On-board col? : T\n"), std::string::npos);
}

TEST_F(PtGreyInfoTest, FormatsFollowTheProbeOrderAndThePossibleFormatsTheirPreference)
{
  // Adds the 30 Hz mode before the 15 Hz one; the list comes out with 15 first, because the rate
  // codes are probed in the order 3, 4.
  driver.addCamera(camera(1, {{5, 4}, {5, 3}}));
  const auto info = PtGreyInfo::instance().cameraInfo(0);
  ASSERT_EQ(info._formats.size(), 2u);
  EXPECT_EQ(info._formats[0].videoFormat.toString(), "GRAY_8U (640,480) 15.00 hz");
  EXPECT_EQ(info._formats[1].videoFormat.toString(), "GRAY_8U (640,480) 30.00 hz");
  EXPECT_TRUE(info.usbDriver);
  EXPECT_EQ(PtGreyInfo::instance().possibleFormats(0).size(), 2u);
}

TEST_F(PtGreyInfoTest, AnIndexOutOfRangeFailsItsPrecondition)
{
  driver.addCamera(camera(1));
  testing_support::expectFatal([] { PtGreyInfo::instance().possibleFormats(-1); },
                               "Precondition failure: instance_index >= 0");
  // With one camera, 1 is the first index past the end.
  testing_support::expectFatal([] { PtGreyInfo::instance().possibleFormats(1); },
                               "Precondition failure: instance_index < (int)_camera_info_list.size()");
  testing_support::expectFatal([] { PtGreyInfo::instance().cameraInfo(1); },
                               "Precondition failure: instance_index < (int)_camera_info_list.size()");
}

TEST_F(PtGreyInfoTest, UninitializeMakesTheNextAccessEnumerateAgain)
{
  driver.addCamera(camera(1));
  EXPECT_EQ(PtGreyInfo::instance().cameraInfoList().size(), 1u);
  driver.addCamera(camera(2));
  // The second camera is not seen yet, because the list of the first access is still in use; the
  // count of two enumerations below confirms it.
  EXPECT_EQ(PtGreyInfo::instance().cameraInfoList().size(), 1u);
  PtGreyInfo::instance().uninitialize();
  EXPECT_EQ(PtGreyInfo::instance().cameraInfoList().size(), 2u);
  EXPECT_EQ(driver.count("busEnumerateCameras"), 2);
}

// Compares the complete text, so a changed label, order or line break fails. Fields the test does
// not set, such as the driver name, show the fake's defaults.
TEST_F(PtGreyInfoTest, TheDescriptionsGiveEveryFieldOnItsOwnLine)
{
  auto c = camera(4242, {{5, 3}});
  c.model = 8;
  c.modelName = "Firefly";
  c.vendorName = "Maker";
  c.sensorInfo = "CMOS";
  driver.addCamera(c);
  const auto info = PtGreyInfo::instance().cameraInfo(0);
  EXPECT_EQ(info._formats[0].description(),
            "FlyCaptureVideoMode: 5\n"
            "FlyCaptureFrameRate: 3\n"
            "FlyCapturePixelFormat (sensor): 1\n"
            "FlyCapturePixelFormat (output): 1\n"
            "VideoFormat: GRAY_8U (640,480) 15.00 hz\n");
  EXPECT_EQ(info.description(),
            "\n"
            "Instance      : 0\n"
            "Driver name   : PGRUSBCAM.SYS\n"
            "Driver version: 1.0\n"
            "Serial #      : 4242\n"
            "Model id      : 8\n"
            "Model name    : Firefly\n"
            "Color?        : F\n"
            "On-board col? : F\n"
            "Vendor        : Maker\n"
            "Sensor        : CMOS\n"
            "DCAMVer       : 131\n"
            "Node #        : 0\n"
            "Bus #         : 0\n"
            "Max bus speed : 2\n"
            "Formats       : 1\n" +
                info._formats[0].description() + "\n");
}

TEST(PtGreyTables, ModesGiveTheirPixelFormatsRawAndNot)
{
  // Raw changes just the two grey formats, 1 to 512 and 32 to 1024. The unknown mode 99 falls back
  // to 1 even when raw is asked for.
  struct Case { int mode; int plain; int raw; };
  const Case cases[] = {{0, 8, 8},         {1, 4, 4},         {3, 4, 4},         {2, 2, 2},
                        {4, 0x10000001, 0x10000001},           {51, 0x10000001, 0x10000001},
                        {5, 1, 512},       {11, 1, 512},      {6, 32, 1024},     {52, 32, 1024},
                        {99, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(flyCaptureVideoModeToPixelFormat(c.mode, false), c.plain) << c.mode;
    EXPECT_EQ(flyCaptureVideoModeToPixelFormat(c.mode, true), c.raw) << c.mode;
  }
}

TEST(PtGreyTables, PixelFormatsGiveImageCodesAndBits)
{
  // Format 4 has an image code but reports 0 bits, and the unknown 77 gives -1 and 0, so a caller
  // has to expect a size of zero.
  struct Case { int format; int code; int bits; };
  const Case cases[] = {{1, ov::image::GRAY_8U, 8},   {512, ov::image::GRAY_8U, 8},
                        {32, ov::image::GRAY_16U, 16}, {1024, ov::image::GRAY_16U, 16},
                        {0x10000001, ov::image::BGR_24U, 24}, {0x10000002, ov::image::BGRA_32U, 32},
                        {4, ov::image::YUY2, 0},      {77, -1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(flyCapturePixelFormatToImageCode(c.format), c.code) << c.format;
    EXPECT_EQ(flyCapturePixelFormatBits(c.format), c.bits) << c.format;
  }
}

TEST(PtGreyTables, RateCodesGiveHzAndRegisterValues)
{
  // Codes 5 and 9 have no rate of their own and fall back to 30 Hz.
  const double hz[] = {1.875, 3.75, 7.5, 15, 30, 30, 60, 120, 240, 30};
  for (int code = 0; code < 10; ++code)
    EXPECT_EQ(flyCaptureFrameRateToHz(code), hz[code]) << code;

  // The rate sits in the top three bits. Code 5 is left out, so the field runs one behind from
  // there on: code 4 gives 4, but code 6 gives 5, or 0xA0000000. The zero at position 5 is a
  // filler the loop does not visit.
  const std::uint32_t values[] = {0, 0x20000000, 0x40000000, 0x60000000, 0x80000000, 0, 0xA0000000, 0xC0000000, 0xE0000000};
  for (unsigned int code : {0u, 1u, 2u, 3u, 4u, 6u, 7u, 8u}) {
    LogCapture log;
    EXPECT_EQ(flyCaptureFrameRateToRegisterVal(code), values[code]) << code;
    EXPECT_TRUE(log.lines().empty());
  }
  // Here the fallback is the value of code 6, 60 Hz, while the conversion to Hz falls back to 30
  // for the same codes.
  for (unsigned int code : {5u, 9u}) {
    LogCapture log;
    EXPECT_EQ(flyCaptureFrameRateToRegisterVal(code), 0xA0000000u);
    EXPECT_TRUE(log.contains("WARNING: Unrecognized frame-rate value, setting 60Hz"));
  }
}

TEST(PtGreyTables, ModesGiveTheirSizesAndTheProbeListsTheirOrder)
{
  struct Case { int mode; int width; int height; };
  // The last three entries have no known size and give -1 for both width and height, which callers
  // must not use as dimensions.
  const Case cases[] = {{0, 160, 120},  {1, 320, 240},   {2, 640, 480},   {6, 640, 480},   {7, 800, 600},
                        {17, 800, 600}, {19, 800, 600},  {8, 1024, 768},  {21, 1024, 768}, {10, 1280, 960},
                        {24, 1280, 960}, {11, 1600, 1200}, {50, 1600, 1200}, {52, 1600, 1200}, {12, -1, -1},
                        {25, -1, -1},   {-3, -1, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(flyCaptureVideoModeToSize(c.mode), std::make_pair(c.width, c.height)) << c.mode;
  // The order is part of the result, because the formats of a camera are listed as they are
  // probed.
  EXPECT_EQ(supportedVideoModes(), (std::vector<int>{4, 5, 6, 18, 7, 19, 21, 8, 9, 23, 10, 24, 51, 11, 52}));
  EXPECT_EQ(supportedFrameRates(), (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8}));
}

TEST(PtGreyImageMemory, RowsAreRoundedUpAndTheBlockAlignedWithItsMargin)
{
  const PtGreyImageMemory mono(1, 641, 3);
  EXPECT_EQ(mono.bytesPerRow(), 641);
  // Three rows of 641 bytes, plus 8192 spare bytes that leave room to move the start to a multiple
  // of 64.
  EXPECT_EQ(mono.size(), 641u * 3 + 8192);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mono.memoryBlock()) % 64, 0u);
  const PtGreyImageMemory bgr(0x10000001, 5, 2);
  // Five pixels of 24 bits make 15 bytes.
  EXPECT_EQ(bgr.bytesPerRow(), 15);
  const PtGreyImageMemory unknown(77, 5, 2);
  // An unknown format has 0 bits per pixel, so the rows are empty and just the margin is
  // allocated.
  EXPECT_EQ(unknown.bytesPerRow(), 0);
  EXPECT_EQ(unknown.size(), 8192u);

  const cd::ConversionImage record = bgr.toFlyCaptureImage();
  EXPECT_EQ(record.rows, 2);
  EXPECT_EQ(record.columns, 5);
  EXPECT_EQ(record.rowIncrement, 15);
  // The record points into the block and does not copy it, so it must not be used after the
  // PtGreyImageMemory is gone.
  EXPECT_EQ(record.data, bgr.memoryBlock());
  EXPECT_EQ(record.pixelFormat, 0x10000001);
  EXPECT_EQ(record.numImages, 1);

  testing_support::expectFatal([] { PtGreyImageMemory(1, 0, 3); }, "Precondition failure: width > 0");
  testing_support::expectFatal([] { PtGreyImageMemory(1, 3, -1); }, "Precondition failure: height > 0");
}

TEST(PtGreyFrameTimer, CountsFramesFromTheSequenceNumbers)
{
  PtGreyFrameTimer timer(false);
  const cd::TimeStamp stamp{1234, 567890, 0, 0, 0};
  // The first sequence number becomes the origin: 10 counts as frame 0, and 13 then gives 13 - 10
  // = 3.
  timer.update(10, stamp);
  EXPECT_EQ(timer.frameNumber(), 0u);
  timer.update(13, stamp);
  EXPECT_EQ(timer.frameNumber(), 3u);
  // A repeated sequence number still counts as one new frame, so the number moves from 3 to 4 and
  // does not stand still.
  timer.update(13, stamp);
  EXPECT_EQ(timer.frameNumber(), 4u);
  EXPECT_EQ(timer.utcTime(), ov::timer::PreciseTimeValue::fromSecondsAndMicroseconds(1234, 567890));
  // Forgets the origin, so 50 starts again at 0.
  timer.reset();
  timer.update(50, stamp);
  EXPECT_EQ(timer.frameNumber(), 0u);
}

TEST(PtGreyFrameTimer, AUsbCameraTakesTheComputersTime)
{
  PtGreyFrameTimer timer(true);
  ov::timer::PreciseTimeValue before;
  Timer::currentUtcTime(before, 1.0);
  // The stamp says 5 seconds, far below the 1.0e9 checked at the end, so passing shows that the
  // stamp was ignored in favour of the computer's clock.
  timer.update(1, cd::TimeStamp{5, 0, 0, 0, 0});
  // Allows one second of difference between the two clock readings.
  EXPECT_GT(timer.utcTime(), before - 1.0);
  EXPECT_GT(timer.utcTime(), ov::timer::PreciseTimeValue(1.0e9));
}

} // namespace pt_grey_info_test
