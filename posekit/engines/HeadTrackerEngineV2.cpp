/*
 * Builds and runs the head tracking engine. A camera feeds a video pipe: recorder, restart
 * hand-off and tracker share one thread, face parts, filters and overlays a second, and the end
 * points judge restarts, predict the pose and pass the output on. initializeNoReset builds the
 * pipe from the controls' values, start and stop switch the tracking setting, and destroyPipe
 * takes everything down. A recursive engine lock guards the components, which are retired under it
 * and destroyed after its release. Restarts and stops that arise in the pipe or the camera and
 * need that lock are posted as tasks.
 */
#include "posekit/engines/HeadTrackerEngineV2.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/GainControllerBase.h"
#include "posekit/cameras/GainControllerFactory.h"
#include "posekit/cameras/ShutterAndGainPDController.h"
#include "posekit/cameras/VideoFormat.h"
#include "posekit/diagnostics/FifoConnection.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/engines/EODListener.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineError.h"
#include "posekit/engines/EngineErrorPassing.h"
#include "posekit/engines/EngineOverlayProcessor.h"
#include "posekit/engines/EngineState.h"
#include "posekit/engines/HeadPosePredictor.h"
#include "posekit/engines/NetworkLogger.h"
#include "posekit/engines/OfflineRestartHandOff.h"
#include "posekit/engines/OverlayPerformanceProcessor.h"
#include "posekit/facedetection/ModelResourceBundleLists.h"
#include "posekit/facetrackers/EyeClosureProcessor.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/EyebrowTrackerSettings.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"
#include "posekit/facetrackers/MouthTrackingSettings.h"
#include "posekit/foundation/CpuInfo.h"
#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/BoostRNG.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/CyclicAutoInitProcessorV2.h"
#include "posekit/headtracker/HeadPoseLowPassFilterProcessor.h"
#include "posekit/headtracker/HeadPoseMedianFilterProcessor.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/videopipe/DisplayProcessor.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/VideoPipe.h"
#include "posekit/videopipe/capture/DirectShowCamera.h"
#include "posekit/videopipe/recording/SequenceRecorderProcessor.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace ov::engine {

namespace {

namespace ss = ov::pattern::signalslot;

// Thread numbers inside the pipe. Recorder, restart hand-off and tracker share one thread, so a
// restart made by the hand-off processor cannot overlap with the tracker's work on a frame.
constexpr int kDataMakerThread = 0;
constexpr int kRecorderAndTrackerThread = 1;
constexpr int kFacePartsThread = 2;
constexpr int kEndPointThread = 3;
constexpr int kCameraBufferCapacity = 12;
constexpr int kProcessorQueueCapacity = 2;
/// How long the end of a movie waits for its last frame to leave the pipe at most.
constexpr std::int32_t kLastFrameWaitMs = 10000;
/// The random generator's seed for runs that take every frame.
constexpr std::uint32_t kOfflineRandomSeed = 1;
/// The FIFO thread and the room of the engine's queued connections.
constexpr std::int32_t kFifoThread = 0;
constexpr std::uint32_t kFifoCapacity = 100;
/// Exposure mode "Infrared".
constexpr int kInfraredExposure = 5;
/// Head tracker modes.
constexpr int kModeBrightnessControl = 1;
constexpr int kModeAutoInit = 2;
/// Camera and controller types whose brightness the gain controller drives.
constexpr const char* kIndustrialCameraType = "PtGreyCamera";
/// The capture controller that offers the exposure mode 4 ("Sunlight").
constexpr const char* kSunlightControllerType = "LogitechDSCameraController";

void logWarning(const std::string& text, const char* function, int line)
{
  Debug::logMessage("WARNING: " + text, Debug::CodeLocation(line, __FILE__, function));
}

void logInfo(const std::string& text, const char* function, int line)
{
  Debug::logMessage(text, Debug::CodeLocation(line, __FILE__, function));
}

/// The two process-wide coefficient strings, computed once.
struct CoefficientStrings
{
  QString ordinary;
  QString infrared;
};

// Fills both strings on the first call in the process; later calls return the same object, so
// bundles installed afterwards are not seen. If the search throws, std::call_once leaves the flag
// unset and the next caller tries again.
const CoefficientStrings& coefficientStrings()
{
  static std::once_flag once;
  static CoefficientStrings strings;
  std::call_once(once, [] {
    static constexpr const char* kFunction = "ov::engine::HeadTrackerEngineV2::faceSearcherCoefficientString";
    const std::vector<ov::io::ResourceBundleInfo> bundles =
        ov::facesearch::findResourceBundles(ov::string::String("facesearchv2"));
    for (const auto& [variant, description] : ov::facesearch::level0ResourceBundles(bundles)) {
      logInfo("Face search level-0 models: " + variant.toStdString() + " (" + description.toStdString() + ")",
              kFunction, __LINE__);
      if (variant == QLatin1String("cdefault"))
        strings.ordinary = ov::facesearch::resourceBundleCoefficientString(bundles, ov::string::String("cdefault"));
      else if (variant == QLatin1String("ir"))
        strings.infrared = ov::facesearch::resourceBundleCoefficientString(bundles, ov::string::String("ir"));
      // Both found: the remaining variants need not be looked at. A variant that is not installed
      // leaves its string empty, and the loop then runs through the whole list.
      if (!strings.ordinary.isEmpty() && !strings.infrared.isEmpty())
        break;
    }
  });
  return strings;
}

// Components can be absent, before the pipe is built or when the display is off, so a null owner
// is skipped and setProcessorsActive needs no checks of its own.
template <class Processor>
void setActive(const std::shared_ptr<Processor>& processor, bool on)
{
  if (processor)
    processor->active().set(on);
}

} // namespace

