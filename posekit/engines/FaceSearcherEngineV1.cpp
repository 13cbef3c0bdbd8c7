/*
 * Runs a face search over one camera by building a video pipe, switching its search processor on
 * and off and handing the results to clients. initializeNoReset() makes the camera and the pipe,
 * connects the settings tree, starts the pipe and then applies the stored tracking setting;
 * destroyPipe() takes the same things down in an order that keeps borrowed pointers valid. Results
 * go from the pipe's end point through the output-data listener and relayOutputData() to the
 * engine's own signal. The search settings belong to the engine, not to the pipe, so they outlast
 * a rebuild.
 */
#include "posekit/engines/FaceSearcherEngineV1.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/GainControllerBase.h"
#include "posekit/cameras/GainControllerFactory.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/engines/EODListener.h"
#include "posekit/engines/EngineErrorPassing.h"
#include "posekit/engines/EngineOverlayProcessor.h"
#include "posekit/engines/FaceSearcherProcessor.h"
#include "posekit/engines/FaceSearcherProxySettings.h"
#include "posekit/engines/FaceSearcherV2ProxySettings.h"
#include "posekit/engines/NetworkLogger.h"
#include "posekit/engines/OverlayPerformanceProcessor.h"
#include "posekit/foundation/Lock.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/videopipe/DisplayProcessor.h"
#include "posekit/videopipe/VideoPipe.h"
#include "posekit/videopipe/recording/SequenceRecorderProcessor.h"

