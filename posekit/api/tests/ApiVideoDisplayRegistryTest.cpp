// The video display family's registries over a test engine that shows no displays (it keeps
// no display controls): what its windows answer, a creation that fails, a window whose
// engine is destroyed, and shut-down, which deletes the windows without calling engines.
#include "posekit/api/tests/ApiEngineFixture.h"
#include "posekit/api/ApiVideoDisplay.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/VideoFormat.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/engines/EngineError.h"
#include "posekit/image/ImageCode.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>

#include <string>

namespace api_video_display_registry_test {

using namespace api_testing;
using testing_support::LogCapture;

/// An image-push camera with a 30 Hz format, as the display takes its recording rate from it.
std::shared_ptr<CameraPack::Camera> cameraWithFormat()
{
  // Listed in the camera's information and also set on the camera below, so that the camera has a
  // current format and not just an available one.
  const CameraPack::VideoFormat format(static_cast<int>(ov::image::GRAY_8U), 30.0, 320, 240);
  const CameraPack::CameraInstanceInfo info("ImagePushCamera", 0, "ImagePushCamera", {format}, "", "", 55.0f);
  auto camera = std::make_shared<CameraPack::ImagePushCamera>(info, ov::image::coords::LensParameters(),
                                                              ov::geom::EuclideanTransform3Adaptor<double>());
  camera->setVideoFormat(format);
  return camera;
}

class DisplayRegistry : public EngineFixture
{
protected:
  // The base fixture comes first, and the back end is chosen before a case creates its display.
  // The engine is then registered directly and not created through the interface, which lets the
  // case keep testEngine to read its counters.
  void SetUp() override
  {
    EngineFixture::SetUp();
    ASSERT_EQ(ovVideoDisplaySetBackEnd(OV_API_VIDEO_DISPLAY_BACKEND_QPAINTER), OV_API_RC_OK);
    testEngine = std::make_shared<TestEngine>(cameraWithFormat());
    engine = addEngine(testEngine);
  }

  // The handle is the adapter's address, so it is cast to that type first and the compiler then
  // converts it to QWidget*. A direct cast to QWidget* would skip any pointer adjustment between
  // the two. Call it while the window exists; the result turns null once the window is deleted.
  QPointer<QWidget> windowOf(ovVideoDisplayHandle display)
  {
    return QPointer<QWidget>(reinterpret_cast<ov::miravue::VideoDisplayOSAdapter*>(display));
  }

