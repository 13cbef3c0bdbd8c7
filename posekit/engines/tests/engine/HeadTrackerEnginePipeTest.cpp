// The head tracking engine's pipe: its threads, processors and end points in order, the
// capacities, the values the engine gives its components, the real-time switch, and the
// gain controller per camera type.

#include "posekit/engines/tests/engine/EngineTesting.h"

#include "posekit/cameras/GainControllerBase.h"
#include "posekit/cameras/ShutterAndGainPDController.h"
#include "posekit/engines/EODListener.h"
#include "posekit/engines/EngineOverlayProcessor.h"
#include "posekit/engines/HeadPosePredictor.h"
#include "posekit/engines/NetworkLogger.h"
#include "posekit/engines/OfflineRestartHandOff.h"
#include "posekit/engines/OverlayPerformanceProcessor.h"
#include "posekit/facetrackers/EyeClosureProcessor.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/EyebrowTrackerSettings.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"
#include "posekit/facetrackers/MouthTrackingSettings.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/CyclicAutoInitProcessorV2.h"
#include "posekit/headtracker/HeadPoseLowPassFilterProcessor.h"
#include "posekit/headtracker/HeadPoseMedianFilterProcessor.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/videopipe/DisplayProcessor.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/VideoPipe.h"
#include "posekit/videopipe/VideoPipeConfiguration.h"
#include "posekit/videopipe/VideoPipeEndPoint.h"
#include "posekit/videopipe/VideoPipeThread.h"
#include "posekit/videopipe/capture/DirectShowCamera.h"
#include "posekit/videopipe/recording/SequenceRecorderProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace head_tracker_engine_pipe_test {

using namespace engine_test;
using ov::engine::HeadTrackerEngineV2;
using VideoPipePack::Private::VideoPipeThreadInterface;

// Builds an engine and runs `before` between construction and init(), so a switch set there is
// already in place when init() hands values to the components. The engine comes back initialised
// but not started; these tests inspect its set-up and never run a frame.
std::shared_ptr<HeadTrackerEngineV2> initialisedEngine(const std::shared_ptr<CameraPack::Camera>& camera,
                                                       bool show_display = false,
                                                       const std::function<void(HeadTrackerEngineV2&)>& before = {})
{
  auto engine = newEngine(camera, show_display);
  // An empty std::function tests false here; calling it would throw std::bad_function_call, and
  // the default argument is empty.
  if (before)
    before(*engine);
  engine->init();
  return engine;
}

// Looks a pipe thread up by its exact name in the engine's current configuration. Returns null
// when no thread matches, so the name must be known to exist before the result is dereferenced.
// The pointer is borrowed from the pipe and not owned by the caller.
VideoPipeThreadInterface* thread(HeadTrackerEngineV2& engine, const std::string& name)
{
  for (VideoPipeThreadInterface* candidate : engine.videoPipe()->configuration().threads())
    if (candidate->name() == name)
      return candidate;
  return nullptr;
}

// Reduces a thread's processors to bare addresses, kept in running order, so that one vector
// comparison checks identity, order and count together. Precondition: `pipe_thread` is not null.
std::vector<const void*> processorsOf(VideoPipeThreadInterface* pipe_thread)
{
  std::vector<const void*> found;
  for (const auto* processor : pipe_thread->processors())
    found.push_back(processor);
  return found;
}