namespace ov::engine {

namespace {

namespace ss = ov::pattern::signalslot;

// Pipe thread numbers. The data maker and the end point get theirs when the pipe is constructed;
// the processors are added to the two in between.
constexpr int kSearcherDataMakerThread = 0;
constexpr int kSearchThread = 1;
constexpr int kOverlayThread = 2;
constexpr int kSearcherEndPointThread = 3;
constexpr int kSearcherCameraBufferCapacity = 12;
constexpr int kSearcherProcessorQueueCapacity = 2;
/// The camera exposure mode of infrared lighting.
constexpr int kInfraredExposureMode = 5;

// The line comes from the caller, because __LINE__ in here would give this function's own line.
// The function name is fixed, so the helper suits setTracking() alone.
void logInfo(const char* text, int line)
{
  Debug::logMessage(text, Debug::CodeLocation(line, __FILE__, "ov::engine::FaceSearcherEngineV1::setTracking"));
}

} // namespace

// The settings groups are made here and not in createPipe(), so the settings tree and successive
// pipes work on the same two objects. _controls receives an engine that is still being built; its
// constructor may use the mutex and the run state, which belong to the already constructed base,
// but no pipe component.
FaceSearcherEngineV1::FaceSearcherEngineV1(std::shared_ptr<CameraPack::Camera> camera, bool show_display)
    : EngineBase(std::move(camera)), _show_display(showDisplayOnThisThread(show_display)),
      _face_searcher_settings(std::make_shared<FaceSearcherProxySettings>()),
      _face_searcher_v2_settings(std::make_shared<FaceSearcherV2ProxySettings>()), _controls(*this)
{
}

FaceSearcherEngineV1::~FaceSearcherEngineV1()
{
  // Before anything the tasks refer to goes; a running task may still need the lock.
  _tasks.stop();
  // This has to happen in this destructor: by the time the base's runs, the members that
  // destroyPipe() resets are gone and the virtual call would no longer arrive here.
  tearDownQuietly([this] { destroyPipe(); });
}

int FaceSearcherEngineV1::type() const { return engine_type::kFaceSearcher; }

int FaceSearcherEngineV1::state()
{
  ov::thread::Lock lock(mutex());
  switch (runState()) {
  case run_state::kNotInitialized:
    return engine_state::kUninitialized;
  case run_state::kRawRecording:
    return engine_state::kRawRecording;
  case run_state::kInitialized:
    // The processor's switch decides, not the "Tracking" parameter, and a missing processor counts
    // as idle. Searching is reported as 4, so isRunningEngineState() holds for it (4 > 2) but not
    // for idle (2 > 2 is false).
    return _face_searcher_processor && _face_searcher_processor->active().value() ? engine_state::kInitializing
                                                                                  : engine_state::kIdle;
  default:
    throw EngineError("Engine is in an invalid state", code::kInvalidState,
                      Debug::CodeLocation(__LINE__, __FILE__, "ov::engine::FaceSearcherEngineV1::state"));
  }
}

void FaceSearcherEngineV1::init()
{
  ov::thread::Lock lock(mutex());
  // reset() goes to the base as a callback. It takes the engine lock a second time on this thread,
  // which works because the mutex is recursive.
  passEngineErrors(OV_ENGINE_OPERATION, [&] { initialize([this] { reset(); }); });
}

void FaceSearcherEngineV1::initializeNoReset()
{
  // Valid means a public state above 1, so this holds only in run state 0, where state() gives 1.
  DEBUG_PRECONDITION(!isValid());
  createCamera();
  configureCameraImageRectification();
  createPipe();
  // The gain controllers keep their defaults for the cameras this engine runs on here
  // (movie files, pushed images).
  hookCameraSignals();
  updateDisplaysFrameRate();
  // Must follow createPipe(), which sets the run state back to 0 through destroyPipe(), and must
  // precede connectEngineComponents(), which lists no component parameters while the run state is
  // 0.
  setRunState(run_state::kInitialized);
  _controls.connectEngineComponents();
  // A change of this setting made before initialisation was only stored, as
  // notifyParameterChanged() ignores an engine that is not valid. Its value is brought to the new
  // pipe and camera here.
  applyRealtimeTracking(_video_pipe.get(), cameraOwner().get(), _controls.realtimeTracking().value());
  runDisplays();
  _video_pipe->start(false);
  // Brings the stored setting to the new processor. It runs for off as well, so initialising with
  // "Tracking" off logs the stop line and sends the tracking-stopped signal.
  setTracking(_controls.tracking().value());
}

void FaceSearcherEngineV1::createPipe()
{
  const std::shared_ptr<CameraPack::Camera>& camera = cameraOwner();
  DEBUG_PRECONDITION(camera.get() != 0);
  // Clears what an earlier pipe left. This also disconnects the camera's signals, which is why
  // initializeNoReset() hooks them only after this method.
  destroyPipe();
  _video_pipe = std::make_shared<VideoPipePack::VideoPipe>(
      camera, kSearcherDataMakerThread, kSearcherEndPointThread, kSearcherCameraBufferCapacity,
      kSearcherProcessorQueueCapacity);
  // The output-data listener hands the frame's camera image on.
  _video_pipe->setReleaseVideoFramesAtEndPoint(false);

  _sequence_recorder = std::make_shared<VideoPipePack::SequenceRecorderProcessor>(*_video_pipe, 1);
  _sequence_recorder->setRecordingMethod(0);
  // The pipe is given raw pointers, here and for the processors below; the shared pointers in the
  // engine's members are the owners. They must therefore not be reset while the pipe still runs.
  _video_pipe->addProcessor(_sequence_recorder.get(), kSearchThread);

  _face_searcher_processor = std::make_shared<FaceSearcherProcessor>(*_video_pipe);
  // The processor works on the engine's own settings objects, which destroyPipe() leaves alone, so
  // a rebuilt pipe picks up the same search settings.
  _face_searcher_processor->setFaceSearcherSettings(_face_searcher_settings);
  _face_searcher_processor->setFaceSearcherV2Settings(_face_searcher_v2_settings);
  _video_pipe->addProcessor(_face_searcher_processor.get(), kSearchThread);

  updateTrackingRanges(true);

  _gain_controller = GainControllerPack::GainControllerFactoryHolder::instance().create({camera});
  _gain_controller->addGainControlMeasure(_face_searcher_processor.get(), 1.0f);

  _engine_overlay_processor = std::make_shared<EngineOverlayProcessor>(*_video_pipe);
  _engine_overlay_processor->showLips().set(true);
  _engine_overlay_processor->showEyebrows().set(true);
  _video_pipe->addProcessor(_engine_overlay_processor.get(), kOverlayThread);

  // Without a display both members stay null. displayProcessor() then returns null to the base,
  // and setProcessorsActive() checks before it uses the performance overlay.
  if (_show_display) {
    _overlay_performance_processor = std::make_shared<OverlayPerformanceProcessor>(10.0f, 10.0f, *_video_pipe);
    _video_pipe->addProcessor(_overlay_performance_processor.get(), kOverlayThread);
    _display_processor = std::make_shared<VideoPipePack::DisplayProcessor>(*_video_pipe);
    _video_pipe->addProcessor(_display_processor.get(), kOverlayThread);
  }

  _eod_listener = std::make_shared<EODListener>();
  _video_pipe->addEndPointProcessor(_eod_listener.get());
  // The listener is new with each pipe, but clients connect to the engine's own signal. This relay
  // joins the two, so client connections outlast a rebuilt pipe and end only with reset(). The
  // direct connection makes the relay run on the thread that sends.
  _eod_listener->signal->connect(_output_relay_slot, ss::policy::DirectConnection());

  _network_logger = std::make_shared<NetworkLogger>();
  _network_logger->active().set(false);
  _video_pipe->addEndPointProcessor(_network_logger.get());
}

// May be called with nothing built, as createPipe() does on the first initialisation: the pipe is
// checked for null and resetting an empty pointer does nothing. The camera itself is kept; reset()
// releases it separately.
void FaceSearcherEngineV1::destroyPipe()
{
  disconnectCameraSignals();
  ov::thread::Lock lock(mutex());
  setRunState(run_state::kNotInitialized);
  idleDisplays();
  // The pipe stops before its processors are reset below, since it was given only raw pointers to
  // them.
  if (_video_pipe)
    _video_pipe->stop();
  // The settings tree lists pointers to parameters inside the gain controller and the network
  // logger, so it has to drop them before those two go.
  _controls.disconnectEngineComponents();
  // Goes before the face searcher processor, whose raw pointer it was given as its gain measure.
  _gain_controller.reset();
  _engine_overlay_processor.reset();
  _face_searcher_processor.reset();
  _sequence_recorder.reset();
  _overlay_performance_processor.reset();
  _display_processor.reset();
  _eod_listener.reset();
  _network_logger.reset();
  // Last, because the processors were constructed with a reference to the pipe.
  _video_pipe.reset();
}

void FaceSearcherEngineV1::reset()
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    // The pipe goes before the camera that it was built over.
    destroyPipe();
    releaseCamera();
    clearState();
    // Output-data clients have to connect again after a reset. The two tracking signals are not
    // disconnected here.
    _output_data_signal.disconnectAll();
  });
}

