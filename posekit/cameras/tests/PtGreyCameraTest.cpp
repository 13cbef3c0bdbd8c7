/*
 * Tests the camera class from detection to frames, on top of the fake driver. A camera is built
 * from a detected record, which fixes its formats, and opens a driver context with its buffer
 * capacity; start() then lets accessVideoFrame() hand out pooled frames until stop() closes the
 * pool. Formats and capacity may change while the camera is stopped. The remaining tests cover the
 * sync master, the mapping of brightness onto gain and shutter, and the device list that detection
 * and the camera factory share.
 */
#include "posekit/cameras/PtGreyCamera.h"

#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/PtGreyCameraContext.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/tests/CameraSignalRecorders.h"
#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/cameras/tests/PtGreyFakeDriver.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace pt_grey_camera_test {

using CameraPack::CameraInstanceInfo;
using CameraPack::PtGreyCamera;
using CameraPack::VideoFormat;
using testing_support::LogCapture;
using ov::image::coords::LensParameters;

// 319.5 and 239.5 are the middle of a 640 x 480 pixel grid, (640 - 1) / 2 and (480 - 1) / 2,
// matching the size of the frames the tests receive.
LensParameters lens()
{
  return LensParameters(600, 600, 319.5, 239.5, 0, 0, 640, 480);
}

using testing_support::FormatSignal;
using testing_support::StartedSignal;

class PtGreyCameraTest : public testing_support::PtGreyDriverTest
{
protected:
  // The default camera is added while the driver has seen no call. Detection itself calls the
  // driver, so a second make() in the same test adds no further camera. The index counts the
  // detected cameras, and at() throws when there is no such camera.
  std::unique_ptr<PtGreyCamera> make(int index = 0)
  {
    if (driver.calls().empty())
      driver.addCamera(camera(100, {{5, 3}, {5, 4}, {5, 6}}));
    const CameraPack::CameraDetectionResult result = CameraPack::PtGreyCameraDetector().detect();
    return std::make_unique<PtGreyCamera>(result.instanceInfo().at(static_cast<std::size_t>(index)), lens(),
                                          ov::geom::EuclideanTransform3Adaptor<double>());
  }
};

TEST_F(PtGreyCameraTest, StartsOnItsPreferredFormatWithSixteenBuffers)
{
  auto cam = make();
  EXPECT_EQ(cam->typeName(), "PtGreyCamera");
  EXPECT_EQ(cam->bufferCapacity(), 16);
  // The camera's 16 buffers plus the 3 spare ones of its context.
  EXPECT_EQ(driver.openedBufferCounts().back(), 19u);
  // The description prefers 60 Hz: the camera opens on that format, not on its list's first.
  EXPECT_EQ(cam->currentVideoFormat().toString(), "GRAY_8U (640,480) 60.00 hz");

  cam->setBufferCapacity(12);
  StartedSignal started;
  // A direct connection runs the slot inside start(), so the count can be read right after the
  // call.
  cam->startedSignal().connect(started.slot, ov::pattern::signalslot::policy::DirectConnection());
  cam->start();
  // Starting a running camera does nothing and emits no second signal.
  cam->start();
  EXPECT_EQ(started.count, 1);
  // The new capacity reaches the driver by the time the camera runs: 12 + 3 = 15.
  EXPECT_EQ(driver.openedBufferCounts().back(), 15u);
  testing_support::expectFatal([&] { cam->setBufferCapacity(8); }, "Precondition failure: !_is_running");
  cam->stop();
}

TEST_F(PtGreyCameraTest, AFailedStartEmitsNothing)
{
  auto cam = make();
  StartedSignal started;
  cam->startedSignal().connect(started.slot, ov::pattern::signalslot::policy::DirectConnection());
  // start() reports a failure through neither a signal nor an exception here; a caller finds out
  // by asking running().
  driver.failNext("startLockNext");
  cam->start();
  EXPECT_FALSE(cam->running());
  EXPECT_EQ(started.count, 0);
}

TEST_F(PtGreyCameraTest, FramesCarryTheCamerasChainAndAStoppedCameraGivesNone)
{
  auto cam = make();
  EXPECT_EQ(cam->accessVideoFrame(), nullptr);
  cam->start();
  const auto frame = cam->accessVideoFrame();
  ASSERT_TRUE(frame);
  const auto image = frame->sourceImage().sourceImage();
  ASSERT_TRUE(image);
  // The lens given to the constructor has to travel with each image, as later steps read it from
  // the transform chain.
  EXPECT_TRUE(image->transformChain().hasLensParameters());
  EXPECT_EQ(image->size(), ov::vector::iVector2(640, 480));
  cam->stop();
  EXPECT_EQ(cam->accessVideoFrame(), nullptr);
}

