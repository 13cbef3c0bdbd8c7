// The camera controls: exposure modes, brightness, reflection minimising and
// the control panel on cameras without device controls, on the capture camera
// over a scripted device, and the industrial camera's memory channels over
// its scripted driver.
#include "posekit/api/ApiFrame.h"
#include "posekit/api/tests/ApiCameraTesting.h"
#include "platform/cameradriver/CameraDriver.h"
#include "posekit/cameras/PtGreyInfo.h"
#include "posekit/cameras/tests/PtGreyFakeDriver.h"
#include "posekit/diagnostics/tests/ChildCheck.h"
#include "posekit/videodisplay/CameraControlPanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace api_camera_controls_test {

using namespace api_testing;
using testing_support::LogCapture;
namespace vc = platform::videocapture;

// Lists the modes through the public calls, in index order. If the count cannot be read it stays
// -1, the loop does not run and the result is empty.
std::vector<int32_t> exposureModesOf(ovCameraHandle handle)
{
  int32_t count = -1;
  EXPECT_EQ(ovCameraGetNumExposureModes(handle, &count), OV_API_RC_OK);
  std::vector<int32_t> modes;
  for (int32_t i = 0; i < count; ++i) {
    int32_t mode = -1;
    EXPECT_EQ(ovCameraEnumExposureModes(handle, i, &mode), OV_API_RC_OK);
    modes.push_back(mode);
  }
  return modes;
}

// Finds the first visible control panel among the application's top-level windows, or null. It can
// find the library's panel because that one is created without a parent; a hidden panel is passed
// over.
CameraPack::CameraControlPanel* openPanel()
{
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* panel = qobject_cast<CameraPack::CameraControlPanel*>(widget);
        panel && panel->isVisible())
      return panel;
  return nullptr;
}

// ---- Cameras without device controls ----

class PlainCameraControls : public InitialisedTest
{
protected:
  /// The image-push camera and the file camera, each with the camera library's defaults.
  std::vector<ovCameraHandle> cameras() { return {makePushCamera(), makeFileCamera(folder, 0)}; }

  // A member rather than a local, so the folder behind the file camera lasts for the whole test.
  testing_support::TemporaryFolder folder;
};

// Without device controls the calls still answer: requests that change nothing succeed, and only
// values out of range or features that would have to be switched on are refused.
TEST_F(PlainCameraControls, HaveOneExposureModeNoBrightnessNoReflectionMinimisingAndNoPanel)
{
  for (const ovCameraHandle handle : cameras()) {
    SCOPED_TRACE(cameraOf(handle)->typeName());
    EXPECT_EQ(exposureModesOf(handle), std::vector<int32_t>{0});
    EXPECT_EQ(ovCameraSetExposureMode(handle, 0), OV_API_RC_OK);
    {
      LogCapture log;
      EXPECT_EQ(ovCameraSetExposureMode(handle, 1), OV_API_RC_INVALID_ARGUMENT);
      EXPECT_TRUE(
          log.contains("WARNING: The exposure_mode value passed is not supported by this camera."));
    }
    int32_t value = -1;
    EXPECT_EQ(ovCameraGetExposureMode(handle, &value), OV_API_RC_OK);
    EXPECT_EQ(value, 0);

    // Accepted but without effect, as the following read of 0 shows.
    EXPECT_EQ(ovCameraSetImageBrightness(handle, 50), OV_API_RC_OK);
    EXPECT_EQ(ovCameraGetImageBrightness(handle, &value), OV_API_RC_OK);
    EXPECT_EQ(value, 0) << "nothing to set";
    // The percentage range is checked even though there is no brightness to set. Both ends, 0 and
    // 100, belong to it, as the two calls after this loop show.
    for (int32_t refused : {-1, 101}) {
      LogCapture log;
      EXPECT_EQ(ovCameraSetImageBrightness(handle, refused), OV_API_RC_INVALID_ARGUMENT) << refused;
      EXPECT_TRUE(log.contains("WARNING: Value is not a percentage between 0 and 100"));
    }
    EXPECT_EQ(ovCameraSetImageBrightness(handle, 0), OV_API_RC_OK);
    EXPECT_EQ(ovCameraSetImageBrightness(handle, 100), OV_API_RC_OK);

    {
      LogCapture log;
      EXPECT_EQ(ovCameraSetReflectionMinimize(handle, 1), OV_API_RC_INVALID_ARGUMENT);
      EXPECT_TRUE(
          log.contains("WARNING: Reflection minimization does not appear to be supported by this "
                       "camera, or whilst using this exposure-mode."));
    }
    // Switching off what is already off succeeds, while switching it on was refused above.
    EXPECT_EQ(ovCameraSetReflectionMinimize(handle, 0), OV_API_RC_OK);
    EXPECT_EQ(ovCameraGetReflectionMinimize(handle, &value), OV_API_RC_OK);
    EXPECT_EQ(value, 0);

    EXPECT_EQ(ovCameraHasControlPanel(handle, &value), OV_API_RC_OK);
    EXPECT_EQ(value, 0);
    // Returns OK even though there is no panel, so a client learns that from
    // ovCameraHasControlPanel and not from this return code.
    EXPECT_EQ(ovCameraShowControlPanel(handle), OV_API_RC_OK);
    EXPECT_EQ(openPanel(), nullptr) << "nothing to show";
    EXPECT_EQ(ovCameraEOF(handle, &value), OV_API_RC_OK);
    EXPECT_EQ(value, 0);
  }
}