void FaceSearcherEngineV1::start()
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    checkValidState();
    changeState(run_state::kInitialized);
    // The change reaches the processor through notifyParameterChanged(), not through
    // setTracking(), so no tracking signal is sent on this path.
    _controls.tracking().set(true);
  });
}

void FaceSearcherEngineV1::stop()
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    checkValidState();
    changeState(run_state::kInitialized);
    _controls.tracking().set(false);
  });
}

void FaceSearcherEngineV1::setTracking(bool on)
{
  ov::thread::Lock lock(mutex());
  checkValidState();
  logInfo(on ? "Starting face-searcher" : "Stopping face-searcher", __LINE__);
  _face_searcher_processor->active().set(on);
  // Keeps the parameter in step with the processor. A notification would only switch the processor
  // a second time.
  _controls.tracking().set(on, false, false);
  if (on) {
    // Only switching on touches the camera: a running one is not started again, and switching off
    // leaves it running.
    if (CameraPack::Camera* camera = cameraOwner().get(); camera && !camera->running())
      camera->start();
    _tracking_started_signal.send();
  } else {
    _tracking_stopped_signal.send();
  }
}

bool FaceSearcherEngineV1::enterRawRecordingState()
{
  ov::thread::Lock lock(mutex());
  // The qualified name picks the base's version; an unqualified call would enter this override
  // again.
  return passEngineErrors(OV_ENGINE_OPERATION, [&] { return EngineBase::enterRawRecordingState(); });
}

