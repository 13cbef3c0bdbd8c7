#pragma once
// ov::engine::FaceSearcherEngineV1: the face search engine (engine type 2).
// It owns one camera and a video pipe over it whose central processor, the
// face searcher processor, searches every frame for faces while searching is
// on and adds one face-set record per face to the frame's output. The output
// leaves through the same end points, signals and waits as the head tracking
// engine's; the engine base carries the run states, raw recording, the camera
// and its signals, the camera change and the display registry.
//
// Public state: 1 before init, 2 idle, 4 searching (the processor's "Active"
// is on), 3 raw recording. "Tracking" changed through its setter (start,
// stop, a panel) only switches the processor; the tracking switch itself
// (log line, camera start, tracking signals) runs at initialisation, on raw
// recording and on camera changes.
//
// Pipe: thread 1 the raw recorder and the face search, thread 2 the engine
// overlay and, with display, the performance overlay and the display
// processor, thread 3 the output-data listener and the UDP output (off).
//
// Threading: every operation holds the engine's recursive lock;
// waitNextOutputData gives it up while it waits, the output relay runs on the
// pipe's end-point thread without it.

#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/FaceSearcherEngineInterface.h"
#include "posekit/engines/FaceSearcherEngineV1Controls.h"
#include "posekit/engines/detail/EngineBase.h"
#include "posekit/engines/detail/EngineTaskThread.h"

#include <functional>
#include <memory>

namespace GainControllerPack {
class GainControllerBase;
}
namespace VideoPipePack {
class VideoPipe;
class DisplayProcessor;
class SequenceRecorderProcessor;
} // namespace VideoPipePack

namespace ov::engine {

class EngineOverlayProcessor;
class EODListener;
class FaceSearcherProcessor;
class FaceSearcherProxySettings;
class FaceSearcherV2ProxySettings;
class NetworkLogger;
class OverlayPerformanceProcessor;

class FaceSearcherEngineV1 : public FaceSearcherEngineInterface, private detail::EngineBase
{
public:
  /// Run state 0 on the client's camera (may be empty); the two settings groups made. A
  /// display is shown only for an engine made on the main thread (else a warning).
  FaceSearcherEngineV1(std::shared_ptr<CameraPack::Camera> camera, bool show_display);
  /// The whole pipe tear-down; nothing leaves it (errors are logged as warnings).
  ~FaceSearcherEngineV1() override;

  int type() const override;
  int state() override;
  void init() override;
  void reset() override;
  void start() override;
  void stop() override;
  bool enterRawRecordingState() override;
  void pause(bool pause) override;
  EngineControls& controls() override;
  FaceSearcherEngineControls& faceSearcherControls() override;
  NotifySignal& trackingStoppedSignal() override;
  NotifySignal& trackingStartedSignal() override;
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

  /// The tracking switch: logs "Starting face-searcher" or "Stopping face-searcher", sets
  /// the processor's "Active" and "Tracking" (without notification), starts a stopped
  /// camera when on, and sends the tracking signal. Guarded.
  void setTracking(bool on) override;

  // -- What the settings tree reaches, with the engine lock held.
  ov::thread::Mutex& engineMutex() { return mutex(); }
  /// Whether the engine has its components (run state not 0).
  bool hasComponents() const { return runState() != run_state::kNotInitialized; }
  std::shared_ptr<FaceSearcherProcessor> faceSearcherProcessor() const { return _face_searcher_processor; }
  std::shared_ptr<VideoPipePack::VideoPipe> videoPipe() const { return _video_pipe; }
  std::shared_ptr<GainControllerPack::GainControllerBase> gainController() const { return _gain_controller; }
  std::shared_ptr<NetworkLogger> networkLogger() const { return _network_logger; }
  std::shared_ptr<FaceSearcherProxySettings> faceSearcherSettings() const { return _face_searcher_settings; }
  std::shared_ptr<FaceSearcherV2ProxySettings> faceSearcherV2Settings() const
  {
    return _face_searcher_v2_settings;
  }
  CameraPack::Camera* cameraInUse() { return cameraOwner().get(); }
  /// Waits until the work the camera's signals and the movie's end posted so far has run.
  void waitForSignalledWork() { _tasks.drain(); }

private:
  // -- Hooks of the engine base.
  void initializeNoReset() override;
  void destroyPipe() override;
  bool trackingSetting() override;
  void setTrackingSetting(bool on) override;
  void setProcessorsActive(bool on) override;
  VideoPipePack::SequenceRecorderProcessor* sequenceRecorder() override { return _sequence_recorder.get(); }
  std::shared_ptr<VideoPipePack::DisplayProcessor> displayProcessor() override { return _display_processor; }
  void applyTrackingRangeLimits(double min_z, double max_z) override;
  void applyDefaultTrackingRange(double min_z, double max_z) override;
  void handleCameraExposureModeChanged() override;
  void handleEndOfSequence() override;
  detail::EngineTaskThread& taskThread() override { return _tasks; }
  bool realtimeTracking() override;

  void createPipe();
  void relayOutputData(const EODAndImage& eod);

  bool _show_display;
  std::shared_ptr<VideoPipePack::VideoPipe> _video_pipe;
  std::shared_ptr<GainControllerPack::GainControllerBase> _gain_controller;
  std::shared_ptr<VideoPipePack::DisplayProcessor> _display_processor;
  std::shared_ptr<OverlayPerformanceProcessor> _overlay_performance_processor;
  std::shared_ptr<FaceSearcherProxySettings> _face_searcher_settings;
  std::shared_ptr<FaceSearcherV2ProxySettings> _face_searcher_v2_settings;
  std::shared_ptr<FaceSearcherProcessor> _face_searcher_processor;
  std::shared_ptr<EngineOverlayProcessor> _engine_overlay_processor;
  std::shared_ptr<VideoPipePack::SequenceRecorderProcessor> _sequence_recorder;
  std::shared_ptr<NetworkLogger> _network_logger;
  std::shared_ptr<EODListener> _eod_listener;
  NotifySignal _tracking_stopped_signal;
  NotifySignal _tracking_started_signal;
  OutputDataSlot _output_relay_slot{this, &FaceSearcherEngineV1::relayOutputData};
  OutputDataSignal _output_data_signal;
  FaceSearcherEngineV1Controls _controls;
  // The camera's signals and the movie's end come on threads that hold locks of their own;
  // their work runs here and takes the engine lock with nothing else held.
  detail::EngineTaskThread _tasks;
};

} // namespace ov::engine