TEST_F(PtGreyCameraTest, StopWakesATakerWaitingOnThePool)
{
  auto cam = make();
  cam->setBufferCapacity(1);
  cam->start();
  std::vector<std::shared_ptr<CameraPack::VideoFrame>> held;
  // The pool lends one frame and 60 more from the heap; hold them all.
  for (int i = 0; i < 61; ++i)
    held.push_back(cam->accessVideoFrame());
  // The 61 held frames use up the one buffered frame and the 60 from the heap, so this call has to
  // wait for a release or a stop.
  auto taker = std::async(std::launch::async, [&] { return cam->accessVideoFrame(); });
  // Gives the taker time to start waiting. If it is late, it meets a stopped camera and gets null
  // as well, so the result does not depend on the timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto began = std::chrono::steady_clock::now();
  cam->stop();
  EXPECT_EQ(taker.get(), nullptr);
  // The clock started just before stop() and is read after the taker has ended, so the bound
  // covers both the stop and the wake-up.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900));
}

TEST_F(PtGreyCameraTest, SetVideoFormatChoosesAmongTheCamerasOwnFormats)
{
  auto cam = make();
  FormatSignal signal;
  cam->videoFormatChangedSignal().connect(signal.slot, ov::pattern::signalslot::policy::DirectConnection());
  {
    LogCapture log;
    // Choosing the format already in use succeeds without a log line or a signal.
    EXPECT_TRUE(cam->setVideoFormat(cam->currentVideoFormat()));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(signal.received.empty());
  }
  EXPECT_TRUE(cam->setVideoFormat(VideoFormat(ov::image::GRAY_8U, 30.0, 640, 480)));
  EXPECT_EQ(signal.received, std::vector<bool>{true});
  // No format runs at 15.5 Hz. The request is matched to the camera's own 15 Hz format, and the
  // camera then reports that rate, not the requested one.
  EXPECT_TRUE(cam->setVideoFormat(VideoFormat(ov::image::GRAY_8U, 15.5, 640, 480)));
  EXPECT_EQ(cam->currentVideoFormat().frameRate(), 15.0);

  LogCapture log;
  EXPECT_FALSE(cam->setVideoFormat(VideoFormat()));
  EXPECT_TRUE(log.contains("WARNING: Invalid format, cannot set: "));
  EXPECT_FALSE(cam->setVideoFormat(VideoFormat(ov::image::BGR_24U, 30.0, 640, 480)));
  EXPECT_TRUE(log.contains("WARNING: Format not valid for this Camera: BGR_24U (640,480) 30.00 hz"));
  // The 30 Hz format was accepted above while the camera was stopped, so the refusal now is due to
  // the running state alone.
  cam->start();
  EXPECT_FALSE(cam->setVideoFormat(VideoFormat(ov::image::GRAY_8U, 30.0, 640, 480)));
  EXPECT_TRUE(log.contains("WARNING: Cannot change VideoFormat while Camera is running: GRAY_8U (640,480) 30.00 hz"));
  cam->stop();
}

TEST_F(PtGreyCameraTest, ASyncMasterMustBeOfThisTypeAndLendsItsFormat)
{
  driver.addCamera(camera(100, {{5, 3}, {5, 4}}));
  driver.addCamera(camera(200, {{5, 3}, {5, 4}}));
  auto master = make(0);
  auto slave = make(1);
  // Null means no master and is accepted, even when none was set.
  EXPECT_TRUE(slave->setSyncMaster(nullptr));
  const std::shared_ptr<CameraPack::Camera> other = std::make_shared<CameraPack::ImagePushCamera>(
      CameraInstanceInfo("ImagePushCamera", 0, "Unknown", {}, "", "", 55.0f), lens(),
      ov::geom::EuclideanTransform3Adaptor<double>());
  const VideoFormat before = slave->currentVideoFormat();
  // A master of another camera type is refused before anything changes, so the slave keeps its
  // format.
  EXPECT_FALSE(slave->setSyncMaster(other));
  EXPECT_EQ(slave->currentVideoFormat(), before);

  ASSERT_TRUE(master->setVideoFormat(VideoFormat(ov::image::GRAY_8U, 15.0, 640, 480)));
  // Linking takes a shared pointer to the base class, so ownership moves out of master, which is
  // null from here on.
  std::shared_ptr<CameraPack::Camera> shared(std::move(master));
  EXPECT_TRUE(slave->setSyncMaster(shared));
  EXPECT_EQ(slave->currentVideoFormat().frameRate(), 15.0);
  shared->start();
  EXPECT_TRUE(slave->running());
  // One synchronising call covers both contexts, the master's and the slave's.
  EXPECT_EQ(driver.count("syncForLockNext 2"), 1);
  shared->stop();
  // Stopping the master does not stop its slaves, so the slave needs its own stop().
  slave->stop();
}