HeadTrackerEngineV2::HeadTrackerEngineV2(bool show_display, std::shared_ptr<CameraPack::Camera> camera)
    : EngineBase(std::move(camera)), _show_display(showDisplayOnThisThread(show_display)),
      _state_factory(std::make_shared<StateFactory>([this] {
        // The tracker pointer has a mutex of its own, so the factory can look it up without the
        // engine lock, which another thread may be holding while it waits for the pipe.
        std::lock_guard<std::mutex> guard(_factory_access_mutex);
        return _factory_tracker;
      })),
      _controls(std::make_unique<HeadTrackerEngineV2Controls>(*this))
{
}

HeadTrackerEngineV2::~HeadTrackerEngineV2()
{
  // Before anything the tasks refer to goes; a running task may still need the lock.
  _tasks.stop();
  tearDownQuietly([this] {
    disconnectCameraSignals();
    {
      ov::thread::Lock lock(mutex());
      if (_video_pipe)
        _video_pipe->stop();
      // The controls refer to the components.
      _controls->disconnectEngineComponents();
      retireComponents();
    }
    // Outside the scope above, because the components are destroyed here and a call of theirs may
    // still be waiting for the engine lock.
    releaseRetired();
  });
}

void HeadTrackerEngineV2::setProcessorDescription(std::shared_ptr<const ov::platform::CpuInfo> description)
{
  ov::thread::Lock lock(mutex());
  _processor_description = std::move(description);
}

// -- The engine contract.

int HeadTrackerEngineV2::type() const
{
  return engine_type::kHeadTracker;
}

int HeadTrackerEngineV2::state()
{
  ov::thread::Lock lock(mutex());
  return passEngineErrors(OV_ENGINE_OPERATION, [&] {
    // The tracker's own mode counts only while the run state is initialised and a tracker exists;
    // otherwise 0 is passed on in its place.
    const int tracker_state =
        runState() == run_state::kInitialized && _head_tracker_v4 ? _head_tracker_v4->currentStateId() : 0;
    return headTrackerEngineState(runState(), tracker_state);
  });
}

bool HeadTrackerEngineV2::isValid()
{
  return EngineInterface::isValid();
}

void HeadTrackerEngineV2::init()
{
  // Declared before the lock and therefore destroyed after it, as C++ destroys locals in reverse
  // order. With the two lines swapped, the guard would end while the lock is still held, and its
  // count check would leave the retired components in place.
  const RetiredRelease release(*this);
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] { initialize([this] { reset(); }); });
}

void HeadTrackerEngineV2::checkPlatform()
{
  checkProcessor(_processor_description ? *_processor_description : *ov::platform::cpuInfo());
}

// Builds the engine in a fixed order: the camera first, since createPipe requires it, then the
// pipe, then the steps that configure and connect the pipe's parts. The precondition rejects a
// call on an engine that is already valid.
void HeadTrackerEngineV2::initializeNoReset()
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    DEBUG_PRECONDITION(!isValid());
    createCamera();
    configureCameraImageRectification();
    createPipe();
    configureGainController();
    hookCameraSignals();
    updateDisplaysFrameRate();
    _head_pose_predictor->dataPrediction().set(false);
    _head_pose_predictor->dataPrediction().setReadOnly(isMovieFileCamera(*cameraOwner()));
    // The run state and the flag must be set before setTracking below, which checks for a valid
    // state. _initialised also lets autoInitComplete pass its signal on.
    setRunState(run_state::kInitialized);
    _initialised = true;
    _controls->connectEngineComponents();
    _cyclic_autoinit_processor->active().set(_controls->autoRestartTracking().value());
    applyRealtimeTracking(_video_pipe.get(), cameraOwner().get(), _controls->realtimeTracking().value());
    runDisplays();
    _video_pipe->start(false);
    // Last, after the pipe has been started: with the setting on, this begins the face search and
    // starts a camera that is not running; with it off, the tracker goes to brightness control and
    // the stopped signal is sent.
    setTracking(_controls->tracking().value());
  });
}

