#pragma once
// ov::engine::EngineControls: the settings tree every engine has. It and its
// two kinds, HeadTrackerEngineControls and FaceSearcherEngineControls, are
// abstract and hold no data; the engines implement them. Each accessor answers the parameter object itself, which may
// be a component's parameter that the tree shows as a proxy.
//
// Thread-safe as the parameter tree is: the tree's own recursive mutex, taken
// after the engine's lock.

#include "posekit/diagnostics/ParameterParent.h"

#include <initializer_list>

class QWidget;

namespace Debug {
class CodeLocation;
}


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
  /// Where an accessor was called: OV_ENGINE_ACCESSOR_SITE in its body. A failure's code
  /// location is made from it only when the failure happens.
  struct AccessorSite
  {
    int line;
    const char* file;
    const char* prettyFunction;
    /// The location, with the function's qualified name.
    Debug::CodeLocation location() const;
  };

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

protected:
  /// A component's parameter shown in the tree under the name.
  struct Proxy
  {
    const char* name;
    Property::ParameterBase* parameter;
  };

  /// Makes the tree the parent of its own parameters (they report their changes here and
  /// take the tree's lock), without listing them or saving them with the tree.
  void adoptOwnParameters(std::initializer_list<Property::ParameterBase*> own);
  /// Forgets every listed entry, own and proxy, and lists the own parameters in the order.
  void listOwnParameters(std::initializer_list<Property::ParameterBase*> own);
  /// Lists the proxies after what is listed, in the order.
  void listProxies(std::initializer_list<Proxy> proxies);
  /// - fatal "Precondition failure: _engine_components_connected" at the accessor's site
  ///   (its qualified name as function) unless connected.
  static void requireComponentsConnected(bool connected, const AccessorSite& site);
};

} // namespace ov::engine

#define OV_ENGINE_ACCESSOR_SITE                                                                    \
  ::ov::engine::EngineControls::AccessorSite { __LINE__, __FILE__, __PRETTY_FUNCTION__ }