TEST_F(PlainCameraControls, RefuseIndexesOutOfRangeUnknownHandlesAndNullPointers)
{
  const ovCameraHandle handle = makePushCamera();
  int32_t mode = -1;
  // These cameras have a single mode, so 0 is the only valid index; 1 is the first past the end
  // and -1 lies below the range.
  for (int32_t index : {1, -1}) {
    LogCapture log;
    EXPECT_EQ(ovCameraEnumExposureModes(handle, index, &mode), OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("WARNING: Invalid index passed: " + std::to_string(index)));
  }
  // A refused index leaves the caller's output untouched.
  EXPECT_EQ(mode, -1);

  // A non-null value under which no camera is registered, to tell an unknown handle from a null
  // one.
  const auto unknown = reinterpret_cast<ovCameraHandle>(std::uintptr_t{0x1000});
  int32_t value = 0;
  // The getters share one signature and can be run through the same checks.
  // ovCameraEnumExposureModes takes an index as well, so a lambda fixes it at 0, which is valid,
  // leaving the handle or the pointer as the only thing wrong.
  const std::vector<std::pair<const char*, std::function<ovReturnCode(ovCameraHandle, int32_t*)>>>
      getters = {
          {"modes", ovCameraGetNumExposureModes},
          {"mode", ovCameraGetExposureMode},
          {"brightness", ovCameraGetImageBrightness},
          {"reflections", ovCameraGetReflectionMinimize},
          {"panel", ovCameraHasControlPanel},
          {"end", ovCameraEOF},
          {"enum",
           [](ovCameraHandle h, int32_t* out) { return ovCameraEnumExposureModes(h, 0, out); }},
      };
  for (const auto& [name, get] : getters) {
    LogCapture log;
    EXPECT_EQ(get(unknown, &value), OV_API_RC_INVALID_ARGUMENT) << name;
    EXPECT_TRUE(log.contains("WARNING: Invalid ovCameraHandle.")) << name;
    // Here the handle is good and just the output pointer is null; the return code is the same as
    // for the unknown handle.
    EXPECT_EQ(get(handle, nullptr), OV_API_RC_INVALID_ARGUMENT) << name;
  }
  EXPECT_EQ(ovCameraSetExposureMode(unknown, 0), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCameraSetImageBrightness(unknown, 0), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCameraSetReflectionMinimize(unknown, 0), OV_API_RC_INVALID_ARGUMENT);
  LogCapture log;
  // A null handle is reported as a null pointer, while the unknown handle in the getters' loop is
  // reported as an invalid ovCameraHandle.
  EXPECT_EQ(ovCameraShowControlPanel(nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("WARNING: NULL pointer passed."));
  EXPECT_EQ(ovCameraShowControlPanel(unknown), OV_API_RC_INVALID_ARGUMENT);
}

// ---- The capture camera ----

class CaptureCameraControls : public CaptureDevicesTest
{
protected:
  /// The camera of a device with a brightness control of 0..1000 at 499 and automatic
  /// exposure.
  ovCameraHandle cameraWithControls()
  {
    auto& device = addCamera("/dev/video0", "HD Webcam");
    // The value 499 in a range of 0 to 1000 is 49.9 percent, picked so that truncating and
    // rounding give different results.
    fake.addControl(
        device, {vc::kCidBrightness, vc::ControlType::Integer, "Brightness", 0, 1000, 1, 499, 0},
        499);
    // The menu spans 0 to 3 but has entries for 1 and 3 only, and the device starts in aperture
    // priority.
    fake.addControl(
        device, {vc::kCidExposureAuto, vc::ControlType::Menu, "Auto Exposure", 0, 3, 1, 3, 0},
        vc::kExposureAperturePriority, {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}});
    fake.addControl(
        device,
        {vc::kCidExposureAbsolute, vc::ControlType::Integer, "Exposure", 3, 2047, 1, 250, 0}, 250);
    EXPECT_EQ(ovCameraRegisterType(OV_API_CAMERA_TYPE_WDM), OV_API_RC_OK);
    ovCameraInfoList list{};
    EXPECT_EQ(ovCameraCreateInfoList(&list), OV_API_RC_OK);
    ovCameraHandle handle = nullptr;
    // The first entry is read only if exactly one camera was listed. Otherwise the handle stays
    // null, which the tests stop on before using it.
    if (list.num_cameras == 1) {
      EXPECT_EQ(ovCameraCreate(&list.info[0], nullptr, &handle), OV_API_RC_OK);
    }
    // The list can go as soon as the camera exists; the handle returned does not depend on it.
    EXPECT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);
    return handle;
  }
};