// Makes the components and adds them to the pipe in processing order, with the controls' current
// values where they have a setting. Thread 1 records and tracks, thread 2 handles the face parts,
// filters and overlays, and the end points finish the frame. The order of adding is part of the
// behaviour: a new processor belongs where its input is ready and its result still wanted.
void HeadTrackerEngineV2::createPipe()
{
  DEBUG_PRECONDITION(cameraOwner());
  // Retires the components of an earlier pipe, if there was one. Overwriting the members directly
  // could destroy the old components here, under the engine lock.
  destroyPipe();
  const std::shared_ptr<CameraPack::Camera>& camera = cameraOwner();
  const bool realtime = _controls->realtimeTracking().value();
  const ss::policy::DirectConnection direct;

  _video_pipe = std::make_shared<VideoPipePack::VideoPipe>(camera, kDataMakerThread, kEndPointThread,
                                                           kCameraBufferCapacity, kProcessorQueueCapacity);
  _video_pipe->setReleaseVideoFramesAtEndPoint(false);
  VideoPipePack::VideoPipe& pipe = *_video_pipe;

  _sequence_recorder = std::make_shared<VideoPipePack::SequenceRecorderProcessor>(
      pipe, VideoPipePack::SequenceRecorderProcessor::DIRECTSHOW);
  pipe.addProcessor(_sequence_recorder.get(), kRecorderAndTrackerThread);

  // The hand-off reads the tracker's own switch (blocking on its workers when not in real
  // time) and the cyclic processor's, both made below; it runs only once the pipe starts.
  _restart_hand_off = std::make_shared<OfflineRestartHandOff>();
  _restart_hand_off_processor = std::make_shared<RestartHandOffProcessor>(
      pipe, *_restart_hand_off,
      [this] {
        return _head_tracker_v4->settings()->blockOnWorkerThread().value() &&
               _cyclic_autoinit_processor->active().value();
      },
      [this] { restartOnTrackerThread(); });
  pipe.addProcessor(_restart_hand_off_processor.get(), kRecorderAndTrackerThread);

  // Exposure mode 5 selects the infrared coefficient string for the tracker; other modes get the
  // ordinary one. A later change of mode reaches the tracker through
  // handleCameraExposureModeChanged.
  const bool infrared = camera->exposureMode() == kInfraredExposure;
  _head_tracker_v4 = std::make_shared<HeadTrackerPack::HeadTrackerV4>(
      pipe, *_state_factory, faceSearcherCoefficientString(infrared).toStdString());
  {
    std::lock_guard<std::mutex> guard(_factory_access_mutex);
    // Published after construction and cleared again by retireComponents. Until this line the
    // state factory's lookup yields null, since destroyPipe above has reset the pointer.
    _factory_tracker = _head_tracker_v4;
  }
  pipe.addProcessor(_head_tracker_v4.get(), kRecorderAndTrackerThread);
  // Queued rather than direct: the slot, which leads into client code, runs on the FIFO thread and
  // does not hold up the tracker that sends the signal.
  _head_tracker_v4->autoInitCompleteSignal().connect(_auto_init_complete_slot,
                                                      Pattern::FifoConnection(kFifoThread, kFifoCapacity));

  const std::shared_ptr<HeadTrackerPack::HeadTrackerV4Settings> settings = _head_tracker_v4->settings();
  settings->emitFactOutputDataPerFrame().set(true);
  settings->emitFactOutputDataOnAutoInit().set(false);
  settings->emitFactOutputDataTextures().set(false);
  // Without real time the tracker waits for its workers, so a frame's result does not depend on
  // how fast they are. The same switch is part of the hand-off's condition above.
  settings->blockOnWorkerThread().set(!realtime);
  settings->workerThreadPriority().set(5);
  settings->autoSaveHeadModel().set(false);

  const std::shared_ptr<HeadTrackerPack::RdHeadTrackerSettings> rd = settings->rdHeadTrackerSettings();
  rd->deterministicMode().set(!realtime);
  rd->minTrackFeatures().set(8);
  rd->minTrackFraction().set(0.0f);
  rd->trackingConfidenceThreshold().set(0.1f);
  rd->edgeThreshold().set(0.3f);
  rd->correlationThreshold().set(0.5f);
  rd->ransacThresholdMm().set(7.0f);
  rd->headPoseMinimizerPositionMotionBalance().set(0.5f);
  // One tracked frame of grace before the pose counts: the start below waits for its face
  // over three frames instead, and the grace frame after it would only delay the first pose.
  rd->minTrackingFrames().set(1);

  HeadTrackerPack::AutoInitSettings& auto_init = *settings->autoInitSettings();
  auto_init.searchLevel().set(1);
  // Both strings are given whatever the camera's present mode, so a later switch needs no new
  // pipe: handleCameraExposureModeChanged changes just infraredLight.
  auto_init.visCoefficients().set(faceSearcherCoefficientString(false));
  auto_init.irCoefficients().set(faceSearcherCoefficientString(true));
  // The searches follow "Track Lips" and "Track Eyebrows" as a change of those settings makes
  // them: the mouth tracker takes its templates from the lips of the search's result, so a
  // search without them would leave lips switched on before initialisation never tracked.
  auto_init.searchForLips().set(_controls->trackLips().value());
  auto_init.searchForEyebrows().set(_controls->trackEyebrows().value());
  auto_init.detectGlasses().set(false);
  updateTrackingRanges(true);
  auto_init.pitchRange().lower().set(-20.0f);
  auto_init.pitchRange().upper().set(20.0f);
  auto_init.yawRange().lower().set(-15.0f);
  auto_init.yawRange().upper().set(15.0f);
  auto_init.rollRange().lower().set(-20.0f);
  auto_init.rollRange().upper().set(20.0f);
  auto_init.infraredLight().set(infrared);
  auto_init.motionDetection().set(false);
  auto_init.strict().set(false);
  // The start: a face is searched from the first frame (one frame of level-0 filtering), and
  // one facing the camera is taken after it has been fitted over 0.05 s, three frames at 25
  // frames a second, by the fit nearest the frontal pose. The head model is built at that
  // fit's pose, and tracking keeps the model's error: a single frame's fit is 20 to 30
  // degrees off in pitch often enough to ruin a track (faces with glasses or a moustache).
  auto_init.minFilterFrames().set(1);
  auto_init.maxFilterFrames().set(10);
  auto_init.minPeriodTargetPose().set(0.05f);
  auto_init.minPeriodNonTargetPose().set(0.3f);
  auto_init.targetRoll().set(0.0f);
  auto_init.targetPitch().set(0.0f);
  auto_init.targetYaw().set(0.0f);
  auto_init.pitchTolerance().set(30.0f);
  auto_init.yawTolerance().set(10.0f);

  _gain_controller = GainControllerPack::GainControllerFactoryHolder::instance().create({camera});
  // The tracker serves as the controller's measure, so it has to exist by now. The controller
  // itself is made anew for each pipe, because it is chosen for the camera.
  _gain_controller->addGainControlMeasure(_head_tracker_v4.get(), 1.0f);

  const bool track_eye_closure = _controls->trackEyeClosure().value();
  _eye_closure_processor = std::make_shared<EyeTrackerPack::EyeClosureProcessor>(pipe);
  pipe.addProcessor(_eye_closure_processor.get(), kFacePartsThread);
  _eye_closure_processor->enabled().set(track_eye_closure);
  _eye_closure_processor->active().set(track_eye_closure);

  const bool track_lips = _controls->trackLips().value();
  _mouth_processor = std::make_shared<FaceTrackerPack::MouthProcessorV3>(pipe);
  pipe.addProcessor(_mouth_processor.get(), kFacePartsThread);
  {
    FaceTrackerPack::MouthTrackerSettings& mouth = *_mouth_processor->trackerSettings();
    mouth.filterMouth.set(true);
    mouth.maxRotationX.set(50.0f);
    mouth.maxRotationY.set(45.0f);
    mouth.maxRotationZ.set(90.0f);
    // 1 stands for lips tracked and 0 for not tracked. The processor is added in either case, so
    // the setting can change later without a new pipe.
    mouth.mouthTrackingConfig.set(track_lips ? 1 : 0);
  }
  // Set through a free function and not through this processor's settings, so the value is not
  // tied to this pipe.
  FaceTrackerPack::mouthMotionTransitionThreshold().set(0.004f);

  const bool track_eyebrows = _controls->trackEyebrows().value();
  _eyebrow_processor = std::make_shared<FaceTrackerPack::EyebrowProcessorV3>(pipe);
  pipe.addProcessor(_eyebrow_processor.get(), kFacePartsThread);
  {
    FaceTrackerPack::EyebrowTrackerSettings& eyebrows = *_eyebrow_processor->trackerSettings();
    eyebrows.motionAlgorithm.set(1);
    eyebrows.eyebrowShapeConfig.set(5);
    eyebrows.eyebrowTrackingConfig.set(track_eyebrows ? 1 : 0);
  }

  _low_pass_filter = std::make_shared<HeadTrackerPack::HeadPoseLowPassFilterProcessor>(pipe);
  for (int axis = 0; axis < 3; ++axis) {
    _low_pass_filter->filterLevelPos(axis).set(0);
    _low_pass_filter->filterLevelRot(axis).set(0);
  }
  pipe.addProcessor(_low_pass_filter.get(), kFacePartsThread);

  _median_filter = std::make_shared<HeadTrackerPack::HeadPoseMedianFilterProcessor>(pipe);
  pipe.addProcessor(_median_filter.get(), kFacePartsThread);

  _engine_overlay_processor = std::make_shared<EngineOverlayProcessor>(pipe);
  _engine_overlay_processor->showLips().set(track_lips);
  _engine_overlay_processor->showEyebrows().set(track_eyebrows);
  pipe.addProcessor(_engine_overlay_processor.get(), kFacePartsThread);

  // Without a display both members stay null. displayProcessor then returns null, and the code
  // that switches or retires components skips them.
  if (_show_display) {
    _overlay_performance_processor = std::make_shared<OverlayPerformanceProcessor>(10.0f, 10.0f, pipe);
    pipe.addProcessor(_overlay_performance_processor.get(), kFacePartsThread);
    _display_processor = std::make_shared<VideoPipePack::DisplayProcessor>(pipe);
    pipe.addProcessor(_display_processor.get(), kFacePartsThread);
  }

  const CameraPack::VideoFormat format = camera->currentVideoFormat();
  const double rate = format.frameRate();
  // Seconds per frame, for example 0.04 at 25 frames a second. An invalid format, or a rate that
  // is zero, negative or not finite, gives 0 instead of a meaningless quotient.
  const float period = format.isValid() && rate > 0.0 && std::isfinite(rate) ? static_cast<float>(1.0 / rate) : 0.0f;
  _cyclic_autoinit_processor = std::make_shared<HeadTrackerPack::CyclicAutoInitProcessorV2>(period, rd);
  _cyclic_autoinit_processor->useHeadTrigger().set(true);
  _cyclic_autoinit_processor->useEyelidTrigger().set(false);
  _cyclic_autoinit_processor->autoInitTriggerThreshold().set(0.15f);
  _cyclic_autoinit_processor->useTimeOutTrigger().set(true);
  _cyclic_autoinit_processor->maxSearchPeriodTimeout().set(1.5f);
  // Direct, so cyclicInitTriggered runs inside the processor's pass and its request reaches the
  // hand-off before the marker below handles that frame.
  _cyclic_autoinit_processor->autoInitTriggeredSignal().connect(_cyclic_init_slot, direct);
  pipe.addEndPointProcessor(_cyclic_autoinit_processor.get());
  _restart_judgement_marker = std::make_shared<RestartJudgementMarker>(*_restart_hand_off);
  pipe.addEndPointProcessor(_restart_judgement_marker.get());

  _head_pose_predictor = std::make_shared<HeadPosePredictor>();
  // Stands before the listener and the logger, which pass the record on; behind them, its pose
  // would come too late for that frame's output.
  pipe.addEndPointProcessor(_head_pose_predictor.get());

  _eod_listener = std::make_shared<EODListener>();
  pipe.addEndPointProcessor(_eod_listener.get());
  // Direct as well: relayOutputData runs on the end-point thread, and a client slot that is
  // connected directly and works slowly holds up the end of the pipe.
  _eod_listener->signal->connect(_output_relay_slot, direct);

  _network_logger = std::make_shared<NetworkLogger>();
  _network_logger->active().set(false);
  pipe.addEndPointProcessor(_network_logger.get());
}

