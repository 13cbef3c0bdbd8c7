// The industrial camera's driver and dialog libraries found by name, as
// installed libraries are: the test libraries of platform/cameradriver/testlibrary,
// with nothing installed through installDriverForTesting.

#include "platform/cameradriver/CameraDriver.h"
#include "platform/cameradriver/fake/FakeCameraDriver.h"
#include "platform/settingsstore/SettingsStore.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/PtGreyCamera.h"
#include "posekit/cameras/PtGreyCameraContext.h"
#include "posekit/cameras/PtGreyInfo.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace camera_driver_library_test {

namespace cd = platform::cameradriver;
using CameraPack::PtGrey::PtGreyInfo;

// Read back through the enumeration, this number shows that the camera found is the one given to
// the library's fake.
constexpr std::uint32_t kSerial = 4242;

/// The test library's fake, given its one camera the first time.
cd::FakeCameraDriver& libraryDriver()
{
  cd::FakeCameraDriver* driver = cd::fakeDriverOfLibrary(PK_TEST_CAMERA_DRIVER);
  if (driver == nullptr)
    throw std::runtime_error("the test driver library does not open");
  // The fake outlives a single test, so an empty call record serves as the sign of its first use.
  // A second camera would break the tests that expect exactly one.
  if (driver->calls().empty()) {
    cd::FakeCameraDriver::Camera camera;
    camera.serial = kSerial;
    camera.modelName = "Library camera";
    camera.modes = {{5, 4}};
    driver->addCamera(camera);
  }
  return *driver;
}

// No value removes the variable, while an empty string leaves it set but empty. The path test
// needs both states.
void setVariable(const char* name, const std::optional<std::string>& value)
{
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// Searching backwards from position 0 can match only at the start, so this tests for the prefix.
// An empty text is found in any message, which makes the call count all warnings.
int warningsContaining(const testing_support::LogCapture& log, const std::string& text)
{
  const auto messages = log.messages();
  return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
    return m.rfind("WARNING: ", 0) == 0 && m.find(text) != std::string::npos;
  }));
}

// Isolates each test from the process-wide state: the environment, the installed test drivers, the
// bound libraries and the camera factory. Settings are read from a temporary folder.
class CameraDriverLibraryTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(configFolder.isValid());
    // The user's own settings must not name a library for these tests.
    if (const char* previous = std::getenv("XDG_CONFIG_HOME"))
      previousConfigHome = previous;
    ::setenv("XDG_CONFIG_HOME", configFolder.path().toLocal8Bit().constData(), 1);
    setVariable(cd::kDriverLibraryVariable, std::nullopt);
    setVariable(cd::kDialogLibraryVariable, std::nullopt);
    // A driver or dialog library installed by hand would bypass the search by name that these
    // tests are about.
    cd::installDriverForTesting(nullptr);
    cd::installDialogLibraryForTesting(nullptr);
    // This follows the changes to the environment, so the first access of the test makes its
    // search under the new conditions.
    forget();
    PtGreyInfo::instance().setSettleTimeForTesting(0);
  }
  void TearDown() override
  {
    // The factory is cleared first, while the driver is still bound, so that detections made from
    // this library do not reach a later test.
    CameraPack::CameraFactoryHolder::instance().clear();
    setVariable(cd::kDriverLibraryVariable, std::nullopt);
    setVariable(cd::kDialogLibraryVariable, std::nullopt);
    forget();
    // If the variable was not set before, this removes it instead of leaving it on a folder that
    // is deleted with the fixture.
    setVariable("XDG_CONFIG_HOME", previousConfigHome);
  }
  // The camera list is given up before the libraries are forgotten, because it was obtained
  // through them. After both steps the next access reads the names again.
  static void forget()
  {
    PtGreyInfo::instance().uninitialize();
    cd::forgetLibrariesForTesting();
  }
  // Opens the file below the folder that XDG_CONFIG_HOME points to, so what a test writes here is
  // what the path search reads.
  platform::settingsstore::SettingsStore userSettings() const
  {
    return platform::settingsstore::SettingsStore(
        (configFolder.path() + QStringLiteral("/Vantex/VTXUser.conf")).toStdString());
  }

  QTemporaryDir configFolder;
  // Keeps "not set" apart from "set to an empty text", so that TearDown can restore either.
  std::optional<std::string> previousConfigHome;
};

