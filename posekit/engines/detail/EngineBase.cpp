/*
 * Keeps what surrounds an engine's pipe: the camera with its ownership and signals, the run state,
 * raw recording, the registered displays and the tracking ranges. A camera change destroys the
 * pipe, swaps the camera, initialises again and restores the tracking setting. `changeState` moves
 * between initialised and raw recording, while `releaseCamera` and `clearState` drop back to not
 * initialised. Changes of lens, format and exposure mode are handed to the engine's task thread.
 * Methods call one another with `_mutex` held, so that mutex must be recursive.
 */
#include "posekit/engines/detail/EngineBase.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/VideoFormat.h"
#include "posekit/diagnostics/FifoConnection.h"
#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/engines/DisplayControls.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineError.h"
#include "posekit/engines/EngineErrorPassing.h"
#include "posekit/engines/detail/EngineTaskThread.h"
#include "posekit/facedetection/RangeBounds.h"
#include "posekit/foundation/CpuInfo.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/ThreadRegistry.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/LensParameters.h"
#include "posekit/videodisplay/VideoDisplay.h"
#include "posekit/videopipe/DisplayProcessor.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/VideoPipe.h"
#include "posekit/videopipe/recording/SequenceRecorderProcessor.h"

#include <climits>

namespace ov::engine::detail {

namespace {

namespace ss = ov::pattern::signalslot;

constexpr int kWaitForever = INT_MAX;

[[noreturn]] void raiseInvalidState(const char* function, int line)
{
  throw EngineError("Invalid engine state", code::kInvalidState, Debug::CodeLocation(line, __FILE__, function));
}

void logWarning(const std::string& text, const char* function, int line)
{
  Debug::logMessage("WARNING: " + text, Debug::CodeLocation(line, __FILE__, function));
}

/// The lens as a pin-hole: distortion and skew left out.
ov::image::coords::LensParameters pinHole(ov::image::coords::LensParameters lens)
{
  // `lens` is a copy, so the caller's stays as it was. These six terms are the ones
  // `needsRectification` tests; a term added to one belongs in the other.
  lens.setK1(0.0);
  lens.setK2(0.0);
  lens.setK3(0.0);
  lens.setK4(0.0);
  lens.setK5(0.0);
  lens.setSkew(0.0);
  return lens;
}

} // namespace

EngineBase::EngineBase(std::shared_ptr<CameraPack::Camera> camera) : _camera(std::move(camera)) {}

EngineBase::~EngineBase() = default;

bool EngineBase::isMovieFileCamera(const CameraPack::Camera& camera)
{
  return camera.typeName() == CameraPack::FileCamera::kTypeName;
}

bool EngineBase::needsRectification(const ov::image::coords::LensParameters& lens)
{
  return lens.k1() != 0.0 || lens.k2() != 0.0 || lens.k3() != 0.0 || lens.k4() != 0.0 ||
         lens.k5() != 0.0 || lens.skew() != 0.0;
}

TrackingRanges EngineBase::trackingRanges(const ov::image::coords::LensParameters& lens, int width, int height,
                                          ov::facesearch::SearchFarEnd far_end)
{
  static constexpr const char* kFunction = "ov::engine::detail::EngineBase::trackingRanges";
  const ov::image::coords::LensParameters pin_hole = pinHole(lens);
  TrackingRanges ranges;
  // The limits and the defaults are worked out in separate blocks, so a lens that fails one can
  // still give the other. A failure is logged and leaves its optional empty, which
  // `updateTrackingRanges` takes as nothing to apply.
  try {
    ranges.limits = ov::facesearch::searchRangeBounds(ov::vector::iVector2(width, height), pin_hole, far_end);
  } catch (const ov::exception::TransformException& e) {
    logWarning("Invalid lens parameters, cannot determine range limits: " + e.message().toStdString(),
               kFunction, __LINE__);
  }
  try {
    // Integer division: an image 640 pixels wide gives a face width of 320 for the near end, and
    // so does one of 641.
    const double nearest = ov::facesearch::lFaceWidthToZ(static_cast<std::uint32_t>(width / 2), pin_hole);
    ranges.defaults = std::make_pair(nearest, ov::facesearch::defaultTrackingRangeFarEnd(width, pin_hole));
  } catch (const ov::exception::TransformException& e) {
    logWarning("Invalid lens parameters, cannot determine default tracking range: " +
                   e.message().toStdString(),
               kFunction, __LINE__);
  }
  return ranges;
}

QString EngineBase::rawRecordingBaseName()
{
  return Platform::FileSystem::userDataPath(false) + QStringLiteral("/Tavimor/Recordings/raw_") + IO::FileUtils::timeStamp(0);
}

void EngineBase::tearDownQuietly(const std::function<void()>& tear_down) noexcept
{
  static constexpr const char* kFunction = "ov::engine::detail::EngineBase::tearDownQuietly";
  try {
    // The inner block logs the known errors; the outer one swallows whatever else is thrown, by
    // the tear-down or by the logging itself. An exception that escaped would end the program,
    // since this function is `noexcept`.
    try {
      tear_down();
    } catch (const Debug::ProgramError& e) {
      logWarning("NonFatalProgramError caught in destructor: " + e.messageText(), kFunction, __LINE__);
    } catch (const Debug::FatalProgramError& e) {
      logWarning("FatalProgramError caught in destructor: " + e.messageText(), kFunction, __LINE__);
    } catch (const std::exception& e) {
      logWarning(std::string("std::exception caught in destructor: ") + e.what(), kFunction, __LINE__);
    }
  } catch (...) {
    // A log that fails in a destructor has nowhere left to go.
  }
}

void EngineBase::checkPlatform() { checkProcessor(*ov::platform::cpuInfo()); }

void EngineBase::checkProcessor(const ov::platform::CpuInfo& processor)
{
  static constexpr const char* kFunction = "ov::engine::detail::EngineBase::checkProcessor";
  const ov::platform::CpuInfo* cpu = &processor;
  // Missing SSE2 stops the engine with an exception, while a single processor only brings a
  // warning; two pass without one.
  if (!cpu->hasFeature(ov::platform::CpuInfo::SSE2))
    throw EngineError("CPU Inadequate: requires SSE2 instructions", code::kCpuInadequate,
                      Debug::CodeLocation(__LINE__, __FILE__, kFunction));
  if (cpu->numberOfProcessors() < 2)
    logWarning("CPU Probably Inadequate: recommended minimum of 2-cores", kFunction, __LINE__);
}

bool EngineBase::showDisplayOnThisThread(bool show_display)
{
  if (!show_display || ov::thread::ThreadRegistry::isMainThread())
    return show_display;
  logWarning("Cannot show VideoDisplay because engine is not constructed from main-thread",
             "ov::engine::detail::EngineBase::showDisplayOnThisThread", __LINE__);
  return false;
}

void EngineBase::applyRealtimeTracking(VideoPipePack::VideoPipe* pipe, CameraPack::Camera* camera, bool realtime)
{
  if (pipe != nullptr)
    pipe->setBufferPolicy(realtime ? 0 : 2);
  // `dynamic_cast` of a null camera gives null, so no camera is needed here. The type name is
  // tested as well, since the cast also accepts a subclass that names itself otherwise.
  if (auto* movie = dynamic_cast<CameraPack::FileCamera*>(camera); movie && isMovieFileCamera(*movie))
    movie->setReadAFAP(!realtime);
}

void EngineBase::initialize(const std::function<void()>& reset)
{
  ov::thread::Lock lock(_mutex);
  if (_run_state != run_state::kNotInitialized)
    throw EngineError("Already initialized", code::kInvalidState,
                      Debug::CodeLocation(__LINE__, __FILE__, "ov::engine::detail::EngineBase::initialize"));
  // The state is checked before `reset`, so a call on an initialised engine throws without
  // disturbing it. The processor check precedes `initializeNoReset`, so an unfit machine fails
  // before that work starts.
  reset();
  checkPlatform();
  initializeNoReset();
  // A live camera is started unless it runs already; a movie file is left for the caller to start.
  if (_camera && !isMovieFileCamera(*_camera) && !_camera->running())
    _camera->start();
}

void EngineBase::runDisplays()
{
  ov::thread::Lock lock(_mutex);
  const std::shared_ptr<VideoPipePack::DisplayProcessor> processor = displayProcessor();
  if (!processor)
    return;
  processor->setMode(VideoPipePack::DisplayProcessor::RUNNING);
  attachDisplays();
}

void EngineBase::idleDisplays()
{
  ov::thread::Lock lock(_mutex);
  const std::shared_ptr<VideoPipePack::DisplayProcessor> processor = displayProcessor();
  if (!processor)
    return;
  processor->setMode(VideoPipePack::DisplayProcessor::IDLE);
  detachDisplays();
}

QString EngineBase::lastRecordingFileName() const
{
  return _recording_file_names.isEmpty() ? QString() : _recording_file_names.first();
}

void EngineBase::checkValidState() const
{
  if (_run_state == run_state::kNotInitialized)
    raiseInvalidState("ov::engine::detail::EngineBase::checkValidState", __LINE__);
}

bool EngineBase::changeState(int target)
{
  ov::thread::Lock lock(_mutex);
  // Asking for the present state succeeds and changes nothing. Leaving not initialised is a plain
  // assignment, which `rebuildOnCamera` can use after `releaseCamera` has dropped the state.
  if (_run_state == target || (_run_state == run_state::kNotInitialized && target == run_state::kInitialized)) {
    _run_state = target;
    return true;
  }
  if (_run_state == run_state::kInitialized && target == run_state::kRawRecording) {
    // The processors are switched off before the recorder starts. If it does not start, they are
    // switched on again and the state stays initialised.
    setProcessorsActive(false);
    if (!startRawRecording()) {
      setProcessorsActive(true);
      return false;
    }
    _run_state = run_state::kRawRecording;
    return true;
  }
  if (_run_state == run_state::kRawRecording && target == run_state::kInitialized) {
    // The reverse order: the recorder has to finish before the processors come back, and the state
    // changes last, so an exception on the way leaves it at raw recording.
    stopRawRecording();
    setProcessorsActive(true);
    _run_state = run_state::kInitialized;
    return true;
  }
  raiseInvalidState("ov::engine::detail::EngineBase::changeState", __LINE__);
}

bool EngineBase::enterRawRecordingState()
{
  ov::thread::Lock lock(_mutex);
  setTracking(false);
  if (_run_state == run_state::kRawRecording)
    return true;
  if (_run_state != run_state::kInitialized)
    raiseInvalidState("ov::engine::detail::EngineBase::enterRawRecordingState", __LINE__);
  return changeState(run_state::kRawRecording);
}

bool EngineBase::startRawRecording()
{
  VideoPipePack::SequenceRecorderProcessor* recorder = sequenceRecorder();
  if (recorder == nullptr)
    return false;
  const QString base_name = rawRecordingBaseName();
  // A new machine has no recordings folder yet.
  const int slash = base_name.lastIndexOf(QLatin1Char('/'));
  if (!IO::FileUtils::checkPath(base_name.left(slash), true))
    return false;
  // Emptied before the start, so that after a failed start `lastRecordingFileName` does not answer
  // a file of the earlier recording.
  _recording_file_names.clear();
  return recorder->startRecording(base_name, _recording_file_names, -1, false, false, false) != 0;
}

void EngineBase::stopRawRecording()
{
  VideoPipePack::SequenceRecorderProcessor* recorder = sequenceRecorder();
  if (recorder == nullptr)
    return;
  // Both calls get `INT_MAX` as their limit, in effect no limit, so `changeState` holds `_mutex`
  // until the recorder is idle.
  recorder->stopRecording(kWaitForever);
  recorder->waitTillIdle(kWaitForever);
}

int EngineBase::rawRecordingStatus()
{
  ov::thread::Lock lock(_mutex);
  if (_run_state == run_state::kRawRecording) {
    // Progress is read only while recording; afterwards the last value read is answered.
    if (VideoPipePack::SequenceRecorderProcessor* recorder = sequenceRecorder())
      _recording_status = recorder->recordingProgress();
  }
  return _recording_status;
}

void EngineBase::createCamera()
{
  ov::thread::Lock lock(_mutex);
  if (!_owns_camera)
    return;
  DEBUG_CONDITION(_camera.get() == 0);
  passCameraErrors(OV_ENGINE_OPERATION, [&] {
    CameraPack::CameraFactory& factory = CameraPack::CameraFactoryHolder::instance();
    const std::vector<CameraPack::CameraInstanceInfo> detected = factory.detectedCameras();
    if (detected.empty())
      throw EngineError("No available cameras were detected on the system.", code::kCameraNotFound,
                        Debug::CodeLocation(__LINE__, __FILE__, "ov::engine::detail::EngineBase::createCamera"));
    // An info that is not valid selects the last detected camera, the third of three. At least one
    // must be detected even when the info is valid.
    _camera = factory.access(_camera_info.isValid() ? _camera_info : detected.back());
  });
}

void EngineBase::attachCamera(const std::shared_ptr<CameraPack::Camera>& src_camera)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(src_camera != 0);
  passCameraErrors(OV_ENGINE_OPERATION, [&] {
    // Release must come first: it reads the old `_owns_camera` and disconnects the slots from the
    // old `_camera`, and both are overwritten next.
    releaseCamera();
    _camera = src_camera;
    _owns_camera = false;
    _camera->stop();
  });
}