// Decides by camera type whether brightness control is on: the industrial type gets it, a
// DirectShow camera gets it when its controller is of the named type and offers exposure mode 4,
// and for other types the gain controller keeps the state it was made with.
void HeadTrackerEngineV2::configureGainController()
{
  const std::shared_ptr<CameraPack::Camera>& camera = cameraOwner();
  const std::string& type_name = camera->typeName();
  if (type_name == kIndustrialCameraType) {
    _gain_controller->enabled.set(true);
  } else if (type_name == CameraPack::DirectShowCamera::kTypeName) {
    bool sunlight = false;
    if (camera->cameraControllerSet()) {
      CameraPack::CameraController& controller = camera->cameraController();
      sunlight = controller.typeName() == kSunlightControllerType &&
                 controller.exposureMode.hasValue(4);
    }
    _gain_controller->enabled.set(sunlight);
    // The factory picks the concrete controller, and these gains belong to this one type, so
    // another type is left as it is.
    if (auto* pd = dynamic_cast<GainControllerPack::ShutterAndGainPDController*>(_gain_controller.get())) {
      // Stored also while the controller is off (its gains are inactive then), for when
      // it is switched on.
      pd->proportionalGain.set(0.05f, false, false);
      pd->derivativeGain.set(0.0f, false, false);
    }
  }
}

