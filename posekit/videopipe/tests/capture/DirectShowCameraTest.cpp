/*
 * Drives cameras made by CameraFactoryHolder against a fake capture system, and in the last test
 * against a real node. A test adds devices and controls to the fake, gets its camera through
 * camera(), and compares the camera's answers with the control values in the fake, the signals
 * received or the frames delivered. The camera factory, the video source factory and the device
 * directory are shared by the whole process, so what a test registers has to be cleared at its
 * end. Devices have to be added before the first camera() call, because registration counts them
 * once.
 */
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/tests/CameraSignalRecorders.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/Rectification.h"
#include "posekit/videopipe/VideoSourceFactory.h"
#include "posekit/videopipe/capture/DirectShowCamera.h"
#include "posekit/videopipe/capture/DirectShowCameraController.h"
#include "posekit/videopipe/capture/DirectShowVideoSource.h"
#include "posekit/videopipe/capture/DirectShowFilterFactory.h"
#include "posekit/videopipe/tests/capture/CaptureTesting.h"

#include <gtest/gtest.h>

namespace direct_show_camera_test {

using namespace CameraPack;
namespace vc = platform::videocapture;

class CaptureCameraTest : public posekit::test::CaptureTest
{
protected:
  // Runs before the base fixture is torn down, so the factories are emptied while the fixture is
  // still whole. Without this the next test would meet the registration made here, and a repeated
  // registration keeps the first result.
  ~CaptureCameraTest() override
  {
    CameraFactoryHolder::instance().clear();
    VideoSourcePack::VideoSourceFactory::instance().clear();
  }

  vc::FakeCaptureSystem::Device& addCamera(const std::string& path, const std::string& card)
  {
    return addYuyvCamera(path, card);
  }
  // The range is 0 to maximum and the current value 0, so a different value read later shows that
  // the camera wrote to the gain. With vc::kControlReadOnly in flags the camera has to pass the
  // gain over.
  void addGain(vc::FakeCaptureSystem::Device& device, int maximum, std::uint32_t flags = 0)
  {
    fake.addControl(device, {vc::kCidGain, vc::ControlType::Integer, "Gain", 0, maximum, 1, 0, flags}, 0);
  }
  // Starts at 128, which makes a write of 0 by the camera visible.
  void addBrightness(vc::FakeCaptureSystem::Device& device)
  {
    fake.addControl(device, {vc::kCidBrightness, vc::ControlType::Integer, "Brightness", 0, 255, 1, 128, 0},
                    128);
  }
  // Registering again on a later call does no harm, since the first result stays. In these tests
  // index follows the order in which the nodes were added.
  std::shared_ptr<Camera> camera(int index = 0)
  {
    registerDirectShowCameraType();
    return CameraFactoryHolder::instance().access(DirectShowCamera::kTypeName, index);
  }
};

// The nodes differ in path and card name alone, so the card name has to decide. The third name
// lacks "Logitech" and is in capitals, yet it gets the same controllers as the second.
TEST_F(CaptureCameraTest, TheModelNamePicksControllerAndGainController)
{
  const struct
  {
    const char* card;
    const char* controller;
    const char* gain;
  } cases[] = {{"HD Webcam", "DirectShowCameraController", "BrightnessPController"},
               {"Logitech Webcam C270", "LogitechDSCameraController", "ShutterAndGainPDController"},
               {"USB QUICKCAM", "LogitechDSCameraController", "ShutterAndGainPDController"}};
  int n = 0;
  // The nodes are all added before the first camera is made; one added after the registration
  // would not be counted.
  for (const auto& c : cases)
    addCamera("/dev/video" + std::to_string(n++), c.card);
  for (int i = 0; i < n; ++i) {
    const std::shared_ptr<Camera> cam = camera(i);
    EXPECT_EQ(cam->cameraController().typeName(), cases[i].controller) << cases[i].card;
    EXPECT_EQ(cam->gainControllerType(), cases[i].gain) << cases[i].card;
    EXPECT_FALSE(cam->hasDriverControlPanel());
    EXPECT_FALSE(cam->pausable());
  }
}

// A device without controls offers mode 1 alone. With a gain and a power line control the modes 4,
// 2 and 3 join it, and the camera opens in mode 4 instead of 1.
TEST_F(CaptureCameraTest, ExposureModeEndsAtSunlightWhenOfferedElseAuto)
{
  addCamera("/dev/video0", "Bare");
  auto& full = addCamera("/dev/video1", "Full");
  addGain(full, 255);
  fake.addControl(full, {vc::kCidPowerLineFrequency, vc::ControlType::Menu, "Power Line", 0, 2, 1, 1, 0}, 1,
                  {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}});
  const std::shared_ptr<Camera> bare = camera(0);
  EXPECT_EQ(bare->exposureMode(), 1);
  EXPECT_EQ(bare->exposureModes(), std::vector<int>{1});
  const std::shared_ptr<Camera> cam = camera(1);
  EXPECT_EQ(cam->exposureMode(), 4);
  EXPECT_EQ(cam->exposureModes(), (std::vector<int>{1, 4, 2, 3}));
  EXPECT_EQ(cam->exposureModeName(2), "Flickerless (50Hz)");
  cam->setExposureMode(1);
  EXPECT_EQ(cam->exposureMode(), 1);
}