void EngineBase::releaseCamera()
{
  // Disconnected while `_camera` still points at the camera; after the reset below the slots could
  // no longer be taken off it.
  disconnectCameraSignals();
  ov::thread::Lock lock(_mutex);
  _run_state = run_state::kNotInitialized;
  if (_owns_camera)
    _camera.reset();
}

void EngineBase::clearState()
{
  ov::thread::Lock lock(_mutex);
  _run_state = run_state::kNotInitialized;
  _displays.clear();
  _display_guards.clear();
}

bool EngineBase::displayAlive(videoLib::VideoDisplay* display) const
{
  // The pointer serves only as a key and is not dereferenced, so one to a deleted display may be
  // passed. `QPointer` turns null when its `QObject` is destroyed.
  const auto guard = _display_guards.find(display);
  return guard != _display_guards.end() && !guard->second.isNull();
}

void EngineBase::configureCameraImageRectification()
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(_camera);
  _camera->setRectifySourceImages(needsRectification(_camera->lensParams()));
}

void EngineBase::hookCameraSignals()
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(_camera);
  // A direct connection runs the slot on the thread that emits, which is why the handlers of these
  // three signals post their work to the task thread instead of taking `_mutex` there.
  const ss::policy::DirectConnection direct;
  _camera->lensParamsChangedSignal().connect(_lens_changed_slot, direct);
  _camera->exposureModeChangedSignal().connect(_exposure_mode_changed_slot, direct);
  _camera->videoFormatChangedSignal().connect(_format_changed_slot, direct);
  if (auto* movie = dynamic_cast<CameraPack::FileCamera*>(_camera.get()); movie && isMovieFileCamera(*movie)) {
    movie->endOfSequenceSignal().connect(_end_of_file_slot, Pattern::FifoConnection(0, 100));
    movie->setReadAFAP(!realtimeTracking());
  }
}

