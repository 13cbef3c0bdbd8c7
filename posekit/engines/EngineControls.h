#pragma once
// ov::engine::EngineControls: the settings tree every engine has. It and its
// two kinds, HeadTrackerEngineControls and FaceSearcherEngineControls, are
// abstract and hold no data; the engines implement them. Each accessor answers the parameter object itself, which may
// be a component's parameter that the tree shows as a proxy.
//
// Thread-safe as the parameter tree is: the tree's own recursive mutex, taken
// after the engine's lock.

#include "posekit/diagnostics/ParameterParent.h"

class QWidget;

namespace Property {
class ParamBool;
class ParamEnum;
class ParamFloat;
class ParamInt;
class ParamString;
} // namespace Property

namespace ov::engine {

class EngineControls : public Property::ParameterParent
{
public:
  ~EngineControls() override;

  /// Shows the tree's control panel (made on first use) under the parent, restored and
  /// in front; flags are the panel window's flags.
  virtual void showControlPanel(QWidget* parent, int flags) = 0;
  /// Closes and deletes the panel.
  virtual void closeControlPanels() = 0;
  virtual Property::ParamBool& tracking() = 0;
  virtual Property::ParamBool& realtimeTracking() = 0;
  virtual Property::ParamBool& automaticBrightnessControl() = 0;
  virtual Property::ParamBool& logToUDP() = 0;
  virtual Property::ParamString& loggingUDPAddress() = 0;
  virtual Property::ParamInt& loggingUDPPort() = 0;
};

} // namespace ov::engine