// The setting is a percentage of the control's range. It goes to a writable gain first, then to
// the brightness control, and is dropped when the device has neither.
TEST_F(CaptureCameraTest, BrightnessGoesToTheGainElseTheBrightnessControl)
{
  auto& wide = addCamera("/dev/video0", "Wide");
  addGain(wide, 255);
  auto& narrow = addCamera("/dev/video1", "Narrow");
  addGain(narrow, 5);
  auto& fixedGain = addCamera("/dev/video2", "Fixed");
  addGain(fixedGain, 255, vc::kControlReadOnly);
  addBrightness(fixedGain);
  addCamera("/dev/video3", "None");

  // Half of 255 is 127.5 and gives 128, while half of 5 gives 2 below: a half goes to the even
  // neighbour.
  camera(0)->setImageBrightness(50.0f);
  EXPECT_EQ(fake.controlValue("/dev/video0", vc::kCidGain), 128);
  const std::shared_ptr<Camera> narrowCamera = camera(1);
  narrowCamera->setImageBrightness(50.0f);
  EXPECT_EQ(fake.controlValue("/dev/video1", vc::kCidGain), 2);
  // Read back from the control and not from the request: 2 of 5 steps are 40 percent, although 50
  // was asked for.
  EXPECT_FLOAT_EQ(narrowCamera->imageBrightness(), 40.0f);
  const std::shared_ptr<Camera> fixedCamera = camera(2);
  fixedCamera->setImageBrightness(0.0f);
  EXPECT_EQ(fake.controlValue("/dev/video2", vc::kCidBrightness), 0);
  EXPECT_EQ(fake.controlValue("/dev/video2", vc::kCidGain), 0);
  const std::shared_ptr<Camera> none = camera(3);
  none->setImageBrightness(80.0f);
  EXPECT_EQ(none->imageBrightness(), 0.0f);
}