  // A second owner beside the registry. A case that checks whether the engine is gone has to reset
  // it first.
  std::shared_ptr<TestEngine> testEngine;
  ovEngineHandle engine = nullptr;
};

TEST_F(DisplayRegistry, AnEngineWithoutDisplayControlsAnswersAsIfThereWereNoEngine)
{
  LogCapture log;
  ovVideoDisplayHandle display = nullptr;
  ASSERT_EQ(ovVideoDisplayCreate(engine, &display, 0, 0), OV_API_RC_OK);
  // The display is registered with the engine even though the engine has no controls to offer, so
  // the creation succeeds and only the calls below are refused.
  EXPECT_EQ(testEngine->displaysRegistered, 1);
  ovVideoDisplayFlags flags = 0;
  EXPECT_EQ(ovVideoDisplayGetFlags(display, &flags), OV_API_RC_NOT_POSSIBLE);
  EXPECT_EQ(ovVideoDisplaySetFlags(display, 2), OV_API_RC_NOT_POSSIBLE);
  ovStringHandle name = nullptr;
  ASSERT_EQ(ovStringCreate(&name), OV_API_RC_OK);
  EXPECT_EQ(ovVideoDisplayRecordingStart(display, name, 0), OV_API_RC_NOT_POSSIBLE);
  std::size_t refusals = 0;
  for (const std::string& line : log.lines())
    refusals += line.find("WARNING: No engine was found associated with the ovVideoDisplayHandle.") != std::string::npos;
  // One warning for each of the three refused calls: reading the flags, setting them and starting
  // a recording.
  EXPECT_EQ(refusals, 3u);
  EXPECT_TRUE(log.contains("ov::miravue::VideoDisplayOSAdapter::getFlags")) << "logged from the adapter's method";
  // Stopping with no recording in progress is not an error: the call answers OK and only logs a
  // warning.
  EXPECT_EQ(ovVideoDisplayRecordingStop(display), OV_API_RC_OK) << "nothing records";
  EXPECT_TRUE(log.contains("WARNING: Not recording"));

  // Taken before the destruction, because ovVideoDisplayDestroy is given the address of the handle
  // and the window can no longer be reached through it afterwards.
  QPointer<QWidget> window = windowOf(display);
  EXPECT_EQ(ovVideoDisplayDestroy(&display), OV_API_RC_OK);
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(testEngine->displaysUnregistered, 1);
  EXPECT_TRUE(log.contains("Display destroyed"));
  ovStringDestroy(&name);
}

TEST_F(DisplayRegistry, AFailedCreationLeavesNothingRegistered)
{
  // The engine refuses while the display is being created. The code carried by the EngineError
  // becomes the return code of the interface call.
  testEngine->registerDisplayFault = [] {
    throw ov::engine::EngineError("refused", ov::engine::code::kNotPossible, Debug::CodeLocation(1, "test", "test"));
  };
  ovVideoDisplayHandle display = nullptr;
  EXPECT_EQ(ovVideoDisplayCreate(engine, &display, 0, 1), OV_API_RC_NOT_POSSIBLE) << "the engine error's own code";
  EXPECT_EQ(display, nullptr);
  // The registry is read directly here and not through an interface function, so the test takes
  // the interface's lock itself.
  std::lock_guard<std::recursive_mutex> lock(ov::miravue::apiMutex());
  EXPECT_EQ(ov::miravue::displayRegistry().size(), 0u);
  // The refused display was never counted as registered, yet the engine is still told to forget
  // it, so it keeps no pointer to a deleted window.
  EXPECT_EQ(testEngine->displaysUnregistered, 1) << "the engine lets go of the display that went";
}

TEST_F(DisplayRegistry, AWindowLosesItsEngineButNotItselfWhenTheEngineIsDestroyed)
{
  ovVideoDisplayHandle display = nullptr;
  ASSERT_EQ(ovVideoDisplayCreate(engine, &display, 0, 1), OV_API_RC_OK);
  std::weak_ptr<TestEngine> gone = testEngine;
  // Drops the test's own reference. Otherwise the engine would live on after ovEngineDestroy and
  // the weak pointer could not show whether the window holds it.
  testEngine.reset();
  ASSERT_EQ(ovEngineDestroy(&engine), OV_API_RC_OK);
  EXPECT_TRUE(gone.expired()) << "the window keeps no owner of its engine";
  LogCapture log;
  ovVideoDisplayFlags flags = 0;
  EXPECT_EQ(ovVideoDisplayGetFlags(display, &flags), OV_API_RC_NOT_POSSIBLE);
  // A different warning from the one for an engine without controls: the window remembers that it
  // had an engine which is now gone.
  EXPECT_TRUE(log.contains("WARNING: The engine associated with the ovVideoDisplayHandle has been destroyed."));
  EXPECT_FALSE(windowOf(display).isNull());
  EXPECT_TRUE(ov::miravue::displayExists(display));
  // The window can still be destroyed in the ordinary way without its engine.
  EXPECT_EQ(ovVideoDisplayDestroy(&display), OV_API_RC_OK);
}

TEST_F(DisplayRegistry, ShutDownDeletesEveryWindowWithoutCallingItsEngine)
{
  ovVideoDisplayHandle first = nullptr;
  ovVideoDisplayHandle second = nullptr;
  ASSERT_EQ(ovVideoDisplayCreate(engine, &first, 0, 1), OV_API_RC_OK);
  ASSERT_EQ(ovVideoDisplayCreate(engine, &second, 0, 0), OV_API_RC_OK);
  // Taken while both windows exist, since the handles must not be cast back to widgets after the
  // shut-down.
  QPointer<QWidget> windows[] = {windowOf(first), windowOf(second)};
  ASSERT_EQ(ovAPIQuit(), OV_API_RC_OK);
  for (const QPointer<QWidget>& window : windows)
    EXPECT_TRUE(window.isNull());
  // An ordinary ovVideoDisplayDestroy makes one such call per window; the shut-down makes none for
  // either.
  EXPECT_EQ(testEngine->displaysUnregistered, 0);
  // The variable still holds the old value, which is only looked up in the registry here.
  EXPECT_FALSE(ov::miravue::displayExists(first));
  // Initialised again because the shut-down above was the case's own and the fixture still has its
  // tear-down to run.
  ASSERT_EQ(ovAPIInit(), OV_API_RC_OK);
}

} // namespace api_video_display_registry_test