// Takes the pipe down in an order that fits the other threads. Clearing _initialised first makes
// late completions and posted start signals drop out; then the hand-off is closed, the pipe
// stopped, the controls cut off from the components, and the components retired but not yet
// destroyed. A second call finds null owners and skips them.
void HeadTrackerEngineV2::destroyPipe()
{
  _initialised = false;
  disconnectCameraSignals();
  ov::thread::Lock lock(mutex());
  setRunState(run_state::kNotInitialized);
  idleDisplays();
  // Closed before the stop: the hand-off processor runs on a pipe thread, and stopping the pipe
  // waits for those threads.
  if (_restart_hand_off)
    _restart_hand_off->close();
  if (_video_pipe)
    _video_pipe->stop();
  _controls->disconnectEngineComponents();
  retireComponents();
}

// Moves each owner into _retired and leaves the member null, so the engine is already without its
// components while their destruction waits for releaseRetired. A component added to createPipe
// must be added here too, or it stays behind when its pipe goes.
void HeadTrackerEngineV2::retireComponents()
{
  if (_eod_listener)
    _eod_listener->signal->disconnect(_output_relay_slot);
  {
    std::lock_guard<std::mutex> guard(_factory_access_mutex);
    _factory_tracker.reset();
  }
  const auto retire = [this](auto& owner) {
    if (owner)
      _retired.push_back(std::move(owner));
    owner.reset();
  };
  // This order is the order of release. The pipe comes last because the processors were built with
  // a reference to it, and the hand-off comes after the marker and the processor that refer to it.
  retire(_gain_controller);
  retire(_head_tracker_v4);
  retire(_engine_overlay_processor);
  retire(_low_pass_filter);
  retire(_median_filter);
  retire(_sequence_recorder);
  retire(_mouth_processor);
  retire(_eyebrow_processor);
  retire(_eye_closure_processor);
  retire(_overlay_performance_processor);
  retire(_display_processor);
  retire(_eod_listener);
  retire(_network_logger);
  retire(_head_pose_predictor);
  retire(_cyclic_autoinit_processor);
  retire(_restart_judgement_marker);
  retire(_restart_hand_off_processor);
  retire(_restart_hand_off);
  retire(_video_pipe);
}

// Takes the whole list in one swap under the lock and lets the components go after giving the lock
// back. The caller must not hold the lock itself, which is why RetiredRelease checks the count.
void HeadTrackerEngineV2::releaseRetired()
{
  std::vector<std::shared_ptr<void>> retired;
  {
    ov::thread::Lock lock(mutex());
    retired.swap(_retired);
  }
  // In retirement order; a queued call of theirs that waits for the engine lock gets it
  // now and finds the engine without them.
  for (std::shared_ptr<void>& component : retired)
    component.reset();
}

// The outermost guard does the release. When reset runs inside init, the guard in reset ends while
// init still holds the lock, so the count is not 0 and it does nothing; init's own guard ends
// after its lock is gone and releases the components.
HeadTrackerEngineV2::RetiredRelease::~RetiredRelease()
{
  if (_engine.mutex().count() == 0)
    EngineBase::tearDownQuietly([this] { _engine.releaseRetired(); });
}

// The pipe goes before the camera it reads from. Slots on the output signal are cut here, while
// the tracking and auto-initialisation signals keep theirs as far as this method is concerned.
void HeadTrackerEngineV2::reset()
{
  const RetiredRelease release(*this);
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    destroyPipe();
    releaseCamera();
    clearState();
    if (const std::size_t slots = _output_data_signal.disconnectAll(); slots > 0)
      logWarning("Engine reset disconnected " + std::to_string(slots) +
                     " client slot(s) of its output signal; clients must connect them again",
                 "ov::engine::HeadTrackerEngineV2::reset", __LINE__);
  });
}

void HeadTrackerEngineV2::start()
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    checkValidState();
    changeState(run_state::kInitialized);
    // A run that takes every frame gives the same answer every time: its random samples
    // (RANSAC, the pose search) start from one seed rather than the time of day.
    if (!_controls->realtimeTracking().value())
      HeadTrackerPack::BoostRNG::instance().seed(kOfflineRandomSeed);
    // Comes after the seeding, so that sampling set off by this change already draws from the
    // fixed seed.
    _controls->tracking().set(true);
  });
}

void HeadTrackerEngineV2::stop()
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    checkValidState();
    changeState(run_state::kInitialized);
    _controls->tracking().set(false);
  });
}

bool HeadTrackerEngineV2::enterRawRecordingState()
{
  ov::thread::Lock lock(mutex());
  return passEngineErrors(OV_ENGINE_OPERATION, [&] { return EngineBase::enterRawRecordingState(); });
}

// Stops or starts the cameras alone: the pipe's components, the tracking setting and the tracker's
// mode are not touched here, and no tracking signal is sent.
void HeadTrackerEngineV2::pause(bool pause)
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    checkValidState();
    if (pause)
      _video_pipe->stopCameras();
    else
      _video_pipe->startCameras();
  });
}