// The signal carries true when the rate alone changed and false when the size changed too. Setting
// the current format succeeds without a signal, and a refused format sends none either.
TEST_F(CaptureCameraTest, FormatChangesSignalWhetherOnlyTheRateChanged)
{
  addCamera("/dev/video0", "Cam");
  const std::shared_ptr<Camera> cam = camera();
  testing_support::FormatSignal signals;
  // A direct connection runs the slot inside setVideoFormat(), so the received values can be
  // compared right after the call.
  cam->videoFormatChangedSignal().connect(signals.slot, ov::pattern::signalslot::policy::DirectConnection());
  const VideoFormat current = cam->currentVideoFormat();
  EXPECT_TRUE(cam->setVideoFormat(current));
  EXPECT_TRUE(signals.received.empty());
  const VideoFormat slower(current.imageCode(), 15.0, 640, 480);
  EXPECT_TRUE(cam->setVideoFormat(slower));
  const VideoFormat smaller(current.imageCode(), 15.0, 320, 240);
  EXPECT_TRUE(cam->setVideoFormat(smaller));
  EXPECT_EQ(signals.received, (std::vector<bool>{true, false}));
  EXPECT_FALSE(cam->setVideoFormat(VideoFormat(current.imageCode(), 30.0, 800, 600)));
  EXPECT_EQ(signals.received.size(), 2u);
}

TEST_F(CaptureCameraTest, StartsOnceAndDeliversFramesWithTheCamerasChain)
{
  addCamera("/dev/video0", "Cam");
  const std::shared_ptr<Camera> cam = camera();
  ov::image::coords::LensParameters lens;
  lens.setFx(600.0);
  lens.setFy(600.0);
  lens.setOx(320.0);
  lens.setOy(240.0);
  lens.setK1(0.1);
  lens.setCalImageCols(640);
  lens.setCalImageRows(480);
  cam->setLensParams(lens);
  testing_support::StartedSignal signals;
  cam->startedSignal().connect(signals.slot, ov::pattern::signalslot::policy::DirectConnection());
  cam->start();
  cam->start();
  EXPECT_EQ(signals.count, 1);
  fake.releaseFrames("/dev/video0", 1);
  std::shared_ptr<VideoFrame> frame;
  // The frame is assigned inside the condition, so the frame that ends the polling is the one
  // examined below.
  ASSERT_TRUE(eventually([&] { return (frame = cam->accessVideoFrame()) != nullptr; }));
  EXPECT_TRUE(frame->sourceImage().sourceImage()->hasLensParameters());
  EXPECT_TRUE(frame->sourceImage().sourceImage()->transformChain().hasLensDistortion());
  // The focal length 600 set with setLensParams() has to arrive in the frame's camera matrix.
  EXPECT_DOUBLE_EQ(frame->sourceImage().sourceImage()->transformChain().u_K_c()(0, 0), 600.0);
  cam->stop();
  EXPECT_FALSE(cam->running());
}

// The second node exists when registration runs again, yet the count stays at 1.
TEST_F(CaptureCameraTest, ASecondRegistrationKeepsTheFirstResult)
{
  addCamera("/dev/video0", "Cam");
  registerDirectShowCameraType();
  ASSERT_EQ(CameraFactoryHolder::instance().numAvailable(DirectShowCamera::kTypeName), 1);
  addCamera("/dev/video1", "Other");
  registerDirectShowCameraType();
  EXPECT_EQ(CameraFactoryHolder::instance().numAvailable(DirectShowCamera::kTypeName), 1);
}

TEST_F(CaptureCameraTest, TheDestructorClearsTheSourcesCamera)
{
  addCamera("/dev/video0", "Cam");
  std::shared_ptr<Camera> cam = camera();
  auto* source = &static_cast<DirectShowCamera&>(*cam).source();
  // Keeps the source alive past the camera, so that the raw pointer can still be read after
  // cam.reset().
  std::shared_ptr<VideoSourcePack::VideoSource> held =
      VideoSourcePack::VideoSourceFactory::instance().access(VideoSourcePack::DirectShowVideoSource::staticTypeName, 0);
  EXPECT_EQ(source->camera(), cam.get());
  cam->start();
  cam.reset();
  EXPECT_EQ(source->camera(), nullptr);
  EXPECT_FALSE(source->running());
}