// Compares addresses, not types: the pipe must run the very objects that the engine's accessors
// return, in this order. A processor added, dropped or moved in the engine fails here and has to
// be changed in these lists too.
TEST(HeadTrackerEnginePipe, WithoutDisplayNineProcessorsOnTwoThreadsAndFiveEndPointsInOrder)
{
  TemporaryHome home;
  auto engine = initialisedEngine(pushCamera());
  HeadTrackerEngineV2& e = *engine;
  // ASSERT leaves the test at once, so processorsOf() below never dereferences a null thread.
  ASSERT_TRUE(thread(e, "VPP1") && thread(e, "VPP2"));
  // The casts matter. Converting to void* keeps whatever address the pointer holds, and a base
  // class need not sit at the start of its derived object. Going through VideoProcessor* first
  // gives the address of that base part, which is what the pipe's list is compared by.
  EXPECT_EQ(processorsOf(thread(e, "VPP1")),
            (std::vector<const void*>{static_cast<VideoPipePack::VideoProcessor*>(e.sequenceRecorderProcessor().get()),
                                      static_cast<VideoPipePack::VideoProcessor*>(e.restartHandOffProcessor().get()),
                                      static_cast<VideoPipePack::VideoProcessor*>(e.headTracker().get())}));
  EXPECT_EQ(processorsOf(thread(e, "VPP2")),
            (std::vector<const void*>{static_cast<VideoPipePack::VideoProcessor*>(e.eyeClosureProcessor().get()),
                                      static_cast<VideoPipePack::VideoProcessor*>(e.mouthProcessor().get()),
                                      static_cast<VideoPipePack::VideoProcessor*>(e.eyebrowProcessor().get()),
                                      static_cast<VideoPipePack::VideoProcessor*>(e.lowPassFilter().get()),
                                      static_cast<VideoPipePack::VideoProcessor*>(e.medianFilter().get()),
                                      static_cast<VideoPipePack::VideoProcessor*>(e.engineOverlayProcessor().get())}));
  // Three on VPP1 plus six on VPP2. The five end point processors are not part of this count; they
  // are listed by endPoint() below.
  EXPECT_EQ(e.videoPipe()->configuration().processors().size(), 9u);
  // This vector keeps its element type, so the compiler adjusts each derived pointer to
  // EndPointProcessor* by itself and no casts are needed.
  const std::vector<VideoPipePack::EndPointProcessor*> end_points = e.videoPipe()->endPoint().processors();
  EXPECT_EQ(end_points, (std::vector<VideoPipePack::EndPointProcessor*>{
                            e.cyclicAutoInitProcessor().get(), e.restartJudgementMarker().get(),
                            e.headPosePredictor().get(), e.eodListener().get(), e.networkLogger().get()}));
  EXPECT_FALSE(e.displayProcessorOwner());
  EXPECT_FALSE(e.overlayPerformanceProcessor());
}

// The display adds two processors behind the six that VPP2 has without it: 6 + 2 = 8, so the new
// ones sit at indices 6 and 7.
TEST(HeadTrackerEnginePipe, WithDisplayThePerformanceOverlayAndTheDisplayProcessorCloseTheSecondThread)
{
  TemporaryHome home;
  auto engine = initialisedEngine(pushCamera(), true);
  HeadTrackerEngineV2& e = *engine;
  const std::vector<const void*> second = processorsOf(thread(e, "VPP2"));
  // Must be an ASSERT: with a shorter vector the indexing below would read out of range.
  ASSERT_EQ(second.size(), 8u);
  EXPECT_EQ(second[6], static_cast<VideoPipePack::VideoProcessor*>(e.overlayPerformanceProcessor().get()));
  EXPECT_EQ(second[7], static_cast<VideoPipePack::VideoProcessor*>(e.displayProcessorOwner().get()));
  EXPECT_EQ(e.displayProcessorOwner()->mode(), VideoPipePack::DisplayProcessor::RUNNING);
  // The arrow calls the engine's own reset(), not the one of shared_ptr, so the engine object
  // still exists and can be asked for its display processor, which must now be gone.
  engine->reset();
  EXPECT_FALSE(engine->displayProcessorOwner());
}

// The camera is kept in a variable because init() changes it as well: its buffer capacity is read
// from the camera after the engine has been initialised.
TEST(HeadTrackerEnginePipe, CapacitiesAndTheEndPointThreadKeepingTheCameraFrames)
{
  TemporaryHome home;
  auto camera = pushCamera();
  auto engine = initialisedEngine(camera);
  EXPECT_EQ(camera->bufferCapacity(), 12);
  for (const char* name : {"VPP1", "VPP2", "VPEP"}) {
    SCOPED_TRACE(name);
    // A dynamic_cast of a null pointer is null, so the single ASSERT below catches both a missing
    // thread and a thread without a buffer source.
    auto* source = dynamic_cast<VideoPipePack::Private::BufferSourcePolicy*>(thread(*engine, name));
    ASSERT_TRUE(source);
    // `name` is a const char*, so without the std::string the comparison would be between
    // addresses, not text. VPEP is only checked for having a buffer source; its capacity is left
    // open.
    if (std::string(name) != "VPEP") {
      EXPECT_EQ(source->fifo().capacity(), 2u);
    }
  }
  // No null check is needed: the loop above would have left the test if VPEP were missing.
  EXPECT_FALSE(thread(*engine, "VPEP")->releasesVideoFrames());
}

