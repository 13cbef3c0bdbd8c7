#pragma once
// ov::engine::HeadTrackerEngineV2Controls: the head tracking engine's settings tree. It
// lists eight settings of its own and, while the engine has its pipe, twenty proxies that
// show settings of the engine's components under engine-level names:
//
//   own:     "Tracking", "Realtime Tracking", "Track Lips", "Track Eyebrows",
//            "Track Eye Closure", "Head-Pose Filter Level", "Tracking Effort",
//            "Auto Restart Tracking"
//   proxies: "Detect Poor Tracking", "Poor Tracking Threshold", "Use Restart Timeout",
//            "Restart Timeout (secs)" (cyclic auto-initialisation), "Automatic Brightness
//            Control" (gain controller), "Perform Latency-Offset Prediction", "Prediction
//            Offset Period (ms)" (predictor), "Min Range (m)", "Max Range (m)", "Min Pitch
//            (X) Angle (deg)", "Max Pitch (X) Angle (deg)", "Strict Face Detection",
//            "Motion Face Detection" (auto-initialisation settings), "Emit Face Texture
//            Per-Frame" (head tracker settings), "GPU Acceleration", "GPU Affinity" (state
//            factory), "Eyebrow Shape DOF" (eyebrow tracker), "Log via UDP", "Host:",
//            "Port:" (UDP output)
//
// A proxy has no value of its own: reading, setting, clamping and the panel act on the
// owner's parameter. The own settings reconfigure the pipe when they change: the pose
// filters' strength, the tracker's effort, the lip, eyebrow and eye-closure trackers, the
// pipe's real-time behaviour, tracking and automatic restarts.
//
// The engine hands over what the controls use through HeadTrackerEngineV2Hooks: its lock,
// its state, the few operations the settings start, and non-owning pointers to its
// components. The engine implements the hooks (the same operations it offers its clients),
// builds the controls in its constructor and calls connectEngineComponents once its pipe
// exists and disconnectEngineComponents before it releases it.
//
// Threading: the tree's lock is the engine's recursive lock, so an accessor (engine, then
// tree) and a change of an own setting (tree, then the engine's operations) take the same
// single lock and cannot deadlock each other. The proxied parameters keep their owners'
// locks. The control panel lives on the GUI thread.

#include "posekit/engines/HeadTrackerEngineControls.h"
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamInt.h"

#include <memory>

namespace CameraPack {
class Camera;
}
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
namespace HeadTrackerPack {
class CyclicAutoInitProcessorV2;
class HeadPoseLowPassFilterProcessor;
class HeadPoseMedianFilterProcessor;
class HeadTrackerV4Settings;
} // namespace HeadTrackerPack
namespace VideoPipePack {
class VideoPipe;
}
namespace ov::thread {
class Mutex;
}

namespace ov::engine {

class EngineOverlayProcessor;
class HeadPosePredictor;
class HeadTrackerStateFactory;
class NetworkLogger;

namespace detail {
class EngineControlPanel;
}

/// What the head tracking engine's settings tree asks of the engine. The engine may implement
/// it with the operations of its contract (isValid, state, start, stop) and of its base
/// (setTracking): one override serves both. engineMutex and isValid are called already
/// from the controls' constructor, so they may read only what exists by then.
class HeadTrackerEngineV2Hooks
{
public:
  /// The engine's components the settings read and set. Non-owning: the engine owns them
  /// and keeps them while it has its pipe. A part the engine has not built is null.
  struct Components
  {
    VideoPipePack::VideoPipe* pipe = nullptr;
    /// The pipe's camera; a movie-file camera reads as fast as possible when not in real time.
    CameraPack::Camera* camera = nullptr;
    /// The head tracker's shared settings (HeadTrackerV4::settings()), with its
    /// auto-initialisation and rendered-tracker groups.
    HeadTrackerPack::HeadTrackerV4Settings* headTrackerSettings = nullptr;
    HeadTrackerStateFactory* stateFactory = nullptr;
    EyeTrackerPack::EyeClosureProcessor* eyeClosure = nullptr;
    FaceTrackerPack::MouthProcessorV3* mouth = nullptr;
    FaceTrackerPack::EyebrowProcessorV3* eyebrows = nullptr;
    HeadTrackerPack::HeadPoseLowPassFilterProcessor* lowPassFilter = nullptr;
    HeadTrackerPack::HeadPoseMedianFilterProcessor* medianFilter = nullptr;
    EngineOverlayProcessor* overlay = nullptr;
    HeadTrackerPack::CyclicAutoInitProcessorV2* cyclicAutoInit = nullptr;
    HeadPosePredictor* predictor = nullptr;
    NetworkLogger* udp = nullptr;
    GainControllerPack::GainControllerBase* gainController = nullptr;
  };

  virtual ~HeadTrackerEngineV2Hooks();