// Mode 4 switches the device to manual exposure, a setting that would stay in the device after
// closing. Destroying the camera has to put it back to aperture priority. The exposure controls
// suffice for mode 4 to be offered; this device has no gain.
TEST_F(CaptureCameraTest, ClosingLeavesTheExposureAutomatic)
{
  auto& device = addCamera("/dev/video0", "Cam");
  fake.addControl(device, {vc::kCidExposureAuto, vc::ControlType::Menu, "Auto Exposure", 0, 3, 1, 3, 0},
                  vc::kExposureAperturePriority, {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}});
  fake.addControl(device, {vc::kCidExposureAbsolute, vc::ControlType::Integer, "Exposure", 3, 2047, 1, 250, 0},
                  250);
  std::shared_ptr<Camera> cam = camera();
  EXPECT_EQ(cam->exposureMode(), 4);
  EXPECT_EQ(fake.controlValue("/dev/video0", vc::kCidExposureAuto), vc::kExposureManual);
  // The control counts in units of 100 microseconds: 31.25 ms are 312.5 units, stored as 312.
  EXPECT_EQ(fake.controlValue("/dev/video0", vc::kCidExposureAbsolute), 312) << "31.25 ms";
  cam.reset();
  EXPECT_EQ(fake.controlValue("/dev/video0", vc::kCidExposureAuto), vc::kExposureAperturePriority);
}

} // namespace direct_show_camera_test

namespace direct_show_camera_test {

TEST(CaptureCameraWithARealDevice, IsDetectedStartsShowsItsControlsAndClosesInAutomaticExposure)
{
  std::vector<vc::CaptureNode> nodes;
  vc::v4l2CaptureSystem().captureNodes(nodes);
  vc::Handle handle = vc::kNoHandle;
  if (nodes.empty() || vc::v4l2CaptureSystem().open(nodes.front().path, handle) != 0)
    GTEST_SKIP() << "no capture node that opens";
  std::vector<vc::ControlInfo> controls;
  vc::v4l2CaptureSystem().controls(handle, controls);
  vc::v4l2CaptureSystem().close(handle);
  auto& directory = DirectShow::Private::DirectShowFilterFactory::instance();
  directory.clearDeviceLists();
  // Starts from a disabled directory, so a count above 0 shows that registration itself enables
  // the capture sources.
  directory.setVideoCaptureSourcesDisabled(true);
  registerDirectShowCameraType();
  ASSERT_GT(CameraFactoryHolder::instance().numAvailable(DirectShowCamera::kTypeName), 0);
  {
    const std::shared_ptr<Camera> cam = CameraFactoryHolder::instance().access(DirectShowCamera::kTypeName, 0);
    int active = 0;
    for (int i = 0; i < cam->cameraController().parameterCount(); ++i)
      active += cam->cameraController().parameter(i)->isActive();
    // A node without controls needs at least 2 active parameters, one with controls at least 3.
    EXPECT_GT(active, controls.empty() ? 1 : 2) << "model name and exposure mode at least";
    cam->start();
    for (int i = 0; i < 5; ++i)
      ASSERT_NE(cam->accessVideoFrame(), nullptr);
    cam->stop();
  }
  // The camera was destroyed at the end of the block above, so the node is read as closing left
  // it. A node without the exposure control skips the check.
  std::int32_t mode = vc::kExposureManual;
  if (vc::v4l2CaptureSystem().open(nodes.front().path, handle) == 0) {
    if (vc::v4l2CaptureSystem().getControl(handle, vc::kCidExposureAuto, mode) == 0) {
      EXPECT_NE(mode, vc::kExposureManual);
    }
    vc::v4l2CaptureSystem().close(handle);
  }
  // Leaves the shared factories empty and the directory disabled, so that real devices do not show
  // up in later tests.
  CameraFactoryHolder::instance().clear();
  VideoSourcePack::VideoSourceFactory::instance().clear();
  directory.clearDeviceLists();
  directory.setVideoCaptureSourcesDisabled(true);
}

} // namespace direct_show_camera_test
