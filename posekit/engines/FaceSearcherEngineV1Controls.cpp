#include "posekit/engines/FaceSearcherEngineV1Controls.h"

#include "posekit/cameras/GainControllerBase.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/engines/FaceSearcherEngineV1.h"
#include "posekit/engines/FaceSearcherProcessor.h"
#include "posekit/engines/FaceSearcherProxySettings.h"
#include "posekit/engines/FaceSearcherV2ProxySettings.h"
#include "posekit/engines/NetworkLogger.h"
#include "posekit/foundation/Lock.h"

#include <utility>
#include <vector>

namespace ov::engine {

FaceSearcherEngineV1Controls::FaceSearcherEngineV1Controls(FaceSearcherEngineV1& engine)
    : _engine(engine), _panel(*this, "FaceSearcherEngineV1 Controls"), _tracking(false, "Tracking"),
      _realtime_tracking(true, "Realtime Tracking")
{
  addParameter(&_tracking, true);
  addParameter(&_realtime_tracking, true);
  connectEngineComponents();
}

FaceSearcherEngineV1Controls::~FaceSearcherEngineV1Controls() = default;

ov::thread::Mutex& FaceSearcherEngineV1Controls::mutex() { return _engine.engineMutex(); }
void FaceSearcherEngineV1Controls::lock() { mutex().lock(); }
void FaceSearcherEngineV1Controls::unlock() { mutex().unlock(); }

void FaceSearcherEngineV1Controls::showControlPanel(QWidget* parent, int flags)
{
  ov::thread::Lock lock(mutex());
  _panel.show(parent, flags);
}

void FaceSearcherEngineV1Controls::closeControlPanels()
{
  ov::thread::Lock lock(mutex());
  _panel.close();
}

Property::ParamBool& FaceSearcherEngineV1Controls::tracking()
{
  ov::thread::Lock lock(mutex());
  return _tracking;
}

Property::ParamBool& FaceSearcherEngineV1Controls::realtimeTracking()
{
  ov::thread::Lock lock(mutex());
  return _realtime_tracking;
}

Property::ParamBool& FaceSearcherEngineV1Controls::automaticBrightnessControl()
{
  ov::thread::Lock lock(mutex());
  return _engine.gainController()->enabled;
}

Property::ParamBool& FaceSearcherEngineV1Controls::logToUDP()
{
  ov::thread::Lock lock(mutex());
  DEBUG_PRECONDITION(_engine_components_connected);
  return _engine.networkLogger()->logToUDP();
}

Property::ParamString& FaceSearcherEngineV1Controls::loggingUDPAddress()
{
  ov::thread::Lock lock(mutex());
  DEBUG_PRECONDITION(_engine_components_connected);
  return _engine.networkLogger()->loggingAddress();
}

Property::ParamInt& FaceSearcherEngineV1Controls::loggingUDPPort()
{
  ov::thread::Lock lock(mutex());
  DEBUG_PRECONDITION(_engine_components_connected);
  return _engine.networkLogger()->portNumber();
}

Property::ParamFloat& FaceSearcherEngineV1Controls::trackingRangeMin()
{
  ov::thread::Lock lock(mutex());
  DEBUG_PRECONDITION(_engine_components_connected);
  return _engine.faceSearcherSettings()->z().range.lower();
}

Property::ParamFloat& FaceSearcherEngineV1Controls::trackingRangeMax()
{
  ov::thread::Lock lock(mutex());
  DEBUG_PRECONDITION(_engine_components_connected);
  return _engine.faceSearcherSettings()->z().range.upper();
}

void FaceSearcherEngineV1Controls::disconnectEngineComponents()
{
  ov::thread::Lock lock(mutex());
  _panel.close();
  _engine_components_connected = false;
  clearParameters();
  registerParameter(&_tracking, std::string());
  registerParameter(&_realtime_tracking, std::string());
}

void FaceSearcherEngineV1Controls::connectEngineComponents()
{
  ov::thread::Lock lock(mutex());
  disconnectEngineComponents();
  if (!_engine.hasComponents())
    return;
  FaceSearcherProxySettings& search = *_engine.faceSearcherSettings();
  FaceSearcherV2ProxySettings& v2 = *_engine.faceSearcherV2Settings();
  NetworkLogger& udp = *_engine.networkLogger();
  const std::vector<std::pair<Property::ParameterBase*, const char*>> proxies = {
      {&_engine.gainController()->enabled, "Automatic Brightness Control"},
      {&search.searchLevel(), "Search Level"},
      {&search.rollDeg().range.lower(), "Min face-Z rotation angle (deg)"},
      {&search.rollDeg().range.upper(), "Max face-Z rotation angle (deg)"},
      {&search.pitchDeg().range.lower(), "Min face-X rotation angle (deg)"},
      {&search.pitchDeg().range.upper(), "Max face-X rotation angle (deg)"},
      {&search.yawDeg().range.lower(), "Min face-Y rotation angle (deg)"},
      {&search.yawDeg().range.upper(), "Max face-Y rotation angle (deg)"},
      {&search.z().range.lower(), "Min range (m)"},
      {&search.z().range.upper(), "Max range (m)"},
      {&search.detectGlasses(), "Detect glasses"},
      {&search.maxFaces(), "Max faces to find"},
      {&v2.trackFullFrameRestartInterval(), "New face search period (s)"},
      {&v2.searchUpdateMotionDetection(), "Use motion detection"},
      {&v2.disableGpuAcceleration(), "Disable GPU acceleration"},
      {&v2.coefficientSet(), "Coefficient set"},
      {&udp.logToUDP(), "Log via UDP"},
      {&udp.loggingAddress(), "Host:"},
      {&udp.portNumber(), "Port:"},
  };
  for (const auto& [parameter, name] : proxies)
    addProxyParameter(parameter, name);
  _engine_components_connected = true;
}

void FaceSearcherEngineV1Controls::notifyParameterChanged(Property::ParameterBase* parameter)
{
  ov::thread::Lock lock(mutex());
  if (!_engine.isValid())
    return;
  if (parameter == &_tracking) {
    _engine.faceSearcherProcessor()->active().set(_tracking.value());
  } else if (parameter == &_realtime_tracking) {
    detail::EngineBase::applyRealtimeTracking(_engine.videoPipe().get(), _engine.cameraInUse(),
                                              _realtime_tracking.value());
  }
}

} // namespace ov::engine
