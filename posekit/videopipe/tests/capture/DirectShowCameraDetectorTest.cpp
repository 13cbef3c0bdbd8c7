/*
 * Checks which devices the camera detector reports, and with which index, formats and lens file.
 * The fixture's detect() registers the video source detector with the process-wide factory and
 * then runs the camera detector on the scripted devices. Its destructor clears the factory, so no
 * registration carries over into the next test. The last test needs no devices and checks just the
 * mapping from model names to lens file names.
 */
#include "posekit/cameras/CameraDetectionResult.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/VideoSourceFactory.h"
#include "posekit/videopipe/capture/DirectShowCamera.h"
#include "posekit/videopipe/capture/DirectShowVideoSource.h"
#include "posekit/videopipe/tests/capture/CaptureTesting.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace direct_show_camera_detector_test {

using namespace CameraPack;
namespace vc = platform::videocapture;

class CameraDetectorTest : public posekit::test::CaptureTest
{
protected:
  ~CameraDetectorTest() override { VideoSourcePack::VideoSourceFactory::instance().clear(); }

  CameraDetectionResult detect()
  {
    VideoSourcePack::DirectShowVideoSourceDetector sources;
    VideoSourcePack::VideoSourceFactory::registerDetector(sources);
    return DirectShowCameraDetector().detect();
  }
};

// Both failing devices leave a warning in the log and no entry in the result, and neither ends the
// detection.
TEST_F(CameraDetectorTest, FailingDevicesAreSkippedAndTheNextKeepsItsPosition)
{
  // Set to another format than its first, which it then refuses to take.
  auto& refused = addYuyvCamera("/dev/video0", "Refused");
  refused.format = vc::FakeCaptureSystem::imageLayout(vc::kPixelYUYV, 320, 240);
  refused.interval = {1, 15};
  // The size read back stays 320 x 240, so asking for the first format, 640 x 480, counts as
  // refused.
  refused.readBackSize = vc::FrameSize{320, 240};
  // Only a format that nothing here can read.
  auto& unreadable = fake.addDevice("/dev/video1", "Unreadable");
  fake.addFormat(unreadable, vc::fourcc('Z', 'Z', 'Z', 'Z'), {{1280, 720}}, {{1, 30}});
  addYuyvCamera("/dev/video2", "HD Webcam");
  testing_support::LogCapture log;
  const CameraDetectionResult result = detect();
  EXPECT_TRUE(log.contains("WARNING: Unable to use camera: Refused: "));
  EXPECT_TRUE(log.contains("Unable to set camera format"));
  EXPECT_TRUE(log.contains("WARNING: Unable to use camera: Unreadable: no compatible video format could be found"));
  ASSERT_EQ(result.instanceInfo().size(), 1u);
  const CameraInstanceInfo& info = result.instanceInfo()[0];
  // The index is the place among the listed devices, counting the two that failed, and not the
  // place in the result.
  EXPECT_EQ(info.instanceIndex(), 2);
  EXPECT_EQ(info.typeName(), "DirectShowCamera");
  EXPECT_EQ(info.modelName().toStdString(), "HD Webcam");
  EXPECT_EQ(info.lensParamsFile().toStdString(), "HD Webcam.lens");
  // Two sizes at two rates each make four formats.
  EXPECT_EQ(info.possibleFormats().size(), 4u);
}

// The names are equal, so each entry must reach its own device by index. The different sizes would
// reveal it if the first node were probed twice.
TEST_F(CameraDetectorTest, TwoIdenticalDevicesAreEachProbedOnTheirOwnNode)
{
  auto& first = fake.addDevice("/dev/video0", "Twin");
  fake.addFormat(first, vc::kPixelYUYV, {{640, 480}}, {{1, 30}});
  auto& second = fake.addDevice("/dev/video1", "Twin");
  fake.addFormat(second, vc::kPixelYUYV, {{320, 240}}, {{1, 30}});
  const CameraDetectionResult result = detect();
  ASSERT_EQ(result.instanceInfo().size(), 2u);
  EXPECT_EQ(result.instanceInfo()[0].instanceIndex(), 0);
  EXPECT_EQ(result.instanceInfo()[1].instanceIndex(), 1);
  EXPECT_EQ(result.instanceInfo()[0].possibleFormats()[0].size(), ov::vector::iVector2(640, 480));
  EXPECT_EQ(result.instanceInfo()[1].possibleFormats()[0].size(), ov::vector::iVector2(320, 240));
  const std::vector<std::string> opened = fake.openedPaths();
  EXPECT_NE(std::find(opened.begin(), opened.end(), "/dev/video1"), opened.end());
}

TEST_F(CameraDetectorTest, NoDeviceGivesAnEmptyResult)
{
  EXPECT_TRUE(detect().instanceInfo().empty());
}

// Slashes, backslashes and line breaks become underscores, so "../up" gives ".._up.lens" and
// cannot lead out of the folder. An empty name and ".." give no file. Two model names have no lens
// file, matched with their exact case: "point grey camera" in small letters still gets one.
TEST(DirectShowCameraDetector, LensFileNamesStayInTheirFolder)
{
  const std::pair<const char*, const char*> cases[] = {
      {"HD Webcam", "HD Webcam.lens"},   {"Point Grey Camera", ""}, {"PGR Streaming Digital Camera", ""},
      {"a/b", "a_b.lens"},               {"a\\b", "a_b.lens"},       {"..", ""},
      {"x\ny", "x_y.lens"},              {"", ""},                   {"../up", ".._up.lens"},
      {"point grey camera", "point grey camera.lens"}};
  for (const auto& [name, lens] : cases)
    EXPECT_EQ(DirectShowCameraDetector::lensFileName(name), lens) << name;
}

} // namespace direct_show_camera_detector_test