TEST_F(CaptureCameraControls, PassTheDevicesModesAndTruncateItsBrightness)
{
  const ovCameraHandle handle = cameraWithControls();
  ASSERT_NE(handle, nullptr);
  const std::vector<int> modes = cameraOf(handle)->exposureModes();
  // With a single mode the loop below would set what is already set and prove nothing, so at least
  // two are required.
  ASSERT_GT(modes.size(), 1u);
  EXPECT_EQ(exposureModesOf(handle), std::vector<int32_t>(modes.begin(), modes.end()));
  for (int mode : modes) {
    EXPECT_EQ(ovCameraSetExposureMode(handle, mode), OV_API_RC_OK) << mode;
    int32_t current = -1;
    EXPECT_EQ(ovCameraGetExposureMode(handle, &current), OV_API_RC_OK);
    EXPECT_EQ(current, mode);
  }

  int32_t percent = -1;
  EXPECT_EQ(ovCameraGetImageBrightness(handle, &percent), OV_API_RC_OK);
  EXPECT_EQ(percent, 49) << "49.9 truncated";
  EXPECT_EQ(ovCameraSetImageBrightness(handle, 75), OV_API_RC_OK);
  // 75 percent of the range 0 to 1000 arrives at the device as 750.
  EXPECT_EQ(fake.controlValue("/dev/video0", vc::kCidBrightness), 750);
}

TEST_F(CaptureCameraControls, ShowTheLibrarysOwnPanelWhichGoesWhenClosed)
{
  const ovCameraHandle handle = cameraWithControls();
  ASSERT_NE(handle, nullptr);
  int32_t has = -1;
  EXPECT_EQ(ovCameraHasControlPanel(handle, &has), OV_API_RC_OK);
  EXPECT_EQ(has, 1);

  // Weak, so that the test does not count as an owner when it asks below who still keeps the
  // camera.
  const std::weak_ptr<CameraPack::Camera> camera = cameraOf(handle);
  ASSERT_EQ(ovCameraShowControlPanel(handle), OV_API_RC_OK);
  // A QPointer becomes null when the panel is deleted, so it can be checked after the close
  // without touching a dead object.
  const QPointer<CameraPack::CameraControlPanel> panel = openPanel();
  ASSERT_TRUE(panel);
  EXPECT_FALSE(panel->isModal());
  EXPECT_EQ(panel->parentWidget(), nullptr);
  EXPECT_TRUE(panel->testAttribute(Qt::WA_DeleteOnClose));

  // The panel keeps the camera while it is open.
  ovCameraHandle destroyed = handle;
  ASSERT_EQ(ovCameraDestroy(&destroyed), OV_API_RC_OK);
  // The client's handle is gone, but the open panel still works on the camera and has to own it
  // until it closes.
  EXPECT_FALSE(camera.expired());
  panel->close();
  // With WA_DeleteOnClose, Qt defers the deletion to the event loop. Closing alone would leave the
  // panel in place until events are processed.
  ASSERT_EQ(ovAPIProcessEvents(), OV_API_RC_OK);
  EXPECT_TRUE(panel.isNull()) << "deleted on close";
  // The panel was the last owner, so the camera goes together with it.
  EXPECT_TRUE(camera.expired());
}