void EngineBase::disconnectCameraSignals()
{
  ov::thread::Lock lock(_mutex);
  // The slots are only ever connected to the camera held: attachment and release come here
  // first. A queued end of sequence is discarded with its connection.
  if (!_camera)
    return;
  _camera->lensParamsChangedSignal().disconnect(_lens_changed_slot);
  if (_camera->cameraControllerSet())
    _camera->exposureModeChangedSignal().disconnect(_exposure_mode_changed_slot);
  _camera->videoFormatChangedSignal().disconnect(_format_changed_slot);
  if (auto* movie = dynamic_cast<CameraPack::FileCamera*>(_camera.get()))
    movie->endOfSequenceSignal().disconnect(_end_of_file_slot);
}

void EngineBase::updateTrackingRanges(bool with_defaults)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(_camera);
  const CameraPack::VideoFormat format = _camera->currentVideoFormat();
  const TrackingRanges ranges = trackingRanges(_camera->lensParams(), format.width(), format.height());
  if (ranges.limits)
    applyTrackingRangeLimits(ranges.limits->first, ranges.limits->second);
  // Without `with_defaults`, as after a change of lens or format, only the limits follow the
  // camera and no default range is applied.
  if (with_defaults && ranges.defaults)
    applyDefaultTrackingRange(ranges.defaults->first, ranges.defaults->second);
}