EngineControls& HeadTrackerEngineV2::controls()
{
  ov::thread::Lock lock(mutex());
  return *_controls;
}

HeadTrackerEngineControls& HeadTrackerEngineV2::headTrackerControls()
{
  ov::thread::Lock lock(mutex());
  return *_controls;
}

EngineInterface::NotifySignal& HeadTrackerEngineV2::trackingStoppedSignal()
{
  ov::thread::Lock lock(mutex());
  return _tracking_stopped_signal;
}

EngineInterface::NotifySignal& HeadTrackerEngineV2::trackingStartedSignal()
{
  ov::thread::Lock lock(mutex());
  return _tracking_started_signal;
}

EngineInterface::NotifySignal& HeadTrackerEngineV2::autoInitCompleteSignal()
{
  ov::thread::Lock lock(mutex());
  return _auto_init_complete_signal;
}

EngineInterface::OutputDataSignal& HeadTrackerEngineV2::outputDataSignal()
{
  ov::thread::Lock lock(mutex());
  return _output_data_signal;
}

bool HeadTrackerEngineV2::waitNextOutputData(EODAndImage& out, int timeout_ms)
{
  ov::thread::Lock lock(mutex());
  return passEngineErrors(OV_ENGINE_OPERATION, [&] {
    // Held for the whole wait: a reset meanwhile releases the engine's owner only.
    const std::shared_ptr<EODListener> listener = _eod_listener;
    // Without a pipe there is no listener: the call returns false at once and does not use up the
    // timeout.
    if (!listener)
      return false;
    return listener->waitNext(out, lock, timeout_ms);
  });
}

std::shared_ptr<ov::eod::EngineOutputData> HeadTrackerEngineV2::latestOutputData()
{
  ov::thread::Lock lock(mutex());
  return passEngineErrors(OV_ENGINE_OPERATION, [&]() -> std::shared_ptr<ov::eod::EngineOutputData> {
    // With prediction on, the pose is made for the moment of the call; otherwise the listener's
    // latest record is returned. Without a pipe, as after a reset, the result is empty.
    if (_head_pose_predictor && _head_pose_predictor->dataPrediction().value())
      return _head_pose_predictor->latestOutputData();
    if (_eod_listener)
      return _eod_listener->latest();
    return {};
  });
}

QString HeadTrackerEngineV2::lastRecordingFileName()
{
  ov::thread::Lock lock(mutex());
  return EngineBase::lastRecordingFileName();
}

int HeadTrackerEngineV2::rawRecordingStatus()
{
  return EngineBase::rawRecordingStatus();
}

void HeadTrackerEngineV2::registerDisplay(videoLib::VideoDisplay* display)
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] { registerDisplayGuarded(display); });
}

void HeadTrackerEngineV2::unregisterDisplay(videoLib::VideoDisplay* display)
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] { unregisterDisplayGuarded(display); });
}

std::shared_ptr<DisplayControls> HeadTrackerEngineV2::displayControls(videoLib::VideoDisplay* display)
{
  ov::thread::Lock lock(mutex());
  return passEngineErrors(OV_ENGINE_OPERATION, [&] { return displayControlsGuarded(display); });
}

std::shared_ptr<CameraPack::Camera> HeadTrackerEngineV2::camera()
{
  ov::thread::Lock lock(mutex());
  return cameraOwner();
}

void HeadTrackerEngineV2::changeCameraFromInfo(const CameraPack::CameraInstanceInfo& info, bool start)
{
  const RetiredRelease release(*this);
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] { changeCameraToInfo(info, start); });
}

void HeadTrackerEngineV2::changeCamera(const std::shared_ptr<CameraPack::Camera>& camera, bool start)
{
  const RetiredRelease release(*this);
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] { changeCameraTo(camera, start); });
}

// -- Head tracking.

void HeadTrackerEngineV2::setTracking(bool on)
{
  static constexpr const char* kFunction = "ov::engine::HeadTrackerEngineV2::setTracking";
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    checkValidState();
    if (on) {
      // The search is already running, so a second request changes nothing and sends no signal. In
      // other modes, tracking included, the call starts over, which restartAutoInitialisation
      // relies on.
      if (_head_tracker_v4->currentStateId() == kModeAutoInit)
        return;
      restartTracker();
      _controls->tracking().set(true, false, false);
      // The tracker needs frames to search in, and the camera may stand still, for instance after
      // pause(true).
      if (!cameraOwner()->running())
        cameraOwner()->start();
      _tracking_started_signal.send();
    } else {
      logInfo("Stopping head-tracker", kFunction, __LINE__);
      _head_tracker_v4->setMode(kModeBrightnessControl);
      _controls->tracking().set(false, false, false);
      _tracking_stopped_signal.send();
    }
  });
}

// Goes through brightness control so that the face search is entered afresh from whatever mode the
// tracker is in. setTracking calls this under the engine lock and restartOnTrackerThread without
// it, so nothing that needs the lock may be added here.
void HeadTrackerEngineV2::restartTracker()
{
  logInfo("Starting head-tracker", "ov::engine::HeadTrackerEngineV2::setTracking", __LINE__);
  _head_tracker_v4->setMode(kModeBrightnessControl);
  _head_tracker_v4->setMode(kModeAutoInit);
}

void HeadTrackerEngineV2::setCyclicAutoInit(bool on)
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    checkValidState();
    DEBUG_PRECONDITION(_cyclic_autoinit_processor);
    _cyclic_autoinit_processor->active().set(on);
    // The setting is kept in step with the processor, because initializeNoReset and
    // setProcessorsActive later take the processor's state from it.
    _controls->autoRestartTracking().set(on, false, false);
  });
}

