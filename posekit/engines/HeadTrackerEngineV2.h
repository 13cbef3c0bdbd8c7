#pragma once
// ov::engine::HeadTrackerEngineV2: the head tracking engine (type 1). It takes a
// camera, builds a video pipe over it and runs the pipe through its run states:
// not initialised (0), initialised with tracking on or off (1) and raw recording
// (2). Every frame leaves the pipe at the output-data listener and is sent again on
// outputDataSignal.
//
//   auto engine = std::make_shared<HeadTrackerEngineV2>(false, camera);
//   engine->init();     // state 2: the camera runs, tracking follows "Tracking"
//   engine->start();    // state 4 (auto-initialisation), then 6 and 5
//   ...
//   engine->stop();     // state 2: brightness control, the camera keeps running
//
// The pipe: camera frames come in on thread 0; thread 1 runs the raw recorder, the
// restart hand-off and the head tracker; thread 2 the eye closure, mouth and eyebrow trackers, the
// low-pass and median head pose filters and the engine overlay (with show display
// also the performance overlay and the display processor); the end points on
// thread 3 are cyclic auto-initialisation, the restart judgement marker, the head pose
// predictor, the output-data listener and the UDP output, in that order. When not in
// real time the cyclic auto-initialisation's restarts go to fixed frames
// (OfflineRestartHandOff), so that two runs of one movie give the same records.
//
// Threading: every public operation holds the engine's recursive lock for its whole
// run; waitNextOutputData gives it up while it waits. The head tracker's
// auto-init-complete signal and a movie camera's end reach the engine on FIFO thread 0
// and, like the camera's lens, format and exposure signals and the cyclic
// re-initialisation trigger (taken on the end-point thread; when not in real time the
// restart hand-off takes it instead), hand their work to the engine's task thread, which
// takes the engine lock with nothing else held; auto-init completion is sent on at once,
// without the engine lock.
// outputDataSignal is sent on the pipe's end-point thread without the engine lock. Slots refer to the engine without
// owning it. The components of a pipe that goes are destroyed only once the engine
// lock is free again: destroying a queued connection waits for its running call,
// and that call may be waiting for the engine lock.

#include "posekit/engines/HeadTrackerEngineInterface.h"
#include "posekit/engines/HeadTrackerEngineV2Controls.h"
#include "posekit/engines/HeadTrackerStateFactory.h"
#include "posekit/engines/detail/EngineBase.h"
#include "posekit/engines/detail/EngineTaskThread.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ov::platform {
class CpuInfo;
}
namespace RenderedHeadModelPack {
class HeadModelV1;
}
namespace HeadTrackerPack {
class CyclicAutoInitProcessorV2;
class HeadModelInterface;
class HeadPoseLowPassFilterProcessor;
class HeadPoseMedianFilterProcessor;
class HeadTrackerV4;
} // namespace HeadTrackerPack
namespace EyeTrackerPack {
class EyeClosureProcessor;
}
namespace FaceTrackerPack {
class EyebrowProcessorV3;
class MouthProcessorV3;
} // namespace FaceTrackerPack
namespace GainControllerPack {
class GainControllerBase;
}
namespace VideoPipePack {
class VideoPipe;
}