// Components may be missing, before initialisation or without a display, hence the checks. The
// recorder and the display processor are left out, so this switch does not affect them.
void FaceSearcherEngineV1::setProcessorsActive(bool on)
{
  if (_overlay_performance_processor)
    _overlay_performance_processor->active().set(on);
  if (_engine_overlay_processor)
    _engine_overlay_processor->active().set(on);
  if (_face_searcher_processor)
    _face_searcher_processor->active().set(on);
  if (_eod_listener)
    _eod_listener->active().set(on);
  if (_network_logger)
    _network_logger->active().set(on);
}

void FaceSearcherEngineV1::pause(bool pause)
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] {
    checkValidState();
    // Stops the cameras and not the pipe: the components and the "Tracking" setting stay as they
    // are, and so a later call with false can simply start the cameras again.
    if (pause)
      _video_pipe->stopCameras();
    else
      _video_pipe->startCameras();
  });
}

EngineControls& FaceSearcherEngineV1::controls()
{
  ov::thread::Lock lock(mutex());
  return _controls;
}

FaceSearcherEngineControls& FaceSearcherEngineV1::faceSearcherControls()
{
  ov::thread::Lock lock(mutex());
  return _controls;
}

EngineInterface::NotifySignal& FaceSearcherEngineV1::trackingStoppedSignal()
{
  ov::thread::Lock lock(mutex());
  return _tracking_stopped_signal;
}

EngineInterface::NotifySignal& FaceSearcherEngineV1::trackingStartedSignal()
{
  ov::thread::Lock lock(mutex());
  return _tracking_started_signal;
}

EngineInterface::OutputDataSignal& FaceSearcherEngineV1::outputDataSignal()
{
  ov::thread::Lock lock(mutex());
  return _output_data_signal;
}

bool FaceSearcherEngineV1::waitNextOutputData(EODAndImage& out, int timeout_ms)
{
  ov::thread::Lock lock(mutex());
  return passEngineErrors(OV_ENGINE_OPERATION, [&] {
    // The listener's owner is held through the wait, which a reset may end.
    const std::shared_ptr<EODListener> listener = _eod_listener;
    // The wait is given the lock so that it can release it meanwhile. Without a listener the
    // result is false at once, whatever the timeout.
    return listener ? listener->waitNext(out, lock, timeout_ms) : false;
  });
}

std::shared_ptr<ov::eod::EngineOutputData> FaceSearcherEngineV1::latestOutputData()
{
  ov::thread::Lock lock(mutex());
  // Null while there is no pipe.
  return _eod_listener ? _eod_listener->latest() : nullptr;
}

QString FaceSearcherEngineV1::lastRecordingFileName()
{
  ov::thread::Lock lock(mutex());
  return EngineBase::lastRecordingFileName();
}

int FaceSearcherEngineV1::rawRecordingStatus()
{
  ov::thread::Lock lock(mutex());
  return EngineBase::rawRecordingStatus();
}

void FaceSearcherEngineV1::registerDisplay(videoLib::VideoDisplay* display)
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] { registerDisplayGuarded(display); });
}

void FaceSearcherEngineV1::unregisterDisplay(videoLib::VideoDisplay* display)
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] { unregisterDisplayGuarded(display); });
}