std::shared_ptr<RenderedHeadModelPack::HeadModelV1> HeadTrackerEngineV2::trackingKnowledge()
{
  ov::thread::Lock lock(mutex());
  return _head_tracker_v4 ? _head_tracker_v4->headModel() : nullptr;
}

void HeadTrackerEngineV2::setTrackingKnowledge(const std::shared_ptr<HeadTrackerPack::HeadModelInterface>& model)
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    if (_head_tracker_v4)
      _head_tracker_v4->setHeadModel(model);
  });
}

QString HeadTrackerEngineV2::faceSearcherCoefficientString(bool infrared)
{
  const CoefficientStrings& strings = coefficientStrings();
  return infrared ? strings.infrared : strings.ordinary;
}

// -- Components.

#define OV_ENGINE_COMPONENT(Type, accessor, member)                                                                    \
  std::shared_ptr<Type> HeadTrackerEngineV2::accessor()                                                               \
  {                                                                                                                    \
    ov::thread::Lock lock(mutex());                                                                                    \
    return member;                                                                                                     \
  }
// Each accessor copies a shared owner under the lock. The result is null while there is no pipe,
// and a component fetched before a reset stays alive in the caller's hands although the engine has
// dropped it.
OV_ENGINE_COMPONENT(VideoPipePack::VideoPipe, videoPipe, _video_pipe)
OV_ENGINE_COMPONENT(HeadTrackerPack::HeadTrackerV4, headTracker, _head_tracker_v4)
OV_ENGINE_COMPONENT(VideoPipePack::SequenceRecorderProcessor, sequenceRecorderProcessor, _sequence_recorder)
OV_ENGINE_COMPONENT(EyeTrackerPack::EyeClosureProcessor, eyeClosureProcessor, _eye_closure_processor)
OV_ENGINE_COMPONENT(FaceTrackerPack::MouthProcessorV3, mouthProcessor, _mouth_processor)
OV_ENGINE_COMPONENT(FaceTrackerPack::EyebrowProcessorV3, eyebrowProcessor, _eyebrow_processor)
OV_ENGINE_COMPONENT(HeadTrackerPack::HeadPoseLowPassFilterProcessor, lowPassFilter, _low_pass_filter)
OV_ENGINE_COMPONENT(HeadTrackerPack::HeadPoseMedianFilterProcessor, medianFilter, _median_filter)
OV_ENGINE_COMPONENT(EngineOverlayProcessor, engineOverlayProcessor, _engine_overlay_processor)
OV_ENGINE_COMPONENT(OverlayPerformanceProcessor, overlayPerformanceProcessor, _overlay_performance_processor)
OV_ENGINE_COMPONENT(VideoPipePack::DisplayProcessor, displayProcessorOwner, _display_processor)
OV_ENGINE_COMPONENT(HeadTrackerPack::CyclicAutoInitProcessorV2, cyclicAutoInitProcessor, _cyclic_autoinit_processor)
OV_ENGINE_COMPONENT(RestartHandOffProcessor, restartHandOffProcessor, _restart_hand_off_processor)
OV_ENGINE_COMPONENT(RestartJudgementMarker, restartJudgementMarker, _restart_judgement_marker)
OV_ENGINE_COMPONENT(HeadPosePredictor, headPosePredictor, _head_pose_predictor)
OV_ENGINE_COMPONENT(EODListener, eodListener, _eod_listener)
OV_ENGINE_COMPONENT(NetworkLogger, networkLogger, _network_logger)
OV_ENGINE_COMPONENT(GainControllerPack::GainControllerBase, gainController, _gain_controller)
#undef OV_ENGINE_COMPONENT

ov::thread::Mutex& HeadTrackerEngineV2::engineMutex()
{
  return mutex();
}

HeadTrackerEngineV2Hooks::Components HeadTrackerEngineV2::components()
{
  ov::thread::Lock lock(mutex());
  Components parts;
  parts.pipe = _video_pipe.get();
  // Reported only together with a pipe, though the engine may hold a camera without one. Like the
  // other entries it is a plain pointer that owns nothing.
  parts.camera = _video_pipe ? cameraOwner().get() : nullptr;
  parts.headTrackerSettings = _head_tracker_v4 ? _head_tracker_v4->settings().get() : nullptr;
  parts.stateFactory = _state_factory.get();
  parts.eyeClosure = _eye_closure_processor.get();
  parts.mouth = _mouth_processor.get();
  parts.eyebrows = _eyebrow_processor.get();
  parts.lowPassFilter = _low_pass_filter.get();
  parts.medianFilter = _median_filter.get();
  parts.overlay = _engine_overlay_processor.get();
  parts.cyclicAutoInit = _cyclic_autoinit_processor.get();
  parts.predictor = _head_pose_predictor.get();
  parts.udp = _network_logger.get();
  parts.gainController = _gain_controller.get();
  return parts;
}

HeadTrackerEngineV2Controls& HeadTrackerEngineV2::engineControls()
{
  ov::thread::Lock lock(mutex());
  return *_controls;
}

// -- The base's hooks.

bool HeadTrackerEngineV2::trackingSetting()
{
  return _controls->tracking().value();
}

void HeadTrackerEngineV2::setTrackingSetting(bool on)
{
  _controls->tracking().set(on);
}

// Eye closure and cyclic restart are switched on only if their own settings ask for it too; the
// others listed follow the argument. The sequence recorder, the display processor and the restart
// hand-off's two processors are not touched.
void HeadTrackerEngineV2::setProcessorsActive(bool on)
{
  setActive(_overlay_performance_processor, on);
  setActive(_head_tracker_v4, on);
  setActive(_engine_overlay_processor, on);
  setActive(_mouth_processor, on);
  setActive(_eyebrow_processor, on);
  setActive(_eye_closure_processor, on && _controls->trackEyeClosure().value());
  setActive(_low_pass_filter, on);
  setActive(_median_filter, on);
  setActive(_cyclic_autoinit_processor, on && _controls->autoRestartTracking().value());
  setActive(_head_pose_predictor, on);
  setActive(_eod_listener, on);
  setActive(_network_logger, on);
}