// One switch drives three settings that must agree. Real time gives full-queue policy 0, a worker
// that does not block and no determinism; every frame gives policy 2, a blocking worker and
// determinism.
TEST(HeadTrackerEnginePipe, RealtimeTrackingChoosesTheQueuePolicyTheWorkerBlockingAndDeterminism)
{
  TemporaryHome home;
  for (const bool realtime : {true, false}) {
    SCOPED_TRACE(realtime ? "realtime" : "every frame");
    // The switch is set in both passes, so neither depends on its default. Capturing by reference
    // is fine because the lambda runs inside initialisedEngine(), while `realtime` is still in
    // scope.
    auto engine = initialisedEngine(pushCamera(), false, [&](HeadTrackerEngineV2& e) {
      e.engineControls().realtimeTracking().set(realtime);
    });
    for (const char* name : {"VPP1", "VPP2"}) {
      auto* source = dynamic_cast<VideoPipePack::Private::BufferSourcePolicy*>(thread(*engine, name));
      ASSERT_TRUE(source);
      EXPECT_EQ(source->defaultFullPolicy(), realtime ? 0 : 2) << name;
    }
    const auto settings = engine->headTracker()->settings();
    EXPECT_EQ(settings->blockOnWorkerThread().value(), !realtime);
    EXPECT_EQ(settings->rdHeadTrackerSettings()->deterministicMode().value(), !realtime);
  }
}