std::shared_ptr<DisplayControls> FaceSearcherEngineV1::displayControls(videoLib::VideoDisplay* display)
{
  ov::thread::Lock lock(mutex());
  return passEngineErrors(OV_ENGINE_OPERATION, [&] { return displayControlsGuarded(display); });
}

std::shared_ptr<CameraPack::Camera> FaceSearcherEngineV1::camera()
{
  ov::thread::Lock lock(mutex());
  return cameraOwner();
}

void FaceSearcherEngineV1::changeCameraFromInfo(const CameraPack::CameraInstanceInfo& info, bool start)
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] { changeCameraToInfo(info, start); });
}

void FaceSearcherEngineV1::changeCamera(const std::shared_ptr<CameraPack::Camera>& camera, bool start)
{
  ov::thread::Lock lock(mutex());
  passEngineErrors(OV_ENGINE_OPERATION, [&] { changeCameraTo(camera, start); });
}

bool FaceSearcherEngineV1::trackingSetting() { return _controls.tracking().value(); }

void FaceSearcherEngineV1::setTrackingSetting(bool on) { _controls.tracking().set(on); }

// Moves the outer ends only. With 0.3 and 2.5 the upper bound may go from its old minimum up to
// 2.5, and the lower bound from 0.3 up to its old maximum.
void FaceSearcherEngineV1::applyTrackingRangeLimits(double min_z, double max_z)
{
  DEBUG_PRECONDITION(_face_searcher_settings);
  Property::ParamFloatRange& range = _face_searcher_settings->z().range;
  range.upper().setRange(range.upper().minimum(), static_cast<float>(max_z), false);
  range.lower().setRange(static_cast<float>(min_z), range.lower().maximum(), false);
  _face_searcher_settings->setSettingsChanged(true);
}

// Example with a current range of 0.5 to 1.0. For 1.2 to 2.0, 1.2 is above 1.0, so the upper bound
// goes to 2.0 first; setting the lower one first would put it past 1.0. For 0.2 to 0.4 the lower
// bound goes to 0.2 first, since an upper bound of 0.4 would fall below 0.5. Expects min_z not
// above max_z.
void FaceSearcherEngineV1::applyDefaultTrackingRange(double min_z, double max_z)
{
  DEBUG_PRECONDITION(_face_searcher_settings);
  Property::ParamFloatRange& range = _face_searcher_settings->z().range;
  // The bound that moves away from the other goes first, so neither clamps the other.
  if (min_z > range.upper().value()) {
    range.upper().set(static_cast<float>(max_z), false, false);
    range.lower().set(static_cast<float>(min_z), false, false);
  } else {
    range.lower().set(static_cast<float>(min_z), false, false);
    range.upper().set(static_cast<float>(max_z), false, false);
  }
  _face_searcher_settings->setSettingsChanged(true);
}

// With no camera the stored light setting stays as it was; with one, any mode other than infrared
// stores false.
void FaceSearcherEngineV1::handleCameraExposureModeChanged()
{
  CameraPack::Camera* camera = cameraOwner().get();
  if (camera == nullptr)
    return;
  // Stored even while its hint is off (the parameter inactive), so that it holds when the
  // hint is switched on.
  _face_searcher_settings->infraredLight().set(camera->exposureMode() == kInfraredExposureMode, false, false);
  _face_searcher_settings->setSettingsChanged(true);
}

void FaceSearcherEngineV1::handleEndOfSequence()
{
  // Only posts, so the calling thread does not wait for the engine lock that stop() takes. The
  // destructor stops the task thread first, which keeps the captured pointer valid.
  _tasks.post([this] { stop(); });
}

bool FaceSearcherEngineV1::realtimeTracking() { return _controls.realtimeTracking().value(); }

void FaceSearcherEngineV1::relayOutputData(const EODAndImage& eod) { _output_data_signal.send(eod); }

} // namespace ov::engine