VideoPipePack::SequenceRecorderProcessor* HeadTrackerEngineV2::sequenceRecorder()
{
  return _sequence_recorder.get();
}

std::shared_ptr<VideoPipePack::DisplayProcessor> HeadTrackerEngineV2::displayProcessor()
{
  return _display_processor;
}

void HeadTrackerEngineV2::applyTrackingRangeLimits(double min_z, double max_z)
{
  DEBUG_PRECONDITION(_head_tracker_v4);
  Property::ParamFloatRange& z = _head_tracker_v4->settings()->autoInitSettings()->zRange();
  // Both ends get the same limits: with 0.3 and 2.0, each may lie anywhere between the two. The
  // ends themselves are set by applyDefaultTrackingRange.
  z.lower().setRange(static_cast<float>(min_z), static_cast<float>(max_z), true);
  z.upper().setRange(static_cast<float>(min_z), static_cast<float>(max_z), true);
}

void HeadTrackerEngineV2::applyDefaultTrackingRange(double min_z, double max_z)
{
  DEBUG_PRECONDITION(_head_tracker_v4);
  Property::ParamFloatRange& z = _head_tracker_v4->settings()->autoInitSettings()->zRange();
  z.lower().set(static_cast<float>(min_z));
  z.upper().set(static_cast<float>(max_z));
}

void HeadTrackerEngineV2::handleCameraExposureModeChanged()
{
  if (!_head_tracker_v4 || !cameraOwner())
    return;
  _head_tracker_v4->settings()->autoInitSettings()->infraredLight().set(cameraOwner()->exposureMode() ==
                                                                        kInfraredExposure);
}

// Posted because it can block: the wait may take up to ten seconds, and stop needs the engine
// lock. The guard is made after the wait and before stop takes the lock, so it ends once stop has
// given the lock back.
void HeadTrackerEngineV2::handleEndOfSequence()
{
  _tasks.post([this] {
    awaitTheLastFrameRead();
    const RetiredRelease release(*this);
    stop();
  });
}

// Holds back the stop until the movie's last frame has left the pipe, so that its output is not
// lost. In real time, with tracking off or with a camera that is not a movie file, there is
// nothing to wait for and the method returns at once.
void HeadTrackerEngineV2::awaitTheLastFrameRead()
{
  std::shared_ptr<EODListener> listener;
  std::int64_t last = -1;
  {
    ov::thread::Lock lock(mutex());
    if (!_initialised || _controls->realtimeTracking().value() || !_controls->tracking().value())
      return;
    const auto* movie = dynamic_cast<const CameraPack::FileCamera*>(cameraOwner().get());
    if (!movie || !_eod_listener)
      return;
    last = movie->lastFrameNumber();
    // A copy of the owner keeps the listener alive through the wait below, which runs without the
    // engine lock while a reset may retire it.
    listener = _eod_listener;
  }
  // Without the engine lock: the end point's client slots may take it.
  if (last >= 0 && !listener->waitForFrame(last, kLastFrameWaitMs))
    logWarning("The movie's last frame did not leave the pipe in time; tracking stops before it",
               "ov::engine::HeadTrackerEngineV2::handleEndOfSequence", __LINE__);
}

bool HeadTrackerEngineV2::realtimeTracking()
{
  return _controls->realtimeTracking().value();
}

// -- Slot bodies.

void HeadTrackerEngineV2::cyclicInitTriggered()
{
  // On the end-point thread, during the pass; the pipe stops before its parts go.
  if (!_restart_hand_off->takeRestartRequest())
    _tasks.post([this] { restartAutoInitialisation(); });
}

void HeadTrackerEngineV2::restartOnTrackerThread()
{
  // No engine lock here: an engine operation holding it may be waiting for the pipe to stop.
  // Idle, brightness control (tracking off) or initialising already: no restart.
  if (_head_tracker_v4->currentStateId() <= kModeAutoInit)
    return;
  restartTracker();
  // Sending the started signal takes the engine lock, so it is left to a task. By the time that
  // runs the engine may have been taken down, hence the test of _initialised.
  _tasks.post([this] {
    const RetiredRelease release(*this);
    ov::thread::Lock lock(mutex());
    if (_initialised)
      _tracking_started_signal.send();
  });
}

// The route for restarts that the hand-off did not take. Time has passed since the trigger, so the
// state is looked at again: with tracking switched off meanwhile, nothing is restarted. Several
// queued requests collapse into one while the first search is still running, because setTracking
// then returns early.
void HeadTrackerEngineV2::restartAutoInitialisation()
{
  const RetiredRelease release(*this);
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    checkValidState();
    if (runState() == run_state::kInitialized && _controls->tracking().value())
      setTracking(true);
  });
}

void HeadTrackerEngineV2::autoInitComplete()
{
  // No engine lock on the FIFO thread: an engine operation holds it while it connects
  // there. A completion that arrives once the engine has gone back to run state 0 is
  // dropped.
  if (_initialised)
    _auto_init_complete_signal.send();
}

// Runs on the end-point thread through the direct connection made in createPipe. It takes no
// engine lock, so an operation that holds the lock and waits for the pipe to stop does not block
// it here.
void HeadTrackerEngineV2::relayOutputData(const EODAndImage& eod)
{
  _output_data_signal.send(eod);
}

} // namespace ov::engine