void EngineBase::updateDisplaysFrameRate()
{
  ov::thread::Lock lock(_mutex);
  if (!_camera)
    return;
  const auto rate = static_cast<float>(_camera->currentVideoFormat().frameRate());
  for (const auto& [display, controls] : _displays)
    if (displayAlive(display))
      display->setRecordingFrameRate(rate);
}

void EngineBase::attachDisplays()
{
  ov::thread::Lock lock(_mutex);
  const std::shared_ptr<VideoPipePack::DisplayProcessor> processor = displayProcessor();
  // Only a live camera is shown mirrored; with a movie file or no camera the mirror goes off.
  const bool live = _camera && !isMovieFileCamera(*_camera);
  for (const auto& [display, controls] : _displays) {
    if (!controls || !displayAlive(display))
      continue;
    if (processor)
      controls->setDisplayProcessor(processor);
    controls->mirror().set(live);
  }
}

void EngineBase::detachDisplays()
{
  ov::thread::Lock lock(_mutex);
  for (const auto& [display, controls] : _displays) {
    if (!displayAlive(display))
      continue;
    display->clearImage();
    display->clearOverlays();
    if (controls)
      controls->setDisplayProcessor(nullptr);
  }
}

void EngineBase::registerDisplayGuarded(videoLib::VideoDisplay* display)
{
  ov::thread::Lock lock(_mutex);
  checkValidState();
  DEBUG_PRECONDITION(display != 0);
  const auto found = _displays.find(display);
  // An entry with null controls is not final: registering again once a display processor exists
  // makes its controls. With controls present the call changes nothing.
  if (found != _displays.end() && found->second)
    return;
  std::shared_ptr<DisplayControls> controls;
  if (const std::shared_ptr<VideoPipePack::DisplayProcessor> processor = displayProcessor()) {
    controls = std::make_shared<DisplayControls>(processor, *display);
    controls->mirror().set(_camera && !isMovieFileCamera(*_camera));
  }
  _displays[display] = std::move(controls);
  _display_guards[display] = QPointer<QObject>(display);
}

