// The file tracker family: ovFileTrackerCreate, ovFileTrackerWaitComplete,
// ovFileTrackerDestroy, ovFileTrackAbortAll and the one-call ovFileTrack.

#include "posekit/api/ApiFileTracker.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiHeadTrackerSettings.h"
#include "posekit/api/ApiRecording.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/ApiStrings.h"
#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/QSignalCatcher.h"
#include "posekit/diagnostics/ThreadPriority.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/engines/DisplayControls.h"
#include "posekit/engines/EODCallbackLogger.h"
#include "posekit/engines/HeadTrackerEngineV2.h"
#include "posekit/engines/detail/EngineBase.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/String.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/videodisplay/VideoDisplay.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ov::miravue {

namespace {

using ov::engine::HeadTrackerEngineV2;

constexpr int kWaitStepMs = 100;
/// How often a wait runs the window's events within a step.
constexpr int kEventSliceMs = 2;
/// How long the frames of a movie that has ended may take to come out of the engine.
constexpr std::chrono::seconds kLastFramesLimit{10};
constexpr std::uint32_t kLargestFlags = 64;

bool onMainThread() { return Thread::ThreadRegistry::callingThreadIsMain(); }

/// "<folder>/<name>", or the name alone (in the working folder) for an empty folder.
QString inFolder(const QString& folder, const QString& name)
{
  return folder.isEmpty() ? name : folder + QStringLiteral("/") + name;
}

/// The file name of the movie without its last suffix: "take.one.avi" gives "take.one".
QString movieBaseName(const QString& movie)
{
  const QString name = QFileInfo(movie).fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? name : name.left(dot);
}

/// The tracker's flags, one switch each.
struct FileTrackFlags
{
  explicit FileTrackFlags(std::uint32_t flags)
      : trackLips((flags & OV_API_FILE_TRACK_FLAG_TRACK_LIPS) != 0),
        trackEyebrows((flags & OV_API_FILE_TRACK_FLAG_TRACK_EYEBROWS) != 0),
        showDisplay((flags & OV_API_FILE_TRACK_FLAG_SHOW_DISPLAY) != 0),
        recordDisplay((flags & OV_API_FILE_TRACK_FLAG_RECORD_DISPLAY) != 0),
        realtimeCompression((flags & OV_API_FILE_TRACK_FLAG_REALTIME_COMPRESSION) != 0),
        logFiles((flags & OV_API_FILE_TRACK_FLAG_LOG_FILES) != 0)
  {
  }
  bool trackLips;
  bool trackEyebrows;
  bool showDisplay;
  bool recordDisplay;
  bool realtimeCompression;
  bool logFiles;
};

/// The output folder given: an existing file of that name is refused (-2), a missing
/// folder made with its parents (-8 when it cannot be). An empty text is the working folder.
ovReturnCode prepareOutputFolder(const ApiSite& site, const QString& folder)
{
  if (folder.isEmpty())
    return OV_API_RC_OK;
  const QFileInfo entry(folder);
  if (entry.exists() && !entry.isDir()) {
    site.note("The file exists and is not a folder: " + folder.toStdString());
    return OV_API_RC_INVALID_ARGUMENT;
  }
  if (!IO::FileUtils::checkPath(folder, true)) {
    site.note("Could not create folder: " + folder.toStdString());
    return OV_API_RC_FILE_NOT_WRITABLE;
  }
  return OV_API_RC_OK;
}

/// The engine's settings for an offline run, then the two optional levels.
ovReturnCode configureEngine(const ApiSite& site, HeadTrackerEngineV2& engine, ovFileTrackMode mode,
                             const FileTrackFlags& bits, const int32_t* pose_filter_level,
                             const int32_t* eyebrow_dof)
{
  ov::engine::HeadTrackerEngineV2Controls& controls = engine.engineControls();
  controls.realtimeTracking().set(mode == OV_API_FILE_TRACK_MODE_REALTIME);
  controls.trackLips().set(bits.trackLips);
  controls.trackEyebrows().set(bits.trackEyebrows);
  // The widest depth range the camera allows.
  Property::ParamFloat& nearest = controls.trackingRangeMin();
  nearest.set(nearest.minimum());
  Property::ParamFloat& farthest = controls.trackingRangeMax();
  farthest.set(farthest.maximum());
  controls.restartTrackingTimeout().set(0.0f);

  if (pose_filter_level) {
    Property::ParamInt& level = controls.headPoseFilterLevel();
    if (ovReturnCode rc = requireCondition(site, *pose_filter_level >= 0, "*pose_filter_level >= 0"))
      return rc;
    if (ovReturnCode rc = requireCondition(site, *pose_filter_level <= level.maximum(),
                                           "*pose_filter_level <= head_tracker->controls().poseFilterLevel().maxInt()"))
      return rc;
    level.set(*pose_filter_level);
  }
  if (bits.trackEyebrows && eyebrow_dof) {
    if (ovReturnCode rc = requireCondition(site, *eyebrow_dof >= 1,
                                           "*eyebrow_dof >= FaceTrackerPack::EyebrowTrackerSettings::STATE_CONFIG_1"))
      return rc;
    if (ovReturnCode rc = requireCondition(site, *eyebrow_dof <= 5,
                                           "*eyebrow_dof <= FaceTrackerPack::EyebrowTrackerSettings::STATE_CONFIG_5"))
      return rc;
    writeSetting<int>(controls.eyebrowShapeDOF(), *eyebrow_dof);
  }
  // An offline run never sends UDP output.
  controls.logToUDP().set(false);
  return OV_API_RC_OK;
}

/// Deletes a window that no stopper took over (a creation that failed on the way).
struct DisplayDeleter
{
  void operator()(videoLib::VideoDisplay* display) const { delete display; }
};
using DisplayGuard = std::unique_ptr<videoLib::VideoDisplay, DisplayDeleter>;

/// The run's window: the movie's size, fixed, destroyed when closed; recording to the
/// base name when asked (a recording that cannot cover the movie is only a warning).
DisplayGuard makeDisplay(const ApiSite& site, CameraPack::FileCamera& camera, const FileTrackFlags& bits,
                         const QString& recordingBase)
{
  const CameraPack::VideoFormat format = camera.currentVideoFormat();
  DisplayGuard display(new videoLib::VideoDisplay(format.width(), format.height(), nullptr, nullptr));
  display->setAttribute(Qt::WA_DeleteOnClose);
  display->setFixedSize(format.width(), format.height());
  display->setZoomEnabled(false);
  display->setFilterMode(4);
  display->setRecordingEnabled(bits.recordDisplay);
  display->setRecordingFrameRate(static_cast<float>(format.frameRate()));
  if (bits.recordDisplay) {
    QStringList files;
    const int frames = display->sequenceRecorder().startRecording(recordingBase, files, -1,
                                                                  bits.realtimeCompression, false, true);
    if (frames < 1)
      site.warn("Cannot record output video file.");
    else if (frames < camera.numFramesInSequence())
      site.warn("Cannot record all frames to output video file. Recording will end after " +
                std::to_string(frames) + " frames");
  }
  return display;
}

/// The run's window registered with the engine, with the overlays an offline run shows; a
/// recorded window is painted also while it is hidden.
void showOnEngine(HeadTrackerEngineV2& engine, videoLib::VideoDisplay& display, bool recorded)
{
  engine.registerDisplay(&display);
  const std::shared_ptr<ov::engine::DisplayControls> controls = engine.displayControls(&display);
  if (!controls)
    return;
  controls->colorMode().set(0);
  controls->faceMask().set(true);
  controls->reference().set(true);
  controls->landmarks().set(true);
  controls->performance().set(false);
  controls->frameNumbers().set(true);
  controls->penWidth().set(3);
  controls->paintHidden().set(recorded);
}

/// Runs the calling thread's pending Qt events, deferred deletions included.
void runPendingEvents()
{
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

ovReturnCode fileTrackerCreate(const ApiSite& site, ovFileTrackerHandle* handle, ovFileTrackMode mode,
                               ovStringHandle movie_file, ovStringHandle output_folder, std::uint32_t flags,
                               ovStringHandle lens_params_file, const int32_t* approx_fov_deg,
                               const int32_t* pose_filter_level, const int32_t* eyebrow_dof)
{
  if (ovReturnCode rc = checkPointer(site, handle))
    return rc;
  if (fileTrackerRegistry().exists(*handle)) {
    site.warn("Invalid ovFileTrackerHandle.");
    return OV_API_RC_INVALID_ARGUMENT;
  }
  std::shared_ptr<ov::string::String> movie_text, folder_text;
  if (ovReturnCode rc = checkString(site, movie_file, movie_text))
    return rc;
  if (ovReturnCode rc = checkString(site, output_folder, folder_text))
    return rc;
  if (ovReturnCode rc = requireCondition(site, mode >= 0, "mode >= 0"))
    return rc;
  if (ovReturnCode rc = requireCondition(site, mode < OV_API_FILE_TRACK_NUM_MODES, "mode < OV_API_FILE_TRACK_NUM_MODES"))
    return rc;
  const QString movie = movie_text->qString();
  const QString folder = folder_text->qString();
  if (ovReturnCode rc = prepareOutputFolder(site, folder))
    return rc;
  if (flags > kLargestFlags) {
    site.note("Invalid flag value passed.");
    return OV_API_RC_INVALID_ARGUMENT;
  }
  FileTrackFlags bits(flags);

  // Declared in the order that lets a failure release them safely: the engine goes
  // first (with the record: logger, stopper, camera handle), the window it showed last.
  DisplayGuard display;
  const auto tracker = std::make_shared<FileTracker>();
  std::shared_ptr<HeadTrackerEngineV2> engine;

  ovCameraLensParams lens{};
  if (lens_params_file)
    if (ovReturnCode rc = ovCameraLoadLensParamsFile(lens_params_file, &lens); rc < 0)
      return rc;
  const ovCameraSettings settings{lens_params_file ? &lens : nullptr, approx_fov_deg, nullptr};
  ovCameraHandle camera_handle = nullptr;
  if (ovReturnCode rc = ovCameraCreateFile(movie_file, 0, &settings, &camera_handle)) {
    site.note("Could not construct file camera.");
    return rc;
  }
  tracker->cameraDestroyer = std::make_unique<ScopedOvCameraDestroyer>(camera_handle);
  const std::shared_ptr<CameraPack::Camera> camera = cameraInterfacePtr(camera_handle);

  if ((bits.showDisplay || bits.recordDisplay) && !onMainThread()) {
    site.warn("Cannot show display as function was not called from main thread.");
    bits.showDisplay = false;
    bits.recordDisplay = false;
  }

  // A recorded window is fed by the engine's display processor also while it is not shown.
  engine = std::make_shared<HeadTrackerEngineV2>(bits.showDisplay || bits.recordDisplay, camera);
  engine->init();
  if (ovReturnCode rc = configureEngine(site, *engine, mode, bits, pose_filter_level, eyebrow_dof))
    return rc;

  if (bits.showDisplay || bits.recordDisplay) {
    auto& movieCamera = dynamic_cast<CameraPack::FileCamera&>(*camera);
    // With the recorder's own extension the recorder keeps the base name whole.
    display = makeDisplay(site, movieCamera, bits,
                          inFolder(folder, movieBaseName(movie) + QStringLiteral("(Tracked).wmv")));
    showOnEngine(*engine, *display, bits.recordDisplay);
  }
  // Read as fast as the engine takes them, every frame read comes out of it: the run is
  // complete once they all have. In real time frames may be dropped on the way.
  std::shared_ptr<CameraPack::FileCamera> movieFrames;
  if (mode == OV_API_FILE_TRACK_MODE_ALL_FRAMES)
    movieFrames = std::dynamic_pointer_cast<CameraPack::FileCamera>(camera);
  tracker->engineStopper =
      std::make_unique<EngineStopper>(engine, display.get(), bits.recordDisplay, std::move(movieFrames));
  if (bits.logFiles) {
    std::vector<std::uint8_t> kinds{ov::eod::FaceSetOutputData::OBJECT_ID, ov::eod::HeadOutputDataV2::OBJECT_ID};
    if (bits.trackLips || bits.trackEyebrows)
      kinds.push_back(ov::eod::FaceOutputDataV2::OBJECT_ID);
    tracker->outputDataLogger = std::make_unique<ov::engine::EODCallbackLogger>(
        kinds, true, inFolder(folder, QStringLiteral("Logfiles")).toStdString());
    engine->outputDataSignal().connect(tracker->outputDataLogger->slot(),
                                       ov::pattern::signalslot::policy::DirectConnection());
  }

  engine->start();
  *handle = fileTrackerRegistry().add(tracker);
  // From here the window is Qt's: it goes when it is closed.
  videoLib::VideoDisplay* shown = display.release();
  if (shown && bits.showDisplay)
    shown->show();
  site.note("Ok");
  return OV_API_RC_OK;
}

/// The registered tracker of a handle, or the warning "Invalid ovFileTrackerHandle passed.".
ovReturnCode registeredTracker(const ApiSite& site, ovFileTrackerHandle handle, std::shared_ptr<FileTracker>& tracker)
{
  if (handle && fileTrackerRegistry().find(handle, tracker))
    return OV_API_RC_OK;
  site.warn("Invalid ovFileTrackerHandle passed.");
  return OV_API_RC_INVALID_ARGUMENT;
}

} // namespace

// ---- ScopedOvCameraDestroyer ----

ScopedOvCameraDestroyer::~ScopedOvCameraDestroyer()
{
  if (ovCameraDestroy(&_camera) != OV_API_RC_OK)
    OV_API_SITE.note("Cannot destroy ovCameraHandle");
}

// ---- EngineStopper ----

EngineStopper::EngineStopper(std::shared_ptr<HeadTrackerEngineV2> engine, videoLib::VideoDisplay* display,
                             bool recording, std::shared_ptr<CameraPack::FileCamera> movie)
    : _engine(std::move(engine)), _display(display), _recording(recording), _movie(std::move(movie))
{
  DEBUG_PRECONDITION(_engine);
  if (_movie)
    _engine->outputDataSignal().connect(_output_slot, ov::pattern::signalslot::policy::DirectConnection());
  if (display)
    _catcher = new Pattern::QSignalCatcher(display, SIGNAL(destroyed()), _display_destroyed_slot);
}

EngineStopper::~EngineStopper()
{
  ov::engine::detail::EngineBase::tearDownQuietly([this] {
    stop();
    // A window left open keeps its last frame and no longer refers to the engine.
    ov::thread::Lock lock(&_mutex);
    forgetDisplay();
  });
  if (_catcher) {
    // Qt objects go on their own thread.
    if (_catcher->thread() == QThread::currentThread())
      delete _catcher;
    else
      _catcher->deleteLater();
  }
}

void EngineStopper::onOutputData(const ov::engine::EngineInterface::EODAndImage&) { ++_frames_out; }

bool EngineStopper::runEnded()
{
  if (_engine->isRunning())
    return false;
  // The source has ended: what it read is all that can come out.
  if (!_movie || _frames_out.load() >= _movie->framesRead())
    return true;
  // The frames already read are still on their way through the engine's threads.
  const auto now = std::chrono::steady_clock::now();
  if (!_stopped_at)
    _stopped_at = now;
  return now - *_stopped_at >= kLastFramesLimit;
}

void EngineStopper::forgetDisplay()
{
  videoLib::VideoDisplay* display = _display.exchange(nullptr);
  if (display)
    _engine->unregisterDisplay(display);
}

void EngineStopper::stop()
{
  const ApiSite site = OV_API_SITE;
  ov::thread::Lock lock(&_mutex);
  if (!_complete.load()) {
    _engine->stop();
    _complete.store(true);
  }
  videoLib::VideoDisplay* display = _display.load();
  if (display && _recording) {
    _recording = false;
    stopRecorderWithinLimit(display->sequenceRecorder(), true, site);
    if (onMainThread())
      display->close();
    else if (QCoreApplication::instance())
      // Dropped by Qt when the window goes before the call is delivered.
      QMetaObject::invokeMethod(
          display, [display] { display->close(); }, Qt::QueuedConnection);
  }
}

std::optional<bool> EngineStopper::waitComplete(int budget_ms, ApiLock& lock)
{
  if (_complete.load())
    return true;
  bool complete = runEnded();
  int elapsed = 0;
  while (!complete && elapsed < budget_ms) {
    elapsed += kWaitStepMs;
    if (hasDisplay() && QCoreApplication::instance()) {
      // The window's events run as they come: a recorded window is painted, and so the
      // next frame let through, within a slice, not once a step.
      const auto stepEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitStepMs);
      do {
        runPendingEvents();
        if (!lock.releasedDuring([] { Thread::msleep(kEventSliceMs); }))
          return std::nullopt;
      } while (std::chrono::steady_clock::now() < stepEnd && hasDisplay());
    } else if (!lock.releasedDuring([] { Thread::msleep(kWaitStepMs); })) {
      return std::nullopt;
    }
    complete = runEnded();
  }
  if (complete)
    _complete.store(true);
  return complete;
}

