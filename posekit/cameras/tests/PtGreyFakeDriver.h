/*
 * Gives camera tests a fixture that swaps the process-wide driver for its own fake and puts null
 * back afterwards. PtGreyInfo is shared by the whole process and keeps its list, so SetUp and
 * TearDown clear it before they change the driver.
 */
#pragma once
// The scripted camera driver installed for one test, with the device list
// forgotten before and after it and the restart pause shortened.

#include "platform/cameradriver/fake/FakeCameraDriver.h"
#include "posekit/cameras/PtGreyCameraContext.h"
#include "posekit/cameras/PtGreyInfo.h"

#include <gtest/gtest.h>

namespace testing_support {

class PtGreyDriverTest : public ::testing::Test
{
protected:
  using FakeCamera = platform::cameradriver::FakeCameraDriver::Camera;

  void SetUp() override
  {
    CameraPack::PtGrey::PtGreyInfo::instance().setSettleTimeForTesting(0);
    CameraPack::PtGrey::PtGreyCameraContext::setRestartPauseForTesting(0);
    CameraPack::PtGrey::PtGreyInfo::instance().uninitialize();
    platform::cameradriver::installDriverForTesting(&driver);
    platform::cameradriver::installDialogLibraryForTesting(nullptr);
  }
  void TearDown() override
  {
    CameraPack::PtGrey::PtGreyCameraContext::setRestartPauseForTesting(1000);
    CameraPack::PtGrey::PtGreyInfo::instance().uninitialize();
    // The fake is a member of the fixture, so the global pointer has to be cleared before the
    // fixture is destroyed.
    platform::cameradriver::installDriverForTesting(nullptr);
    platform::cameradriver::installDialogLibraryForTesting(nullptr);
  }

  // The default modes are 640 by 480 at 15 and 30 Hz.
  static FakeCamera camera(std::uint32_t serial, std::vector<std::pair<int, int>> modes = {{5, 3}, {5, 4}})
  {
    FakeCamera c;
    c.serial = serial;
    c.modelName = "Cam " + std::to_string(serial);
    c.modes = std::move(modes);
    return c;
  }

  platform::cameradriver::FakeCameraDriver driver;
};

} // namespace testing_support