void EngineBase::unregisterDisplayGuarded(videoLib::VideoDisplay* display)
{
  ov::thread::Lock lock(_mutex);
  checkValidState();
  const auto found = _displays.find(display);
  if (found == _displays.end())
    return;
  // Without a display processor the display is registered all the same, and the engine
  // must not touch it once it is unregistered. A display that is gone left the processor
  // as it went.
  const std::shared_ptr<VideoPipePack::DisplayProcessor> processor = displayProcessor();
  if (processor && displayAlive(display))
    processor->removeDisplay(display);
  _displays.erase(found);
  _display_guards.erase(display);
}

std::shared_ptr<DisplayControls> EngineBase::displayControlsGuarded(videoLib::VideoDisplay* display)
{
  ov::thread::Lock lock(_mutex);
  // Registers on demand, so the lookup below finds an entry; its controls are null when there is
  // no display processor.
  registerDisplayGuarded(display);
  return _displays[display];
}

template <class Rebuild>
void EngineBase::rebuildOnCamera(bool start, Rebuild&& rebuild)
{
  static constexpr const char* kFunction = "ov::engine::detail::EngineBase::changeCamera";
  const bool tracking = trackingSetting();
  // Runs inside the handlers below: a fatal program error met here is only logged, so the first
  // error is the one the caller gets.
  const auto cleanUp = [&] {
    try {
      destroyPipe();
      releaseCamera();
    } catch (const Debug::FatalProgramError& e) {
      Debug::logMessage(e.messageText(), Debug::CodeLocation(__LINE__, __FILE__, kFunction));
    }
  };
  try {
    // The old pipe goes before the camera is swapped, and the camera starts last, once
    // initialisation is done and tracking and state are set.
    destroyPipe();
    rebuild();
    initializeNoReset();
    setTrackingSetting(tracking);
    setTracking(tracking);
    changeState(run_state::kInitialized);
    if (start && !_camera->running())
      _camera->start();
  } catch (const Debug::Error<EngineError>&) {
    // An engine error goes on unchanged, while another `ProgramError` is passed through
    // `raiseAsEngineFamily`; either way the clean-up comes first.
    cleanUp();
    throw;
  } catch (const Debug::ProgramError& e) {
    cleanUp();
    raiseAsEngineFamily(e, OV_ENGINE_OPERATION);
  }
}