namespace ov::engine {

class EODListener;
class EngineOverlayProcessor;
class HeadPosePredictor;
class NetworkLogger;
class OfflineRestartHandOff;
class OverlayPerformanceProcessor;
class RestartHandOffProcessor;
class RestartJudgementMarker;

class HeadTrackerEngineV2 : public HeadTrackerEngineInterface,
                            public HeadTrackerEngineV2Hooks,
                            private detail::EngineBase
{
public:
  using StateFactory = HeadTrackerStateFactory;

  /// Run state 0 on the client's camera (may be empty: the engine then makes one from
  /// the last detected camera at init). Show display asked for on a thread other than
  /// the main one is turned off with the warning "WARNING: Cannot show VideoDisplay
  /// because engine is not constructed from main-thread".
  HeadTrackerEngineV2(bool show_display, std::shared_ptr<CameraPack::Camera> camera);
  /// Stops the pipe; never throws (what goes wrong is logged as a warning).
  ~HeadTrackerEngineV2() override;

  /// Waits until what the camera's and the queued signals asked before the call is done
  /// (the engine applies those on its task thread). Not with the engine lock held.
  void waitForSignalledWork() { _tasks.drain(); }

  /// The processor the platform check reads; the process's own when empty.
  void setProcessorDescription(std::shared_ptr<const ov::platform::CpuInfo> description);

  // -- The engine contract.
  int type() const override;
  int state() override;
  bool isValid() override;
  /// - throws EngineError -11 "Already initialized"; -3 "CPU Inadequate: requires SSE2
  ///   instructions"; the errors of building the camera and the pipe.
  void init() override;
  /// Logs "WARNING: Engine reset disconnected N client slot(s) of its output signal;
  /// clients must connect them again" when there were any.
  void reset() override;
  void start() override;
  void stop() override;
  bool enterRawRecordingState() override;
  void pause(bool pause) override;
  EngineControls& controls() override;
  HeadTrackerEngineControls& headTrackerControls() override;
  NotifySignal& trackingStoppedSignal() override;
  NotifySignal& trackingStartedSignal() override;
  NotifySignal& autoInitCompleteSignal() override;
  OutputDataSignal& outputDataSignal() override;
  bool waitNextOutputData(EODAndImage& out, int timeout_ms) override;
  std::shared_ptr<ov::eod::EngineOutputData> latestOutputData() override;
  QString lastRecordingFileName() override;
  int rawRecordingStatus() override;
  void registerDisplay(videoLib::VideoDisplay* display) override;
  void unregisterDisplay(videoLib::VideoDisplay* display) override;
  std::shared_ptr<DisplayControls> displayControls(videoLib::VideoDisplay* display) override;
  std::shared_ptr<CameraPack::Camera> camera() override;
  void changeCameraFromInfo(const CameraPack::CameraInstanceInfo& info, bool start) override;
  void changeCamera(const std::shared_ptr<CameraPack::Camera>& camera, bool start) override;

  // -- Head tracking.
  /// The handler of "Tracking" (guarded). On: unless auto-initialisation runs already,
  /// logs "Starting head-tracker", sets the head tracker to brightness control and then
  /// auto-initialisation, starts the camera if needed and sends trackingStartedSignal.
  /// Off: logs "Stopping head-tracker", brightness control, trackingStoppedSignal.
  /// Either stores the value in "Tracking" without a change notification.
  void setTracking(bool on) override;
  /// The handler of "Auto Restart Tracking" (guarded).
  /// - fatal "Precondition failure: _cyclic_autoinit_processor" without a pipe.
  void setCyclicAutoInit(bool on) override;
  /// The head tracker's head model; empty without a head tracker.
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> trackingKnowledge();
  /// Hands the model to the head tracker; nothing without one.
  void setTrackingKnowledge(const std::shared_ptr<HeadTrackerPack::HeadModelInterface>& model);

  /// The face search coefficient string for infrared (variant "ir") or ordinary
  /// ("cdefault") cameras, from the level-0 bundles installed when first asked in the
  /// process; empty for a variant without one.
  static QString faceSearcherCoefficientString(bool infrared);

  // -- The components (empty while the run state is 0).
  bool showsDisplay() const { return _show_display; }
  std::shared_ptr<VideoPipePack::VideoPipe> videoPipe();
  std::shared_ptr<HeadTrackerPack::HeadTrackerV4> headTracker();
  std::shared_ptr<VideoPipePack::SequenceRecorderProcessor> sequenceRecorderProcessor();
  std::shared_ptr<EyeTrackerPack::EyeClosureProcessor> eyeClosureProcessor();
  std::shared_ptr<FaceTrackerPack::MouthProcessorV3> mouthProcessor();
  std::shared_ptr<FaceTrackerPack::EyebrowProcessorV3> eyebrowProcessor();
  std::shared_ptr<HeadTrackerPack::HeadPoseLowPassFilterProcessor> lowPassFilter();
  std::shared_ptr<HeadTrackerPack::HeadPoseMedianFilterProcessor> medianFilter();
  std::shared_ptr<EngineOverlayProcessor> engineOverlayProcessor();
  std::shared_ptr<OverlayPerformanceProcessor> overlayPerformanceProcessor();
  std::shared_ptr<VideoPipePack::DisplayProcessor> displayProcessorOwner();
  std::shared_ptr<HeadTrackerPack::CyclicAutoInitProcessorV2> cyclicAutoInitProcessor();
  std::shared_ptr<RestartHandOffProcessor> restartHandOffProcessor();
  std::shared_ptr<RestartJudgementMarker> restartJudgementMarker();
  std::shared_ptr<HeadPosePredictor> headPosePredictor();
  std::shared_ptr<EODListener> eodListener();
  std::shared_ptr<NetworkLogger> networkLogger();
  std::shared_ptr<GainControllerPack::GainControllerBase> gainController();
  StateFactory& stateFactory() { return *_state_factory; }
  /// The settings tree's view of the engine: its lock and components.
  ov::thread::Mutex& engineMutex() override;
  Components components() override;
  HeadTrackerEngineV2Controls& engineControls();

private:
  // -- The base's hooks.
  void initializeNoReset() override;
  void destroyPipe() override;
  bool trackingSetting() override;
  void setTrackingSetting(bool on) override;
  void setProcessorsActive(bool on) override;
  VideoPipePack::SequenceRecorderProcessor* sequenceRecorder() override;
  std::shared_ptr<VideoPipePack::DisplayProcessor> displayProcessor() override;
  void applyTrackingRangeLimits(double min_z, double max_z) override;
  void applyDefaultTrackingRange(double min_z, double max_z) override;
  void handleCameraExposureModeChanged() override;
  void handleEndOfSequence() override;
  bool realtimeTracking() override;
  detail::EngineTaskThread& taskThread() override { return _tasks; }

  void checkPlatform() override;
  void createPipe();
  void configureGainController();
  /// Moves the components out of the engine, to be destroyed by releaseRetired.
  void retireComponents();
  /// Destroys the retired components, without the engine lock: their queued connections
  /// wait for a call of theirs that runs, and that call may wait for the engine lock.
  void releaseRetired();

  /// Declared before an operation's lock: once the lock is given back, and the calling
  /// thread holds no level of it, the retired components are destroyed.
  class RetiredRelease
  {
  public:
    explicit RetiredRelease(HeadTrackerEngineV2& engine) : _engine(engine) {}
    RetiredRelease(const RetiredRelease&) = delete;
    RetiredRelease& operator=(const RetiredRelease&) = delete;
    ~RetiredRelease();

  private:
    HeadTrackerEngineV2& _engine;
  };

  // -- Slot bodies.
  void cyclicInitTriggered();
  /// The head tracker's restart of its auto-initialisation, on its own thread; none
  /// while tracking is off or the auto-initialisation runs.
  void restartOnTrackerThread();
  /// Brightness control, then auto-initialisation, with the log line of a start.
  void restartTracker();
  /// When not in real time with tracking on, waits on the task thread until the last frame
  /// read from the movie has left the pipe, so that tracking stops after the movie's every
  /// frame was tracked (in real time it stops at once, as the frames still on their way
  /// may be dropped anyway).
  void awaitTheLastFrameRead();
  void restartAutoInitialisation();
  void autoInitComplete();
  void relayOutputData(const EODAndImage& eod);

  // Declaration order is construction order (destruction in reverse).
  bool _show_display;
  std::shared_ptr<StateFactory> _state_factory;
  std::shared_ptr<VideoPipePack::VideoPipe> _video_pipe;
  std::shared_ptr<VideoPipePack::DisplayProcessor> _display_processor;
  std::shared_ptr<OverlayPerformanceProcessor> _overlay_performance_processor;
  std::shared_ptr<HeadTrackerPack::HeadTrackerV4> _head_tracker_v4;
  std::shared_ptr<EngineOverlayProcessor> _engine_overlay_processor;
  std::shared_ptr<FaceTrackerPack::MouthProcessorV3> _mouth_processor;
  std::shared_ptr<FaceTrackerPack::EyebrowProcessorV3> _eyebrow_processor;
  std::shared_ptr<EyeTrackerPack::EyeClosureProcessor> _eye_closure_processor;
  std::shared_ptr<HeadTrackerPack::HeadPoseLowPassFilterProcessor> _low_pass_filter;
  std::shared_ptr<HeadTrackerPack::HeadPoseMedianFilterProcessor> _median_filter;
  std::shared_ptr<VideoPipePack::SequenceRecorderProcessor> _sequence_recorder;
  std::shared_ptr<HeadTrackerPack::CyclicAutoInitProcessorV2> _cyclic_autoinit_processor;
  std::shared_ptr<OfflineRestartHandOff> _restart_hand_off;
  std::shared_ptr<RestartHandOffProcessor> _restart_hand_off_processor;
  std::shared_ptr<RestartJudgementMarker> _restart_judgement_marker;
  std::shared_ptr<HeadPosePredictor> _head_pose_predictor;
  std::shared_ptr<NetworkLogger> _network_logger;
  std::shared_ptr<EODListener> _eod_listener;
  std::shared_ptr<GainControllerPack::GainControllerBase> _gain_controller;
  std::shared_ptr<const ov::platform::CpuInfo> _processor_description;
  /// The head tracker as the state factory sees it: its change handlers may run on a
  /// setting's thread without the engine lock.
  std::mutex _factory_access_mutex;
  std::shared_ptr<HeadTrackerPack::HeadTrackerV4> _factory_tracker;
  /// Components taken out of the engine, destroyed once the engine lock is free.
  std::vector<std::shared_ptr<void>> _retired;
  NotifySignal _tracking_stopped_signal;
  NotifySignal _tracking_started_signal;
  ov::pattern::signalslot::Slot<void()> _cyclic_init_slot{this, &HeadTrackerEngineV2::cyclicInitTriggered};
  ov::pattern::signalslot::Slot<void()> _auto_init_complete_slot{this, &HeadTrackerEngineV2::autoInitComplete};
  NotifySignal _auto_init_complete_signal;
  OutputDataSlot _output_relay_slot{this, &HeadTrackerEngineV2::relayOutputData};
  OutputDataSignal _output_data_signal;
  /// Initialised (run state above 0), for the slot that takes no engine lock.
  std::atomic<bool> _initialised{false};
  std::unique_ptr<HeadTrackerEngineV2Controls> _controls;
  /// Runs what the queued and camera slots ask; stopped first when the engine goes.
  detail::EngineTaskThread _tasks;
};

} // namespace ov::engine
