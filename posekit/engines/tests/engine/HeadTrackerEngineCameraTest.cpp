// The head tracking engine and its camera: the depth range of the face search and its
// limits from the lens and format, the camera's lens, format and exposure signals, the
// coefficient strings of ordinary and infrared cameras, camera changes and the displays.

#include "posekit/engines/tests/engine/EngineTesting.h"

#include "posekit/cameras/CameraDetectionResult.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/engines/DisplayControls.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/facedetection/RangeBounds.h"
#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/videodisplay/VideoDisplay.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/VideoPipe.h"

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

namespace head_tracker_engine_camera_test {

using namespace engine_test;
using ov::engine::HeadTrackerEngineV2;
using ov::image::coords::LensParameters;
namespace code = ov::engine::code;

// The settings hang off the head tracker, which exists only after init() and until reset(), and
// nothing here checks for it. Call this between the two and do not keep the reference beyond a
// reset.
HeadTrackerPack::AutoInitSettings& autoInit(HeadTrackerEngineV2& engine)
{
  return *engine.headTracker()->settings()->autoInitSettings();
}

// -- Depth range.

TEST(HeadTrackerEngineCamera, TheSearchRangeIsTheFaceWidthDepthsWithinTheRangeBoundsForEitherFocalSign)
{
  TemporaryHome home;
  // The expected values come from the same positive reference lens in both rounds, so a negative
  // focal length has to give the same depths as its positive counterpart.
  for (const double sign : {1.0, -1.0}) {
    SCOPED_TRACE(sign);
    auto camera = pushCamera();
    LensParameters lens = fieldOfViewLens();
    lens.setFx(sign * lens.fx());
    lens.setFy(sign * lens.fy());
    // The lens is in place before the engine exists, so the range checked below comes from init()
    // itself and not from a later lens change.
    camera->setLensParams(lens);
    auto engine = newEngine(camera);
    engine->init();
    const LensParameters reference = fieldOfViewLens();
    const auto [min_limit, max_limit] = ov::facesearch::findRangeBounds(ov::vector::iVector2(640, 480), reference);
    Property::ParamFloat& min_z = autoInit(*engine).zRange().lower();
    Property::ParamFloat& max_z = autoInit(*engine).zRange().upper();
    // A face looks smaller the further away it is: 320 pixels, half the picture's 640, gives the
    // near end, and 40 pixels, a sixteenth, gives the far end.
    EXPECT_NEAR(min_z.value(), ov::facesearch::lFaceWidthToZ(320, reference), 1e-5);
    EXPECT_NEAR(max_z.value(), ov::facesearch::lFaceWidthToZ(40, reference), 1e-5);
    // The range keeps its ends apart: the other end bounds each on its inner side.
    EXPECT_NEAR(min_z.minimum(), min_limit, 1e-5);
    EXPECT_NEAR(max_z.maximum(), max_limit, 1e-5);
    // The two defaults must lie strictly inside the limits. A value equal to its limit could have
    // been clamped there, and the depths above would then prove little.
    EXPECT_LT(min_limit, min_z.value());
    EXPECT_LT(max_z.value(), max_limit);
  }
}

TEST(HeadTrackerEngineCamera, ALensChangeMovesTheLimitsARateChangeLeavesThem)
{
  // The format and the lens are changed one after the other on the same initialised engine, so
  // each step is measured against the limit that init() set.
  TemporaryHome home;
  auto camera = pushCamera();
  auto engine = newEngine(camera);
  engine->init();
  // The far limit: where the smallest detectable face spans 24 pixels.
  Property::ParamFloat& max_z = autoInit(*engine).zRange().upper();
  // Taken by value, because max_z refers to the live setting and its maximum moves when the lens
  // changes.
  const float wide_limit = max_z.maximum();

  // The bounds are worked out from the picture size and the lens, so a new rate at 640 x 480 gives
  // them nothing to change.
  camera->setVideoFormat(CameraPack::VideoFormat(ov::image::GRAY_8U, 15.0, 640, 480));
  // The engine handles the camera's signal as queued work, so the limits may be read only after
  // this wait. Without it the old value could pass the check before the change was handled at all.
  engine->waitForSignalledWork();
  EXPECT_FLOAT_EQ(max_z.maximum(), wide_limit) << "a rate change keeps the limits";

  LensParameters lens = camera->lensParams();
  lens.setSkew(0.01);
  // Doubling both focal lengths doubles the width in pixels of a face at a given depth, so the
  // depth where it spans 24 pixels moves to about twice as far. The check asks only for further.
  lens.setFx(2.0 * lens.fx());
  lens.setFy(2.0 * lens.fy());
  camera->setLensParams(lens);
  engine->waitForSignalledWork();
  EXPECT_TRUE(camera->rectifySourceImages());
  EXPECT_GT(max_z.maximum(), wide_limit) << "a longer lens sees further";
}

// -- Exposure and coefficient strings.

TEST(HeadTrackerEngineCamera, AnExposureChangeSetsInfraredLightOnlyForTheInfraredMode)
{
  TemporaryHome home;
  auto camera = std::make_shared<TypedCamera>();
  auto engine = newEngine(camera);
  engine->init();
  Property::ParamBool& infrared = autoInit(*engine).infraredLight();
  const QString vis = autoInit(*engine).visCoefficients().value();
  // A TypedCamera starts in exposure mode 1, so init() finds no infrared mode.
  EXPECT_FALSE(infrared.value());
  // Mode 5 is the infrared one. It is entered twice and left once for 4 and once for 1, so
  // switching on and switching off are both seen more than once.
  for (const auto& [mode, on] : std::vector<std::pair<int, bool>>{{5, true}, {4, false}, {5, true}, {1, false}}) {
    camera->setExposure(mode);
    // setExposure() only stores the number, so the test sends the signal itself to make the engine
    // look at the mode again.
    camera->exposureModeChangedSignal().send();
    engine->waitForSignalledWork();
    EXPECT_EQ(infrared.value(), on) << mode;
  }
  // Going in and out of the infrared mode must not rewrite the ordinary coefficient string, since
  // the light setting is the only thing that follows the mode.
  EXPECT_EQ(autoInit(*engine).visCoefficients().value(), vis);
}

/// Runs the check in a process of its own (the strings are computed once per process) with
/// the bundle registry pointed at the folder; the child ends with 0 when the check held.
void inFreshProcess(const char* folder, const std::function<bool()>& check)
{
  // In this style the death test runs the test program anew instead of only forking it, so neither
  // threads nor strings computed by earlier tests reach the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the exit code comes back to the parent, so a failed gtest expectation inside the check
  // would go unnoticed; the check has to return false instead. The folder is set first because the
  // strings are computed once, from the bundles found then.
  EXPECT_EXIT(
      {
        ov::io::setResourceBundleFolder(ov::string::String(folder));
        std::exit(check() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HeadTrackerEngineCamera, CoefficientStringsComeFromTheLevel0BundlesOfBothVariants)
{
  inFreshProcess(PK_ENGINE_TEST_BUNDLES, [] {
    TemporaryHome home;
    auto camera = std::make_shared<TypedCamera>();
    // Set before init() and without a signal, so the infrared light has to come from the mode the
    // engine finds while initialising.
    camera->setExposure(5);
    auto engine = newEngine(camera);
    engine->init();
    // The argument picks the variant, true being the infrared one. The engine's settings must hold
    // both strings even in an infrared mode, which affects only the light setting.
    const QString ordinary = HeadTrackerEngineV2::faceSearcherCoefficientString(false);
    const QString infrared = HeadTrackerEngineV2::faceSearcherCoefficientString(true);
    const bool ok = ordinary == QStringLiteral("facesearchv2_level0=cdefault") &&
                    infrared == QStringLiteral("facesearchv2_level0=ir") &&
                    autoInit(*engine).visCoefficients().value() == ordinary &&
                    autoInit(*engine).irCoefficients().value() == infrared &&
                    autoInit(*engine).infraredLight().value();
    // The parent sees no values from the child, so the strings are written to stderr, which gtest
    // shows when the exit code is wrong.
    if (!ok)
      std::cerr << ordinary.toStdString() << " | " << infrared.toStdString() << "\n";
    return ok;
  });
}

TEST(HeadTrackerEngineCamera, WithoutAnOrdinaryBundleTheOrdinaryStringIsEmpty)
{
  // This folder yields only the infrared string. The ordinary one comes out empty in both the
  // static function and the settings, and init() still completes.
  inFreshProcess(PK_ENGINE_TEST_IR_BUNDLES, [] {
    TemporaryHome home;
    auto engine = newEngine(pushCamera());
    engine->init();
    return HeadTrackerEngineV2::faceSearcherCoefficientString(false).isEmpty() &&
           autoInit(*engine).visCoefficients().value().isEmpty() &&
           autoInit(*engine).irCoefficients().value() == QStringLiteral("facesearchv2_level0=ir");
  });
}

TEST(HeadTrackerEngineCamera, TwoEnginesInitialisingOnTwoThreadsComputeTheStringsOnce)
{
  inFreshProcess(PK_ENGINE_TEST_BUNDLES, [] {
    TemporaryHome home;
    const testing_support::LogCapture log;
    auto first = newEngine(pushCamera());
    auto second = newEngine(pushCamera());
    // Only init() runs concurrently. The engines and the log capture are made beforehand, so the
    // capture sees the lines written by either thread.
    std::thread one([&] { first->init(); });
    std::thread other([&] { second->init(); });
    one.join();
    other.join();
    // One line per level-0 variant, once.
    const std::size_t listed = messagesWith(log, "Face search level-0 models").size();
    // Two lines stand for the two variants, computed by whichever engine came first; four would
    // mean that each engine had computed them for itself.
    const bool ok = listed == 2u && autoInit(*first).visCoefficients().value() ==
                                        autoInit(*second).visCoefficients().value();
    if (!ok)
      std::cerr << "listed " << listed << "\n";
    return ok;
  });
}

// -- Camera changes.

TEST(HeadTrackerEngineCamera, ChangeCameraRefusesAnEmptyOrRunningCameraAndLeavesTheEngineAlone)
{
  TemporaryHome home;
  auto camera = pushCamera();
  auto engine = newEngine(camera);
  engine->init();
  // A second camera, not the engine's own, so running is the only reason to refuse it.
  auto running = pushCamera();
  running->start();
  // Both candidates are offered with start set to true, and still the refusal must come before
  // anything is touched: the old camera stays and the engine remains idle in state 2.
  for (const auto& [candidate, text] : std::vector<std::pair<std::shared_ptr<CameraPack::Camera>, std::string>>{
           {nullptr, "src_camera cannot be NULL"}, {running, "src_camera must not be running."}}) {
    std::string message;
    EXPECT_EQ(codeOf([&] { engine->changeCamera(candidate, true); }, message), code::kInvalidArgument);
    EXPECT_EQ(message, text);
    EXPECT_EQ(engine->camera(), camera);
    EXPECT_EQ(engine->state(), 2);
  }
}

TEST(HeadTrackerEngineCamera, ChangeCameraRebuildsThePipeOnTheNewCameraAndKeepsTracking)
{
  TemporaryHome home;
  auto engine = newEngine(pushCamera());
  engine->init();
  engine->start();
  // Both rounds compare with this first pipe, not with the pipe of the round before.
  const auto old_pipe = engine->videoPipe();
  for (const bool start : {false, true}) {
    SCOPED_TRACE(start);
    auto next = pushCamera();
    engine->changeCamera(next, start);
    EXPECT_EQ(engine->camera(), next);
    EXPECT_NE(engine->videoPipe(), old_pipe);
    EXPECT_EQ(engine->videoPipe()->camera(0), next);
    // The tracking setting survives the rebuild, and the engine is back in state 4, the one that
    // start() led to.
    EXPECT_TRUE(engine->engineControls().tracking().value());
    EXPECT_EQ(engine->state(), 4);
    // Tracking on starts the camera in any case.
    EXPECT_TRUE(next->running());
  }
}

TEST(HeadTrackerEngineCamera, AChangeWhoseRebuildFailsLeavesNoPipeAndPassesTheErrorOn)
{
  TemporaryHome home;
  auto engine = newEngine(pushCamera());
  engine->init();
  auto broken = std::make_shared<TypedCamera>();
  broken->setFormatRaises(true);
  // The kind of error is left open; what matters is that it reaches the caller. The engine then
  // stands in state 1, as before init(), without the pipe of the old camera.
  EXPECT_ANY_THROW(engine->changeCamera(broken, false));
  EXPECT_EQ(engine->state(), 1);
  EXPECT_FALSE(engine->videoPipe());
}

TEST(HeadTrackerEngineCamera, ChangeCameraFromInfoMakesTheLastDetectedCameraForAnUnusableDescription)
{
  TemporaryHome home;
  CameraPack::CameraFactory& factory = CameraPack::CameraFactoryHolder::instance();
  // The factory is shared by the whole process, so earlier detection results could decide which
  // camera is the last one. It is cleared here and again at the end for the tests that follow.
  factory.clear();
  std::vector<CameraPack::CameraInstanceInfo> infos;
  // The two descriptions differ only in their instance index, 0 and 1, so finding index 1 below
  // shows that the last was taken and not the first.
  for (int n = 0; n < 2; ++n)
    infos.emplace_back("DetectedCamera", n, "DetectedCamera", std::vector<CameraPack::VideoFormat>{kFormat}, "", "",
                       55.0f);
  factory.addDetectionResult(CameraPack::CameraDetectionResult(
      "DetectedCamera", infos,
      [](const CameraPack::CameraInstanceInfo& info, const LensParameters& lens,
         const ov::geom::EuclideanTransform3Adaptor<double>& pose) -> std::unique_ptr<CameraPack::Camera> {
        // The description goes into the camera, which is how instanceInfo() can tell below which
        // of the two was made.
        auto camera = std::make_unique<CameraPack::ImagePushCamera>(info, lens, pose);
        camera->setVideoFormat(kFormat);
        return camera;
      },
      false));
  // The engine starts without a camera and init() is never called, so changeCameraFromInfo() has
  // to make the camera and bring the engine to state 2 by itself.
  auto engine = newEngine(nullptr);
  engine->changeCameraFromInfo(CameraPack::CameraInstanceInfo(), true);
  ASSERT_TRUE(engine->camera());
  EXPECT_EQ(engine->camera()->instanceInfo().instanceIndex(), 1);
  EXPECT_EQ(engine->state(), 2);
  EXPECT_TRUE(engine->camera()->running());
  engine->reset();
  // This is the opposite of a camera supplied by the client, which the engine still holds after a
  // reset.
  EXPECT_FALSE(engine->camera()) << "the engine's own camera goes with the reset";
  factory.clear();
}

// -- Displays.

TEST(HeadTrackerEngineCamera, DisplaysGetControlsOnceFromTheDisplayProcessorMirroredForALiveCamera)
{
  TemporaryHome home;
  // The first two values are the input; controls and mirror are the expected outcome, and mirror
  // is looked at only where controls are expected.
  struct Case
  {
    const char* name;
    std::shared_ptr<CameraPack::Camera> camera;
    bool show;
    bool controls;
    bool mirror;
  };
  // The movie case is a scripted camera that merely carries the file camera's type name, so the
  // name alone has to turn mirroring off.
  const std::vector<Case> cases = {
      {"live with display", pushCamera(), true, true, true},
      {"movie with display", std::make_shared<TypedCamera>(CameraPack::FileCamera::kTypeName), true, true, false},
      {"live without display", pushCamera(), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = newEngine(c.camera, c.show);
    engine->init();
    // The windows are declared after the engine and are destroyed before it, so the registered one
    // is unregistered and the engine reset before the round ends.
    videoLib::VideoDisplay window{true, 64, 48};
    videoLib::VideoDisplay unknown{true, 64, 48};
    engine->registerDisplay(&window);
    const std::shared_ptr<ov::engine::DisplayControls> controls = engine->displayControls(&window);
    engine->registerDisplay(&window);
    EXPECT_EQ(engine->displayControls(&window), controls) << "one set of controls per display";
    EXPECT_EQ(static_cast<bool>(controls), c.controls);
    if (controls) {
      EXPECT_EQ(controls->mirror().value(), c.mirror);
    }
    // This window was never registered, and unregistering it must be harmless.
    EXPECT_NO_THROW(engine->unregisterDisplay(&unknown));
    engine->unregisterDisplay(&window);
    engine->reset();
  }
}

} // namespace head_tracker_engine_camera_test