TEST_F(CameraDriverLibraryTest, TheFactoryFindsOpensAndGrabsFromACameraOfTheLibrary)
{
  cd::FakeCameraDriver& driver = libraryDriver();
  setVariable(cd::kDriverLibraryVariable, PK_TEST_CAMERA_DRIVER);
  CameraPack::CameraFactory& factory = CameraPack::CameraFactoryHolder::instance();
  // The factory keeps the first non-empty result for a type, so an earlier detection has to go
  // before the type is registered. The variable must already name the library by then.
  factory.clear();
  CameraPack::registerPtGreyCameraType();
  ASSERT_EQ(factory.numAvailable("PtGreyCamera"), 1);
  EXPECT_EQ(factory.instanceInfo("PtGreyCamera").at(0).modelName(), ov::string::String("Library camera"));

  const std::shared_ptr<CameraPack::Camera> camera = factory.access("PtGreyCamera", 0);
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->currentVideoFormat().toString(), "GRAY_8U (640,480) 30.00 hz");
  camera->start();
  // Starting below zero lets a first mark of 0 pass the comparison.
  int previous = -1;
  for (int i = 0; i < 3; ++i) {
    // The frame and its image belong to one pass of the loop and are released at its end, before
    // the next frame is asked for.
    const auto frame = camera->accessVideoFrame();
    ASSERT_TRUE(frame) << "frame " << i;
    const auto image = frame->sourceImage().sourceImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), ov::vector::iVector2(640, 480));
    // The library's grab marks the first row with the sequence number.
    const int mark = image->rowPointer(0)[0];
    // A strictly growing mark shows that each access delivered a newer picture and not the same
    // buffer again.
    EXPECT_GT(mark, previous) << "frame " << i;
    previous = mark;
  }
  camera->stop();
  // This is a lower bound because the camera may lock more frames than the three taken here.
  EXPECT_GE(driver.count("lockNext"), 3);
  EXPECT_EQ(driver.lockedCount(), 0) << "every buffer went back to the library";
}

TEST_F(CameraDriverLibraryTest, NoUsableLibraryMeansNoCameraAndTheNextAccessLooksAgain)
{
  struct Case
  {
    const char* what;
    std::string path;
    std::string warning; ///< empty: nothing is logged
  };
  // A file that does not exist is passed over in silence, while a library that opens but lacks a
  // needed function is reported with its path and that function's name.
  const Case cases[] = {
      {"a missing file", "/nonexistent/libPGRFlyCapture.so", ""},
      {"a library without one function", PK_TEST_CAMERA_DRIVER_INCOMPLETE,
       std::string(PK_TEST_CAMERA_DRIVER_INCOMPLETE) + " has no function flycaptureLockNext"},
      {"a library of other functions", PK_TEST_CAMERA_DIALOGS,
       std::string(PK_TEST_CAMERA_DIALOGS) + " has no function flycaptureGetLibraryVersion"},
  };
  // Called for its effect: the fake must have its camera before the end of the first case
  // enumerates it.
  libraryDriver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before this one ended with the whole library bound, and without this step it would
    // stay in use.
    forget();
    setVariable(cd::kDriverLibraryVariable, c.path);
    testing_support::LogCapture log;
    EXPECT_TRUE(PtGreyInfo::instance().cameraInfoList().empty());
    // The second access shows that a failure is not remembered: the library is tried again, which
    // is why two warnings are expected below.
    EXPECT_TRUE(PtGreyInfo::instance().cameraInfoList().empty());
    if (c.warning.empty())
      EXPECT_EQ(warningsContaining(log, ""), 0);
    else
      EXPECT_EQ(warningsContaining(log, c.warning), 2) << "refused by name at each access";
    // Once the whole library is named, the next access binds it and enumerates.
    setVariable(cd::kDriverLibraryVariable, PK_TEST_CAMERA_DRIVER);
    // No call to forget is needed here, since the failed attempts left nothing bound.
    const auto cameras = PtGreyInfo::instance().cameraInfoList();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].serialNumber, kSerial);
  }
}