void EngineStopper::onDisplayDestroyed(QObject* object)
{
  ov::thread::Lock lock(&_mutex);
  if (!object)
    return;
  // The engine leaves a destroyed window be.
  _display.store(nullptr);
  stop();
}

// ---- FileTracker ----

FileTracker::~FileTracker() = default;

void stopAndClearFileTrackers()
{
  FileTrackerRegistry& registry = fileTrackerRegistry();
  const ObjectLevelLockable<FileTrackerRegistry>::Lock lock(registry);
  registry.forEach([](ovFileTrackerHandle, const std::vector<std::shared_ptr<FileTracker>>& owners) {
    const std::shared_ptr<FileTracker>& tracker = owners.front();
    if (tracker->engineStopper)
      tracker->engineStopper->stop();
  });
  registry.clear();
}

} // namespace ov::miravue

using namespace ov::miravue;

extern "C" {

ovReturnCode ovFileTrackerCreate(ovFileTrackerHandle* handle, ovFileTrackMode mode, ovStringHandle movie_file,
                                 ovStringHandle output_folder, uint32_t flags, ovStringHandle lens_params_file,
                                 const int32_t* approx_fov_deg, const int32_t* pose_filter_level,
                                 const int32_t* eyebrow_dof)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&] {
    return fileTrackerCreate(site, handle, mode, movie_file, output_folder, flags, lens_params_file,
                             approx_fov_deg, pose_filter_level, eyebrow_dof);
  });
}