// No switch is touched before init(), so these are the values for default controls. The worker not
// blocking and the tracker not being deterministic match the real-time case of the test above.
TEST(HeadTrackerEnginePipe, TheComponentsHoldTheEnginesValuesAfterInit)
{
  TemporaryHome home;
  auto camera = pushCamera();
  auto engine = initialisedEngine(camera);
  HeadTrackerEngineV2& e = *engine;
  const auto settings = e.headTracker()->settings();
  EXPECT_TRUE(settings->emitFactOutputDataPerFrame().value());
  EXPECT_FALSE(settings->emitFactOutputDataOnAutoInit().value());
  EXPECT_FALSE(settings->emitFactOutputDataTextures().value());
  EXPECT_FALSE(settings->blockOnWorkerThread().value());
  EXPECT_EQ(settings->workerThreadPriority().value(), 5);
  EXPECT_FALSE(settings->autoSaveHeadModel().value());

  // "Tracking Effort" 1 (its default) leaves the rendered tracker as the engine set it.
  const auto& rd = *settings->rdHeadTrackerSettings();
  // Only reads go through this reference, so dropping the const leaves the engine's settings
  // unchanged.
  HeadTrackerPack::RdHeadTrackerSettings& tracker = const_cast<HeadTrackerPack::RdHeadTrackerSettings&>(rd);
  EXPECT_FALSE(tracker.deterministicMode().value());
  EXPECT_EQ(tracker.minTrackFeatures().value(), 8);
  // EXPECT_FLOAT_EQ allows four units in the last place, which absorbs rounding in values such as
  // 0.1f. Around zero that margin is vanishingly small, so 0.0f is in effect an exact check.
  EXPECT_FLOAT_EQ(tracker.minTrackFraction().value(), 0.0f);
  EXPECT_FLOAT_EQ(tracker.trackingConfidenceThreshold().value(), 0.1f);
  EXPECT_FLOAT_EQ(tracker.edgeThreshold().value(), 0.3f);
  EXPECT_FLOAT_EQ(tracker.correlationThreshold().value(), 0.5f);
  EXPECT_FLOAT_EQ(tracker.ransacThresholdMm().value(), 7.0f);
  EXPECT_FLOAT_EQ(tracker.headPoseMinimizerPositionMotionBalance().value(), 0.5f);
  EXPECT_EQ(tracker.minTrackingFrames().value(), 1);

  HeadTrackerPack::AutoInitSettings& auto_init = *settings->autoInitSettings();
  EXPECT_EQ(auto_init.searchLevel().value(), 1);
  EXPECT_FALSE(auto_init.searchForLips().value());
  EXPECT_FALSE(auto_init.searchForEyebrows().value());
  EXPECT_FALSE(auto_init.detectGlasses().value());
  // Holds a reference to the live parameter, not a copy, so the loop reads what the engine really
  // set. The rows must not outlive `settings`.
  struct Bound
  {
    const char* name;
    Property::ParamFloat& parameter;
    float value;
  };
  // The temporary vector lives until the loop ends, because the range-for binds it to a reference.
  // `name` appears in the failure message, since all rows share one EXPECT.
  for (const Bound& b : std::vector<Bound>{{"min pitch", auto_init.pitchRange().lower(), -20.0f},
                                           {"max pitch", auto_init.pitchRange().upper(), 20.0f},
                                           {"min yaw", auto_init.yawRange().lower(), -15.0f},
                                           {"max yaw", auto_init.yawRange().upper(), 15.0f},
                                           {"min roll", auto_init.rollRange().lower(), -20.0f},
                                           {"max roll", auto_init.rollRange().upper(), 20.0f},
                                           {"target roll", auto_init.targetRoll(), 0.0f},
                                           {"target pitch", auto_init.targetPitch(), 0.0f},
                                           {"target yaw", auto_init.targetYaw(), 0.0f},
                                           {"pitch tolerance", auto_init.pitchTolerance(), 30.0f},
                                           {"yaw tolerance", auto_init.yawTolerance(), 10.0f},
                                           {"target period", auto_init.minPeriodTargetPose(), 0.05f},
                                           {"other period", auto_init.minPeriodNonTargetPose(), 0.3f}})
    EXPECT_FLOAT_EQ(b.parameter.value(), b.value) << b.name;
  EXPECT_FALSE(auto_init.infraredLight().value());
  EXPECT_FALSE(auto_init.motionDetection().value());
  EXPECT_FALSE(auto_init.strict().value());
  EXPECT_EQ(auto_init.minFilterFrames().value(), 1);
  EXPECT_EQ(auto_init.maxFilterFrames().value(), 10);

  // "Track Eye Closure", "Track Lips" and "Track Eyebrows" are off by default.
  EXPECT_FALSE(e.eyeClosureProcessor()->enabled().value());
  EXPECT_FALSE(e.eyeClosureProcessor()->active().value());
  const auto& mouth = *e.mouthProcessor()->trackerSettings();
  EXPECT_TRUE(mouth.filterMouth.value());
  EXPECT_FLOAT_EQ(mouth.maxRotationX.value(), 50.0f);
  EXPECT_FLOAT_EQ(mouth.maxRotationY.value(), 45.0f);
  EXPECT_FLOAT_EQ(mouth.maxRotationZ.value(), 90.0f);
  // 0 goes with "Track Lips" being off; the switch test below expects 1 once it is turned on
  // before init(). The eyebrow tracking config follows the same pattern.
  EXPECT_EQ(mouth.mouthTrackingConfig.value(), 0);
  EXPECT_FLOAT_EQ(FaceTrackerPack::mouthMotionTransitionThreshold().value(), 0.004f);
  const auto& eyebrows = *e.eyebrowProcessor()->trackerSettings();
  EXPECT_EQ(eyebrows.motionAlgorithm.value(), 1);
  EXPECT_EQ(eyebrows.eyebrowShapeConfig.value(), 5);
  EXPECT_EQ(eyebrows.eyebrowTrackingConfig.value(), 0);
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_EQ(e.lowPassFilter()->filterLevelPos(axis).value(), 0) << axis;
    EXPECT_EQ(e.lowPassFilter()->filterLevelRot(axis).value(), 0) << axis;
  }
  EXPECT_FALSE(e.engineOverlayProcessor()->showLips().value());
  EXPECT_FALSE(e.engineOverlayProcessor()->showEyebrows().value());

  HeadTrackerPack::CyclicAutoInitProcessorV2& cyclic = *e.cyclicAutoInitProcessor();
  EXPECT_TRUE(cyclic.useHeadTrigger().value());
  EXPECT_FALSE(cyclic.useEyelidTrigger().value());
  EXPECT_FLOAT_EQ(cyclic.autoInitTriggerThreshold().value(), 0.15f);
  EXPECT_TRUE(cyclic.useTimeOutTrigger().value());
  EXPECT_FLOAT_EQ(cyclic.maxSearchPeriodTimeout().value(), 1.5f);
  // The period at 30 frames a second, about 0.0333. The float literals are needed: 1 / 30 in
  // integers would be 0.
  EXPECT_FLOAT_EQ(cyclic.cameraPeriod(), 1.0f / 30.0f);
  EXPECT_TRUE(cyclic.active());
  EXPECT_FALSE(e.networkLogger()->active().value());
  EXPECT_FALSE(e.headPosePredictor()->dataPrediction().value());
  // Prediction is off but may still be switched on with this camera. With a file camera the movie
  // test expects the same parameter to be read-only.
  EXPECT_FALSE(e.headPosePredictor()->dataPrediction().isReadOnly());
}

