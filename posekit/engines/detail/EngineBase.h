#pragma once
// ov::engine::detail::EngineBase: the machinery both engines share. It holds the
// engine lock, the run state and the moves between run states (raw recording
// included), the camera (the client's, or one the engine makes from a
// description), the camera's rectification and signals, the depth ranges derived
// from the camera's lens and format, the registry of video displays, and the
// camera change. What differs between the engines comes in through hooks: how the
// pipe is built and destroyed, what "tracking" means, which processors go quiet
// while recording, where the depth ranges land and what an exposure change does.
//
//   class MyEngine : public HeadTrackerEngineInterface, private detail::EngineBase { ... };
//
// Threading: every operation here runs with mutex() held (it is recursive); the
// camera handlers take it themselves, on the engine's task thread (taskThread): the
// engine lock is always taken before a camera signal's lock, never inside a send.
// The end-of-sequence slot is queued to FIFO thread 0 (room for 100 calls), so the
// engine's stop never runs on a movie camera's reading thread. Slots refer to the
// engine without owning it; the derived destructor disconnects them
// (disconnectCameraSignals) before its pipe goes.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/cameras/CameraInstanceInfo.h"
#include "posekit/facedetection/RangeBounds.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace CameraPack {
class Camera;
}
namespace VideoPipePack {
class DisplayProcessor;
class SequenceRecorderProcessor;
class VideoPipe;
} // namespace VideoPipePack
namespace videoLib {
class VideoDisplay;
}
namespace ov::image::coords {
class LensParameters;
}
namespace ov::platform {
class CpuInfo;
}

namespace ov::engine {

class DisplayControls;

namespace detail {

class EngineTaskThread;

/// The depths (metres) derived from a camera: the default search range and the limits
/// every range must stay within. A half whose computation failed is empty.
struct TrackingRanges
{
  std::optional<std::pair<double, double>> defaults;
  std::optional<std::pair<double, double>> limits;
};

class EngineBase
{
public:
  using Displays = std::map<videoLib::VideoDisplay*, std::shared_ptr<DisplayControls>>;

  EngineBase(const EngineBase&) = delete;
  EngineBase& operator=(const EngineBase&) = delete;

  /// Whether the camera is a movie-file camera (its type name is FileCamera's).
  static bool isMovieFileCamera(const CameraPack::Camera& camera);
  /// Whether frames taken through the lens are rectified: any of k1 to k5 or skew
  /// is not 0.
  static bool needsRectification(const ov::image::coords::LensParameters& lens);
  /// The ranges of a camera image `width` x `height` pixels through the lens with its
  /// distortion and skew left out: the defaults are the depths at which a 0.0865 m face
  /// spans width / 2 and width / 16 pixels, the limits those of the range bounds with the far
  /// end `far_end` says (searchRangeBounds; by default the limits hold the default range). A
  /// lens the chain cannot take logs "Invalid lens parameters, cannot determine default
  /// tracking range: " or "... range limits: " with the reason, and leaves that half
  /// empty.
  static TrackingRanges trackingRanges(const ov::image::coords::LensParameters& lens, int width,
                                       int height,
                                       ov::facesearch::SearchFarEnd far_end = ov::facesearch::kDefaultSearchFarEnd);
  /// The documents folder + "/Tavimor/Recordings/raw_" + the local date and time.
  static QString rawRecordingBaseName();
  /// Whether the processor can run an engine.
  /// - throws EngineError -3 "CPU Inadequate: requires SSE2 instructions" without SSE2;
  ///   fewer than 2 processors log the warning "CPU Probably Inadequate: recommended
  ///   minimum of 2-cores" and pass.
  static void checkProcessor(const ov::platform::CpuInfo& processor);
  /// Whether an engine built on the calling thread shows a display: show_display on the main
  /// thread; elsewhere false, with the warning "Cannot show VideoDisplay because engine is not
  /// constructed from main-thread" when one was asked for.
  static bool showDisplayOnThisThread(bool show_display);
  /// "Realtime Tracking" applied: every buffered thread of the pipe drops its oldest item
  /// when full (policy 0) in real time, else waits for room (2); a movie-file camera is read
  /// as fast as possible when not in real time.
  static void applyRealtimeTracking(VideoPipePack::VideoPipe* pipe, CameraPack::Camera* camera,
                                    bool realtime);
  /// Runs a destructor's tear-down; nothing leaves it. A program error is logged as the
  /// warning "NonFatalProgramError caught in destructor: " + its text, a fatal one as
  /// "FatalProgramError caught in destructor: ", a standard exception as
  /// "std::exception caught in destructor: ".
  static void tearDownQuietly(const std::function<void()>& tear_down) noexcept;

protected:
  /// The client's camera (may be empty); run state 0; no displays.
  explicit EngineBase(std::shared_ptr<CameraPack::Camera> camera);
  virtual ~EngineBase();