TEST_F(CameraDriverLibraryTest, TheEnvironmentNamesTheFileBeforeTheSettingsStoreBeforeTheLinuxName)
{
  struct Case
  {
    std::optional<std::string> variable;
    std::optional<std::string> setting;
    std::string chosen;
  };
  // The last two cases show that an empty text counts as no name: an empty variable gives way to
  // the setting, and an empty setting gives way to the default name.
  const Case cases[] = {
      {std::nullopt, std::nullopt, cd::kDriverLibraryName},
      {std::nullopt, "/opt/camera/libdriver.so", "/opt/camera/libdriver.so"},
      {"/tmp/libtest.so", "/opt/camera/libdriver.so", "/tmp/libtest.so"},
      {"", "/opt/camera/libdriver.so", "/opt/camera/libdriver.so"},
      {std::nullopt, "", cd::kDriverLibraryName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    setVariable(cd::kDriverLibraryVariable, c.variable);
    setVariable(cd::kDialogLibraryVariable, c.variable);
    // An absent setting is written as an empty text, because the store still holds the value of
    // the case before.
    ASSERT_EQ(userSettings().writeText(cd::kDriverLibrarySetting, c.setting.value_or("")), 0);
    ASSERT_EQ(userSettings().writeText(cd::kDialogLibrarySetting, c.setting.value_or("")), 0);
    EXPECT_EQ(cd::driverLibraryPath(), c.chosen);
    // Both libraries get the same variable and setting, so their paths agree except where the
    // default applies; there each has its own name.
    EXPECT_EQ(cd::dialogLibraryPath(), c.chosen == cd::kDriverLibraryName ? cd::kDialogLibraryName : c.chosen);
  }

  // A library named by the user's setting alone is found.
  libraryDriver();
  // The variable would win over the setting, so it must be absent for the setting alone to lead to
  // the library.
  setVariable(cd::kDriverLibraryVariable, std::nullopt);
  ASSERT_EQ(userSettings().writeText(cd::kDriverLibrarySetting, PK_TEST_CAMERA_DRIVER), 0);
  EXPECT_EQ(PtGreyInfo::instance().cameraInfoList().size(), 1u);
}

TEST_F(CameraDriverLibraryTest, TheDialogLibraryIsLookedForOnceAndDrivesTheSettingsDialog)
{
  // The driver is needed as well, because the context made further down takes the description of a
  // real entry in the camera list.
  libraryDriver();
  setVariable(cd::kDriverLibraryVariable, PK_TEST_CAMERA_DRIVER);
  using CameraPack::PtGrey::PtGreyCameraContext;

  // Without it there is no panel, and naming it later changes nothing for the process.
  EXPECT_FALSE(PtGreyCameraContext::hasDriverControlPanel());
  setVariable(cd::kDialogLibraryVariable, PK_TEST_CAMERA_DIALOGS);
  EXPECT_FALSE(PtGreyCameraContext::hasDriverControlPanel());

  // A library of other functions is refused by name, once.
  forget();
  setVariable(cd::kDialogLibraryVariable, PK_TEST_CAMERA_DRIVER);
  {
    testing_support::LogCapture log;
    EXPECT_FALSE(PtGreyCameraContext::hasDriverControlPanel());
    EXPECT_FALSE(PtGreyCameraContext::hasDriverControlPanel());
    // One warning for two questions: unlike the driver library, a refused dialog library is
    // remembered until forget is called.
    EXPECT_EQ(warningsContaining(log, std::string(PK_TEST_CAMERA_DRIVER) + " has no function pgrcamguiCreateContext"),
              1);
  }

  forget();
  setVariable(cd::kDialogLibraryVariable, PK_TEST_CAMERA_DIALOGS);
  cd::FakeDialogLibrary* dialogs = cd::fakeDialogsOfLibrary(PK_TEST_CAMERA_DIALOGS);
  ASSERT_NE(dialogs, nullptr);
  // The library's fake lives as long as the process: only this test's calls count.
  const std::size_t earlier = dialogs->calls().size();
  EXPECT_TRUE(PtGreyCameraContext::hasDriverControlPanel());
  const auto description = PtGreyInfo::instance().cameraInfo(0);
  {
    // The inner block destroys the context before the calls are read, which is what puts
    // "destroyContext" at the end of the expected list.
    auto context = std::make_shared<PtGreyCameraContext>(description, 0, 4, -1);
    context->showCameraDriverControlPanel(7);
    // The second request only reads the window state. The expected list therefore has two state
    // queries but a single toggle, with the 7 passed through.
    context->showCameraDriverControlPanel(7);
  }
  const std::vector<std::string> calls = dialogs->calls();
  // Skips the calls recorded before this test by starting at the earlier length.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(earlier), calls.end()),
            (std::vector<std::string>{"createContext", "initializeSettingsDialog", "getSettingsWindowState",
                                      "toggleSettingsWindowState 7", "getSettingsWindowState", "destroyContext"}));
}

} // namespace camera_driver_library_test