ovReturnCode ovFileTrackerWaitComplete(ovFileTrackerHandle handle, int32_t timeout_ms, int32_t* complete)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&](ApiLock& lock) -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, handle))
      return rc;
    if (ovReturnCode rc = requireCondition(site, timeout_ms >= 0, "timeout_ms >= 0"))
      return rc;
    if (ovReturnCode rc = checkPointer(site, complete))
      return rc;
    // The tracker outlives a destroy or abort made by another thread while this one waits.
    std::shared_ptr<FileTracker> tracker;
    if (ovReturnCode rc = registeredTracker(site, handle, tracker))
      return rc;
    const std::optional<bool> done = tracker->engineStopper->waitComplete(timeout_ms, lock);
    if (!done)
      return ApiLock::refuseBusy(site);
    *complete = *done ? 1 : 0;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovFileTrackerDestroy(ovFileTrackerHandle* handle)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, handle))
      return rc;
    std::shared_ptr<FileTracker> tracker;
    if (!fileTrackerRegistry().remove(*handle, tracker)) {
      site.warn("Invalid ovFileTrackerHandle passed.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    tracker->engineStopper->stop();
    *handle = nullptr;
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

ovReturnCode ovFileTrackAbortAll(void)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [] {
    stopAndClearFileTrackers();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovFileTrack(ovFileTrackMode mode, ovStringHandle movie_file, ovStringHandle output_folder,
                         uint32_t flags, ovStringHandle lens_params_file, const int32_t* approx_fov_deg,
                         const int32_t* pose_filter_level, const int32_t* eyebrow_dof)
{
  ovFileTrackerHandle handle = nullptr;
  if (ovReturnCode rc = ovFileTrackerCreate(&handle, mode, movie_file, output_folder, flags, lens_params_file,
                                            approx_fov_deg, pose_filter_level, eyebrow_dof))
    return rc;
  int32_t complete = 0;
  while (true) {
    if (ovReturnCode rc = ovFileTrackerWaitComplete(handle, kWaitStepMs, &complete)) {
      // The run is not left behind; a destroy refused as well leaves it to an abort or ovAPIQuit.
      ovFileTrackerDestroy(&handle);
      return rc;
    }
    if (complete)
      return ovFileTrackerDestroy(&handle);
  }
}

} // extern "C"