  // -- Hooks of the engine.

  /// Builds the camera when owned, the pipe and its settings links; ends in run state 1.
  virtual void initializeNoReset() = 0;
  /// Stops and releases the pipe and its processors; ends in run state 0.
  virtual void destroyPipe() = 0;
  /// The engine's tracking switch (a guarded operation).
  virtual void setTracking(bool on) = 0;
  /// The engine's "Tracking" setting, read and set through its normal setter.
  virtual bool trackingSetting() = 0;
  virtual void setTrackingSetting(bool on) = 0;
  /// The processors that record raw images go quiet (off) or work again (on).
  virtual void setProcessorsActive(bool on) = 0;
  /// The pipe's sequence recorder; null without a pipe.
  virtual VideoPipePack::SequenceRecorderProcessor* sequenceRecorder() = 0;
  /// The pipe's display processor; empty when the engine shows no display.
  virtual std::shared_ptr<VideoPipePack::DisplayProcessor> displayProcessor() = 0;
  /// Where the camera's ranges land; called with the lock held.
  virtual void applyTrackingRangeLimits(double min_z, double max_z) = 0;
  virtual void applyDefaultTrackingRange(double min_z, double max_z) = 0;
  /// The camera's exposure mode changed.
  virtual void handleCameraExposureModeChanged() = 0;
  /// A movie-file camera reached its end: the engine's stop.
  virtual void handleEndOfSequence() = 0;
  /// Whether the engine works in real time ("Realtime Tracking"): a movie is read as
  /// fast as possible when not.
  virtual bool realtimeTracking() = 0;
  /// The processor check of initialisation: checkProcessor of the machine's processor.
  virtual void checkPlatform();
  /// The thread the camera's lens, format and exposure handlers run on. The camera sends
  /// those signals holding the signal's lock (and its own) over the slots, and the handlers
  /// take the engine lock, which engine operations hold while they connect to and disconnect
  /// from those signals and read the camera. Run inside the send, a handler would take the
  /// locks in the other order, so the slots only post it here; it takes the engine lock with
  /// nothing else held. The engine stops the thread before its parts go.
  virtual EngineTaskThread& taskThread() = 0;

  // -- Shared steps, with the lock held.

  ov::thread::Mutex& mutex() { return _mutex; }
  int runState() const { return _run_state; }
  void setRunState(int run_state) { _run_state = run_state; }
  /// - throws EngineError -11 "Invalid engine state" in run state 0.
  void checkValidState() const;

  /// The engine's init: -11 "Already initialized" when initialised; then reset,
  /// checkPlatform and initializeNoReset; a camera that is not a movie file is started (a
  /// movie starts with tracking).
  void initialize(const std::function<void()>& reset);
  /// With a display processor: RUNNING, and every registered display attached to it.
  void runDisplays();
  /// With a display processor: IDLE, and every registered display cleared and detached.
  void idleDisplays();
  /// The first file of the latest raw recording, or empty.
  QString lastRecordingFileName() const;

  /// The only move between run states 1 and 2; whether the target was reached.
  /// - throws EngineError -11 "Invalid engine state" for any other move.
  bool changeState(int target);
  /// Tracking off, then raw recording; true when it is reached or already held.
  /// - throws EngineError -11 "Invalid engine state" from run state 0.
  bool enterRawRecordingState();
  /// The recorder starts to record to rawRecordingBaseName(), filling
  /// recordingFileNames(); false when it does not start or its folder cannot be made.
  virtual bool startRawRecording();
  /// Stops the recording and waits until the recorder is idle.
  void stopRawRecording();
  const QStringList& recordingFileNames() const { return _recording_file_names; }
  /// In run state 2 reads the recorder's status first; the last one read.
  int rawRecordingStatus();