TEST_F(PtGreyCameraTest, BrightnessFollowsTheExposureMode)
{
  auto cam = make();
  CameraPack::CameraController& controller = cam->cameraController();
  // The controls are made active and writable by hand, and their ranges are set to 0 to 100 so
  // that the expected values below read as percentages.
  for (Property::ParameterBase* parameter :
       std::initializer_list<Property::ParameterBase*>{&controller.exposureMode, &controller.sensorGain,
                                                       &controller.shutterSpeed}) {
    parameter->setActive(true);
    parameter->setReadOnly(false);
  }
  controller.sensorGain.setRange(0, 100, false);
  controller.shutterSpeed.setRange(0.0f, 100.0f, false);
  for (int mode : {1, 2, 3, 4, 5})
    controller.exposureMode.addEntry({CameraPack::Camera::standardExposureModeName(mode), mode});

  // The cases share one controller and run in order, so a control that a mode leaves alone still
  // has the value from an earlier case.
  struct Case { int mode; float set; int gain; float shutter; float brightness; };
  // Mode 5 spends brightness on the shutter first: 30 lies in the lower half and gives shutter 60
  // with gain 0, while 80 gives full shutter and gain (80 - 50) * 2 = 60. Modes 2 and 3 move the
  // gain and leave the shutter at 100. Mode 4 moves the shutter to 70 and leaves the gain at 20.
  // Mode 1 changes neither, and its brightness reads 0.
  const Case cases[] = {{5, 30.0f, 0, 60.0f, 30.0f}, {5, 80.0f, 60, 100.0f, 80.0f}, {2, 40.0f, 40, 100.0f, 40.0f},
                        {3, 20.0f, 20, 100.0f, 20.0f}, {4, 70.0f, 20, 70.0f, 70.0f}, {1, 90.0f, 20, 70.0f, 0.0f}};
  for (const Case& c : cases) {
    controller.exposureMode.set(c.mode, false, true);
    // The mode is set without its preset: the controls stay writable.
    controller.sensorGain.setReadOnly(false);
    controller.shutterSpeed.setReadOnly(false);
    cam->setImageBrightness(c.set);
    EXPECT_EQ(controller.sensorGain.value(), c.gain) << c.mode << " " << c.set;
    EXPECT_EQ(controller.shutterSpeed.value(), c.shutter) << c.mode << " " << c.set;
    EXPECT_EQ(cam->imageBrightness(), c.brightness) << c.mode << " " << c.set;
  }
}

TEST_F(PtGreyCameraTest, DetectionListsTheCamerasInSerialOrderWithTheirFormats)
{
  EXPECT_TRUE(CameraPack::PtGreyCameraDetector().detect().instanceInfo().empty());
  EXPECT_EQ(CameraPack::PtGreyCameraDetector().detect().typeName(), "PtGreyCamera");
  // The detection above has already stored an empty list; without this the cameras added next
  // would not be seen.
  CameraPack::PtGrey::PtGreyInfo::instance().uninitialize();
  // The camera with the higher serial is added first, so finding it at index 1 shows that the
  // order comes from the serials and not from the bus.
  auto second = camera(200, {{5, 3}});
  second.modelName = "Second";
  driver.addCamera(second);
  driver.addCamera(camera(100, {{5, 3}, {5, 4}}));
  const auto result = CameraPack::PtGreyCameraDetector().detect();
  ASSERT_EQ(result.instanceInfo().size(), 2u);
  EXPECT_EQ(result.instanceInfo()[0].instanceIndex(), 0);
  EXPECT_EQ(result.instanceInfo()[0].possibleFormats().size(), 2u);
  EXPECT_EQ(result.instanceInfo()[1].modelName(), ov::string::String("Second"));
  EXPECT_EQ(result.instanceInfo()[1].possibleFormats().size(), 1u);
  EXPECT_FALSE(result.unlimited());
}

// Does not use the fixture, because it has to begin with no driver installed; it therefore
// installs and removes its own.
TEST(PtGreyCameraType, WithoutADriverNoCameraIsFoundAndTheFactorysClearForgetsTheList)
{
  platform::cameradriver::installDriverForTesting(nullptr);
  CameraPack::PtGrey::PtGreyInfo::instance().uninitialize();
  CameraPack::CameraFactory& factory = CameraPack::CameraFactoryHolder::instance();
  factory.clear();
  CameraPack::registerPtGreyCameraType();
  EXPECT_EQ(factory.numAvailable("PtGreyCamera"), 0);

  platform::cameradriver::FakeCameraDriver driver;
  platform::cameradriver::FakeCameraDriver::Camera one;
  one.serial = 5;
  one.modes = {{5, 4}};
  driver.addCamera(one);
  platform::cameradriver::installDriverForTesting(&driver);
  // Removes the wait for the bus to settle, so that the detection below runs at once.
  CameraPack::PtGrey::PtGreyInfo::instance().setSettleTimeForTesting(0);
  CameraPack::registerPtGreyCameraType();
  EXPECT_EQ(factory.numAvailable("PtGreyCamera"), 1);
  driver.addCamera(one);
  factory.clear(); // forgets the device list too
  CameraPack::registerPtGreyCameraType();
  // One enumeration belongs to the registration before the clear and one to that after it. Had the
  // list survived the clear, the count would still be 1.
  EXPECT_EQ(driver.count("busEnumerateCameras"), 2);
  // The driver is a local object, so the factory, the device list and the installed pointer have
  // to let go of it before the test returns.
  factory.clear();
  CameraPack::PtGrey::PtGreyInfo::instance().uninitialize();
  platform::cameradriver::installDriverForTesting(nullptr);
}

} // namespace pt_grey_camera_test