// Body of the child process. The fake capture system is put in place before the interface is
// initialised, and the Qt GUI is disabled before ovAPIInit as well.
void withTheQtGuiDisabledTheOwnPanelIsNotOfferedChild()
{
  vc::FakeCaptureSystem fake;
  vc::ScopedCaptureSystem use(fake);
  auto& device = fake.addDevice("/dev/video0", "HD Webcam");
  fake.addFormat(device, vc::kPixelYUYV, {{640, 480}}, {{1, 30}});
  CHILD_CHECK(ovAPIInternalQtGuiDisable() == OV_API_RC_OK);
  CHILD_CHECK(ovAPIInit() == OV_API_RC_OK);
  CHILD_CHECK(ovCameraRegisterType(OV_API_CAMERA_TYPE_WDM) == OV_API_RC_OK);
  ovCameraInfoList list{};
  CHILD_CHECK(ovCameraCreateInfoList(&list) == OV_API_RC_OK && list.num_cameras == 1);
  ovCameraHandle handle = nullptr;
  CHILD_CHECK(ovCameraCreate(&list.info[0], nullptr, &handle) == OV_API_RC_OK);
  // The camera does have a controller, so the 0 reported next comes from the disabled GUI and not
  // from a camera without controls.
  CHILD_CHECK(cameraOf(handle)->hasCameraController());
  int32_t has = -1;
  CHILD_CHECK(ovCameraHasControlPanel(handle, &has) == OV_API_RC_OK && has == 0);
  CHILD_CHECK(ovCameraShowControlPanel(handle) == OV_API_RC_OK);
  CHILD_CHECK(ovAPIQuit() == OV_API_RC_OK);
  // std::exit does not destroy the locals of this function, so the interface is quit explicitly
  // first. The 0 is the exit code the test expects.
  std::exit(0);
}

TEST(CaptureCameraControlsDeathTest, WithTheQtGuiDisabledTheOwnPanelIsNotOffered)
{
  // EXPECT_EXIT runs the function in a process of its own, so disabling the Qt GUI there does not
  // carry over to the other tests.
  EXPECT_EXIT(withTheQtGuiDisabledTheOwnPanelIsNotOfferedChild(), ::testing::ExitedWithCode(0), "");
}

// ---- Memory channels ----

class MemoryChannels : public testing_support::PtGreyDriverTest
{
protected:
  void SetUp() override
  {
    // The scripted driver is set up before the interface starts, and TearDown goes the other way
    // round: the interface quits while the driver is still there.
    PtGreyDriverTest::SetUp();
    ASSERT_EQ(ovAPIInit(), OV_API_RC_OK);
  }
  void TearDown() override
  {
    EXPECT_EQ(ovAPIQuit(), OV_API_RC_OK);
    PtGreyDriverTest::TearDown();
  }

  /// The cameras of the bus, in serial order, each with its number of memory channels.
  std::vector<ovCameraHandle> industrialCameras(const std::vector<unsigned int>& channels)
  {
    for (std::size_t i = 0; i < channels.size(); ++i) {
      // Serials count up from 100 in the order of channels. As the cameras are listed by serial,
      // the handle at index i has channels[i] memory channels.
      FakeCamera industrial = camera(100 + static_cast<std::uint32_t>(i));
      industrial.memoryChannels = channels[i];
      driver.addCamera(industrial);
    }
    LogCapture log;
    // Called after the cameras were added to the driver, because registering the type is what
    // starts the search for them.
    EXPECT_EQ(ovCameraRegisterType(OV_API_CAMERA_TYPE_POINTGREY), OV_API_RC_OK);
    EXPECT_TRUE(log.contains("Searching for cameras in category: PointGrey"));
    ovCameraInfoList list{};
    EXPECT_EQ(ovCameraCreateInfoList(&list), OV_API_RC_OK);
    std::vector<ovCameraHandle> handles;
    for (int32_t i = 0; i < list.num_cameras; ++i) {
      EXPECT_EQ(list.info[i].type, OV_API_CAMERA_TYPE_POINTGREY);
      ovCameraHandle handle = nullptr;
      EXPECT_EQ(ovCameraCreate(&list.info[i], nullptr, &handle), OV_API_RC_OK);
      handles.push_back(handle);
    }
    EXPECT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);
    return handles;
  }
};

TEST_F(MemoryChannels, WithoutADriverTheIndustrialTypeRegistersAndFindsNone)
{
  // Takes the scripted driver away, and then has the shared PtGreyInfo uninitialised before the
  // type is registered. The absence of a driver shows as an empty list, not as an error code.
  platform::cameradriver::installDriverForTesting(nullptr);
  CameraPack::PtGrey::PtGreyInfo::instance().uninitialize();
  EXPECT_EQ(ovCameraRegisterType(OV_API_CAMERA_TYPE_POINTGREY), OV_API_RC_OK);
  ovCameraInfoList list{};
  EXPECT_EQ(ovCameraCreateInfoList(&list), OV_API_RC_OK);
  EXPECT_EQ(list.num_cameras, 0);
}

