#pragma once
// ov::engine::FaceSearcherEngineV1Controls: the face search engine's settings
// tree. Before the engine is initialised it lists its own two settings,
// "Tracking" (off) and "Realtime Tracking" (on); once the engine has its
// components (connectEngineComponents) it also lists nineteen proxies of
// them: the gain controller's "Enabled", the search settings, the version-2
// settings and the UDP output's.
//
// While the engine is initialised, "Tracking" switches the face searcher
// processor's "Active" (it does not call the engine's tracking switch), and
// "Realtime Tracking" sets the pipe's queue policy and a movie camera's pace.
//
// Threading: the tree's lock is the engine's recursive lock, so a change of
// its settings, its accessors and the engine's operations take the one lock
// in one order; a proxy's owner keeps its own lock.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/engines/FaceSearcherEngineControls.h"
#include "posekit/engines/detail/EngineControlPanel.h"

namespace ov::engine {

class FaceSearcherEngineV1;

class FaceSearcherEngineV1Controls : public FaceSearcherEngineControls
{
public:
  /// The two own settings, then connectEngineComponents.
  explicit FaceSearcherEngineV1Controls(FaceSearcherEngineV1& engine);
  ~FaceSearcherEngineV1Controls() override;

  /// The panel titled "FaceSearcherEngineV1 Controls".
  void showControlPanel(QWidget* parent, int flags) override;
  void closeControlPanels() override;

  Property::ParamBool& tracking() override;
  Property::ParamBool& realtimeTracking() override;
  /// The gain controller's "Enabled"; only while the engine has its gain controller.
  Property::ParamBool& automaticBrightnessControl() override;
  /// The UDP output's settings and the search's distance range ("c_z_min", "c_z_max").
  /// - fatal "Precondition failure: _engine_components_connected" before connection.
  Property::ParamBool& logToUDP() override;
  Property::ParamString& loggingUDPAddress() override;
  Property::ParamInt& loggingUDPPort() override;
  Property::ParamFloat& trackingRangeMin() override;
  Property::ParamFloat& trackingRangeMax() override;

  /// The panel closed, the list back to the two own settings.
  void disconnectEngineComponents();
  /// disconnectEngineComponents; with an initialised engine the nineteen proxies follow.
  void connectEngineComponents();

  void notifyParameterChanged(Property::ParameterBase* parameter) override;

  ov::thread::Mutex& mutex() override;
  void lock() override;
  void unlock() override;

private:
  FaceSearcherEngineV1& _engine;
  detail::EngineControlPanel _panel;
  bool _engine_components_connected = false;
  Property::ParamBool _tracking;
  Property::ParamBool _realtime_tracking;
};

} // namespace ov::engine