void EngineBase::changeCameraTo(const std::shared_ptr<CameraPack::Camera>& camera, bool start)
{
  ov::thread::Lock lock(_mutex);
  const auto location = [](int line) {
    return Debug::CodeLocation(line, __FILE__, "ov::engine::detail::EngineBase::changeCamera");
  };
  // Both checks come before `rebuildOnCamera`, so a refused camera leaves the present pipe and
  // camera as they are.
  if (!camera)
    throw EngineError("src_camera cannot be NULL", code::kInvalidArgument, location(__LINE__));
  if (camera->running())
    throw EngineError("src_camera must not be running.", code::kInvalidArgument, location(__LINE__));
  rebuildOnCamera(start, [&] { attachCamera(camera); });
}

void EngineBase::changeCameraToInfo(const CameraPack::CameraInstanceInfo& info, bool start)
{
  ov::thread::Lock lock(_mutex);
  rebuildOnCamera(start, [&] {
    // No camera is opened here: the info is kept for `createCamera`, which acts only when
    // `_owns_camera` is true. That flag is set after `releaseCamera`, which reads the old value.
    releaseCamera();
    _owns_camera = true;
    _camera_info = info;
  });
}

void EngineBase::onLensChanged()
{
  // The camera is looked up when the task runs, not when the signal came, so after an exchange the
  // new camera's own lens is applied.
  taskThread().post([this] {
    ov::thread::Lock lock(_mutex);
    if (!_camera)
      return;
    configureCameraImageRectification();
    updateTrackingRanges(false);
  });
}

void EngineBase::onFormatChanged(bool rate_only)
{
  // `rate_only` is captured by value, since the task can outlive this call. The ranges depend on
  // the image's width and height, so a change of rate alone leaves them.
  taskThread().post([this, rate_only] {
    ov::thread::Lock lock(_mutex);
    if (!_camera) // released since the camera sent it
      return;
    updateDisplaysFrameRate();
    if (!rate_only)
      updateTrackingRanges(false);
  });
}

void EngineBase::onExposureModeChanged()
{
  taskThread().post([this] {
    // The task takes the lock, so `handleCameraExposureModeChanged` runs with `_mutex` held.
    ov::thread::Lock lock(_mutex);
    handleCameraExposureModeChanged();
  });
}

void EngineBase::onEndOfSequence()
{
  // Neither posts nor locks: this signal comes through the queued connection made in
  // `hookCameraSignals`, not a direct one.
  handleEndOfSequence();
}

} // namespace ov::engine::detail