TEST_F(MemoryChannels, AreRestoredOnAStoppedIndustrialCameraAlone)
{
  // The first camera has two channels, with the valid numbers 0 and 1; the second has none, so
  // every number is out of range for it.
  const std::vector<ovCameraHandle> cameras = industrialCameras({2, 0});
  ASSERT_EQ(cameras.size(), 2u);
  ovCameraType type = OV_API_CAMERA_NUM_TYPES;
  EXPECT_EQ(ovCameraGetType(cameras[0], &type), OV_API_RC_OK);
  EXPECT_EQ(type, OV_API_CAMERA_TYPE_POINTGREY);
  const ovCameraHandle withChannels = cameras[0];
  const ovCameraHandle without = cameras[1];

  {
    LogCapture log;
    EXPECT_EQ(ovCameraPtGreyRestoreMemoryChannel(withChannels, 1), OV_API_RC_OK);
    EXPECT_EQ(driver.count("restoreFromMemoryChannel 1"), 1);
    EXPECT_TRUE(log.contains("Ok"));
  }
  for (int32_t refused : {2, -1}) {
    LogCapture log;
    EXPECT_EQ(ovCameraPtGreyRestoreMemoryChannel(withChannels, refused),
              OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("Invalid value for parameter channel_num. Must be from 0 to 1"));
    // The refusal is logged without the WARNING prefix that other invalid arguments get.
    EXPECT_FALSE(log.contains("WARNING: Invalid value")) << "a plain message";
  }
  for (int32_t refused : {0, 1}) {
    LogCapture log;
    EXPECT_EQ(ovCameraPtGreyRestoreMemoryChannel(without, refused), OV_API_RC_INVALID_ARGUMENT);
    // The upper bound in the message is the number of channels minus one, so a camera without
    // channels reports "from 0 to -1" and refuses even 0.
    EXPECT_TRUE(log.contains("Invalid value for parameter channel_num. Must be from 0 to -1"));
  }
  // Channel 0 is valid here; it is the driver's failure that makes the call return
  // OV_API_RC_CAMERA_NOT_FOUND.
  driver.failNext("restoreFromMemoryChannel");
  EXPECT_EQ(ovCameraPtGreyRestoreMemoryChannel(withChannels, 0), OV_API_RC_CAMERA_NOT_FOUND);

  const std::shared_ptr<CameraPack::Camera> running = cameraOf(withChannels);
  // Started through the camera object itself, as no engine is involved. A valid channel is then
  // refused simply because the camera is running.
  running->start();
  ASSERT_TRUE(running->running());
  LogCapture log;
  EXPECT_EQ(ovCameraPtGreyRestoreMemoryChannel(withChannels, 0), OV_API_RC_CAMERA_IN_USE);
  EXPECT_TRUE(log.contains("Camera is in use."));
  running->stop();
}

// Channel 0 would be valid on a camera that has channels; the type of the camera decides here, and
// the message names the type it needs.
TEST_F(MemoryChannels, AreRefusedOnOtherCameras)
{
  testing_support::TemporaryFolder folder;
  for (const ovCameraHandle handle : {makePushCamera(), makeFileCamera(folder)}) {
    LogCapture log;
    EXPECT_EQ(ovCameraPtGreyRestoreMemoryChannel(handle, 0), OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("Invalid camera type. Requires PointGrey camera."));
  }
}

using CaptureMemoryChannels = CaptureDevicesTest;

// A capture camera is a real device too, but it is refused in the same way as the push and file
// cameras.
TEST_F(CaptureMemoryChannels, AreRefusedOnTheCaptureCamera)
{
  ovCameraInfoList list = listOneCamera();
  ASSERT_EQ(list.num_cameras, 1);
  ovCameraHandle handle = nullptr;
  ASSERT_EQ(ovCameraCreate(&list.info[0], nullptr, &handle), OV_API_RC_OK);
  LogCapture log;
  EXPECT_EQ(ovCameraPtGreyRestoreMemoryChannel(handle, 0), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("Invalid camera type. Requires PointGrey camera."));
  int32_t eof = -1;
  EXPECT_EQ(ovCameraEOF(handle, &eof), OV_API_RC_OK);
  EXPECT_EQ(eof, 0);
  EXPECT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);
}

} // namespace api_camera_controls_test