// Turns on the three switches that are off by default. Lips and eyebrows must each arrive in two
// places, the tracker config and the overlay, or features would be tracked but not drawn; eye
// closure is checked on its processor alone.
TEST(HeadTrackerEnginePipe, TheFaceTrackerSwitchesAtInitReachTheirProcessorsAndTheOverlay)
{
  TemporaryHome home;
  auto engine = initialisedEngine(pushCamera(), false, [](HeadTrackerEngineV2& e) {
    e.engineControls().trackLips().set(true);
    e.engineControls().trackEyebrows().set(true);
    e.engineControls().trackEyeClosure().set(true);
  });
  EXPECT_EQ(engine->mouthProcessor()->trackerSettings()->mouthTrackingConfig.value(), 1);
  EXPECT_EQ(engine->eyebrowProcessor()->trackerSettings()->eyebrowTrackingConfig.value(), 1);
  EXPECT_TRUE(engine->eyeClosureProcessor()->enabled().value());
  EXPECT_TRUE(engine->engineOverlayProcessor()->showLips().value());
  EXPECT_TRUE(engine->engineOverlayProcessor()->showEyebrows().value());
}

// Whether the controller is enabled and which gains it holds are separate results, so each case
// states both.
TEST(HeadTrackerEnginePipe, TheGainControllerIsOnForTheIndustrialCameraAndTheSunlightCaptureController)
{
  TemporaryHome home;
  const std::string pd = GainControllerPack::ShutterAndGainPDController::staticTypeName();
  struct Case
  {
    const char* name;
    std::shared_ptr<CameraPack::Camera> camera;
    bool enabled;
    bool pdGains;
  };
  // The three capture rows differ in one thing at a time. LogitechDSCameraController with modes
  // {1, 4} enables the controller; modes {1, 2}, or another controller name with {1, 4}, leave it
  // off. Both conditions are therefore needed. The industrial camera is enabled by its type name,
  // without a controller being passed.
  const std::vector<Case> cases = {
      {"image push", pushCamera(), false, false},
      {"movie file", std::make_shared<TypedCamera>(CameraPack::FileCamera::kTypeName), false, false},
      {"industrial", std::make_shared<TypedCamera>("PtGreyCamera"), true, false},
      {"capture, sunlight controller",
       std::make_shared<TypedCamera>(CameraPack::DirectShowCamera::kTypeName,
                                     std::make_shared<NamedController>("LogitechDSCameraController",
                                                                       std::vector<int>{1, 4}),
                                     pd),
       true, true},
      {"capture, no sunlight mode",
       std::make_shared<TypedCamera>(CameraPack::DirectShowCamera::kTypeName,
                                     std::make_shared<NamedController>("LogitechDSCameraController",
                                                                       std::vector<int>{1, 2}),
                                     pd),
       false, true},
      {"capture, other controller",
       std::make_shared<TypedCamera>(CameraPack::DirectShowCamera::kTypeName,
                                     std::make_shared<NamedController>("DirectShowCameraController",
                                                                       std::vector<int>{1, 4}),
                                     pd),
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = initialisedEngine(c.camera);
    EXPECT_EQ(engine->gainController()->enabled.value(), c.enabled);
    // The gains are expected in all three capture rows, including the two where the controller
    // stays disabled. The other rows make no claim about the controller's class.
    if (c.pdGains) {
      auto* controller = dynamic_cast<GainControllerPack::ShutterAndGainPDController*>(engine->gainController().get());
      ASSERT_TRUE(controller);
      EXPECT_FLOAT_EQ(controller->proportionalGain.value(), 0.05f);
      EXPECT_FLOAT_EQ(controller->derivativeGain.value(), 0.0f);
    }
    // Resets the engine itself before its pointer goes out of scope; the camera lives on in
    // `cases` until the test ends.
    engine->reset();
  }
}

} // namespace head_tracker_engine_pipe_test