  /// When the engine owns its camera: the factory's camera for the description, or for
  /// the last detected camera when the description is not usable.
  /// - throws EngineError -9 "No available cameras were detected on the system." or with
  ///   the factory's message.
  void createCamera();
  /// The client's camera in place of the current one, stopped.
  /// - throws EngineError -9 with the message of a program error.
  void attachCamera(const std::shared_ptr<CameraPack::Camera>& src_camera);
  /// Camera signals off, run state 0; an owned camera is released.
  void releaseCamera();
  /// Run state 0, and the displays forgotten.
  void clearState();
  void configureCameraImageRectification();
  /// Connects the lens, format and exposure signals; a movie-file camera's end of
  /// sequence to handleEndOfSequence, and its reading pace to realtimeTracking().
  void hookCameraSignals();
  void disconnectCameraSignals();
  /// The camera's ranges applied: the limits always, the defaults when asked.
  void updateTrackingRanges(bool with_defaults);
  /// Every registered display's recording frame rate := the camera's.
  void updateDisplaysFrameRate();
  /// For every registered display, its controls get the display processor (when there is
  /// one) and "Mirror" := the camera is live.
  void attachDisplays();
  /// For every registered display, the display is cleared and its controls forget the
  /// display processor; the registrations stay.
  void detachDisplays();

  std::shared_ptr<CameraPack::Camera>& cameraOwner() { return _camera; }
  bool ownsCamera() const { return _owns_camera; }
  const Displays& displays() const { return _displays; }
  /// Whether a registered display still exists: its owner may destroy it without
  /// unregistering it first (a window closed by the user), and the engine then leaves it be.
  bool displayAlive(videoLib::VideoDisplay* display) const;

  // -- The contract operations they share (each under the lock, guarded where the
  // contract says).

  void registerDisplayGuarded(videoLib::VideoDisplay* display);
  void unregisterDisplayGuarded(videoLib::VideoDisplay* display);
  std::shared_ptr<DisplayControls> displayControlsGuarded(videoLib::VideoDisplay* display);
  /// - throws EngineError -2 "src_camera cannot be NULL", "src_camera must not be running."
  void changeCameraTo(const std::shared_ptr<CameraPack::Camera>& camera, bool start);
  void changeCameraToInfo(const CameraPack::CameraInstanceInfo& info, bool start);

private:
  void onLensChanged();
  void onFormatChanged(bool rate_only);
  void onExposureModeChanged();
  void onEndOfSequence();
  /// The common end of a camera change: tracking as before, run state 1, the camera
  /// started when asked; a failure cleans up and passes the error on.
  template <class Rebuild>
  void rebuildOnCamera(bool start, Rebuild&& rebuild);

  // Declaration order is construction order (destruction in reverse).
  int _run_state = 0;
  Displays _displays;
  /// Of every registered display, a guard that turns null when it is destroyed.
  std::map<videoLib::VideoDisplay*, QPointer<QObject>> _display_guards;
  CameraPack::CameraInstanceInfo _camera_info;
  std::shared_ptr<CameraPack::Camera> _camera;
  bool _owns_camera = false;
  QStringList _recording_file_names;
  int _recording_status = 0;
  ov::pattern::signalslot::Slot<void()> _lens_changed_slot{this, &EngineBase::onLensChanged};
  ov::pattern::signalslot::Slot<void(bool)> _format_changed_slot{this, &EngineBase::onFormatChanged};
  ov::pattern::signalslot::Slot<void()> _exposure_mode_changed_slot{this,
                                                                   &EngineBase::onExposureModeChanged};
  ov::pattern::signalslot::Slot<void()> _end_of_file_slot{this, &EngineBase::onEndOfSequence};
  ov::thread::Mutex _mutex;
};

} // namespace detail
} // namespace ov::engine