  /// The engine's recursive lock, held for each whole engine operation.
  virtual ov::thread::Mutex& engineMutex() = 0;
  /// The engine is initialised (public state above 1): it has its pipe and components.
  virtual bool isValid() = 0;
  /// The public state (engine_state): above 2 while recording, initialising or tracking.
  virtual int state() = 0;
  /// The engine's own start and stop (tracking on and off, with their signals).
  virtual void start() = 0;
  virtual void stop() = 0;
  /// What "Tracking" and "Auto Restart Tracking" switch.
  virtual void setTracking(bool on) = 0;
  virtual void setCyclicAutoInit(bool on) = 0;
  /// The components as they are now; called with the engine's lock held.
  virtual Components components() = 0;
};

class HeadTrackerEngineV2Controls : public HeadTrackerEngineControls
{
public:
  using Hooks = HeadTrackerEngineV2Hooks;
  using Components = HeadTrackerEngineV2Hooks::Components;

  /// The eight own settings with their defaults, then connectEngineComponents (which
  /// lists only them while the engine is not initialised). The engine is not owned and
  /// must outlive the controls; its lock must exist already.
  explicit HeadTrackerEngineV2Controls(Hooks& engine);
  /// Deletes the control panel.
  ~HeadTrackerEngineV2Controls() override;

  ov::thread::Mutex& mutex() override;
  void lock() override;
  void unlock() override;

  /// disconnectEngineComponents; then, when the engine is valid, the twenty proxies in
  /// their order, and the filter level and tracking effort pushed into the components.
  void connectEngineComponents();
  /// Closes the panel and lists the eight own settings alone.
  void disconnectEngineComponents();
  bool engineComponentsConnected() const;

  /// Reacts to a changed own setting while the engine is valid.
  void notifyParameterChanged(Property::ParameterBase* parameter) override;

  /// One panel, "HeadTrackerEngineV2 Controls", made on first use; flags are Qt window flags.
  void showControlPanel(QWidget* parent, int flags) override;
  void closeControlPanels() override;
  /// The open panel, or null.
  QWidget* controlPanel() const;

  // The own settings.
  Property::ParamBool& tracking() override;
  Property::ParamBool& realtimeTracking() override;
  Property::ParamBool& autoRestartTracking() override;
  Property::ParamBool& trackLips() override;
  Property::ParamBool& trackEyebrows() override;
  Property::ParamBool& trackEyeClosure() override;
  Property::ParamInt& trackingEffort();
  Property::ParamInt& headPoseFilterLevel();

  // The components' settings. Each requires the proxies to be connected:
  // - fatal "Precondition failure: _engine_components_connected".
  Property::ParamBool& logToUDP() override;
  Property::ParamString& loggingUDPAddress() override;
  Property::ParamInt& loggingUDPPort() override;
  Property::ParamFloat& restartTrackingThreshold() override;
  Property::ParamFloat& restartTrackingTimeout() override;
  Property::ParamBool& useHeadPosePrediction() override;
  Property::ParamInt& headPosePredictionPeriodOffset() override;
  Property::ParamFloat& trackingRangeMin() override;
  Property::ParamFloat& trackingRangeMax() override;
  Property::ParamFloat& headPosePitchMin() override;
  Property::ParamFloat& headPosePitchMax() override;
  Property::ParamBool& detectPoorTracking();
  Property::ParamBool& useTrackingTimeout();
  Property::ParamBool& emitFaceTextureOutputDataPerFrame();
  Property::ParamBool& motionFaceDetection();
  Property::ParamBool& strictFaceDetection();
  Property::ParamBool& GPUAcceleration();
  Property::ParamEnum& GPUAffinity();
  // These two read the engine's gain controller and eyebrow processor whether or not the
  // proxies are connected; the component must exist:
  // - fatal "Precondition failure: gain controller", "Precondition failure: eyebrow processor".
  Property::ParamBool& automaticBrightnessControl() override;
  Property::ParamEnum& eyebrowShapeDOF() override;

private:
  template <class Parameter> Parameter& own(Parameter& parameter);
  /// get(components) under the lock, once the proxies are connected.
  template <class Get> decltype(auto) connected(const AccessorSite& site, Get&& get);
  void applyHeadPoseFilterLevel();
  void applyTrackingEffort();
  void applyRealtimeTracking(bool realtime);
  void applyTrackLips(bool on);
  void applyTrackEyebrows(bool on);
  void applyTrackEyeClosure(bool on);
  /// Runs the change with the engine stopped first when it is running, and started again.
  template <class Change> void withEngineStopped(Change&& change);

  Hooks& _engine;
  std::unique_ptr<detail::EngineControlPanel> _panel;
  Property::ParamBool _tracking;
  Property::ParamBool _realtimeTracking;
  Property::ParamBool _trackLips;
  Property::ParamBool _trackEyebrows;
  Property::ParamBool _trackEyeClosure;
  Property::ParamBool _autoRestartTracking;
  Property::ParamInt _headPoseFilterLevel;
  Property::ParamInt _trackingEffort;
  bool _engine_components_connected = false;
};

} // namespace ov::engine
