/*
 * Presents the engine's settings as one tree: two parameters of its own, and pointers to
 * parameters that live in the engine's settings groups, gain controller and network logger.
 * connectEngineComponents() lists the borrowed ones once the engine has its components, and
 * disconnectEngineComponents() must drop them before the components are destroyed. Changes of the
 * two own parameters come back through notifyParameterChanged(), which passes them to the running
 * pipe. All of this is guarded by the engine's mutex.
 */
#include "posekit/engines/FaceSearcherEngineV1Controls.h"

#include "posekit/cameras/GainControllerBase.h"
#include "posekit/engines/FaceSearcherEngineV1.h"
#include "posekit/engines/FaceSearcherProcessor.h"
#include "posekit/engines/FaceSearcherProxySettings.h"
#include "posekit/engines/FaceSearcherV2ProxySettings.h"
#include "posekit/engines/NetworkLogger.h"
#include "posekit/foundation/Lock.h"


namespace ov::engine {

FaceSearcherEngineV1Controls::FaceSearcherEngineV1Controls(FaceSearcherEngineV1& engine)
    : _engine(engine), _panel(*this, "FaceSearcherEngineV1 Controls"), _tracking(false, "Tracking"),
      _realtime_tracking(true, "Realtime Tracking")
{
  adoptOwnParameters({&_tracking, &_realtime_tracking});
  // The engine is still under construction and in run state 0, so this lists the two own
  // parameters and returns before it asks for any component.
  connectEngineComponents();
}

FaceSearcherEngineV1Controls::~FaceSearcherEngineV1Controls() = default;

// The tree has no mutex of its own, so there is no lock order to keep between it and the engine.
// As the mutex is recursive, engine methods may call the accessors below with the lock held, as
// start() does.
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

// Needs no components, so the setting can be read and changed before initialisation.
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
  // The network logger exists only while there is a pipe, so this check comes before the pointer
  // is used. The returned reference belongs to the current logger and must not be kept over a
  // reset or a new initialisation.
  requireComponentsConnected(_engine_components_connected, OV_ENGINE_ACCESSOR_SITE);
  return _engine.networkLogger()->logToUDP();
}

Property::ParamString& FaceSearcherEngineV1Controls::loggingUDPAddress()
{
  ov::thread::Lock lock(mutex());
  requireComponentsConnected(_engine_components_connected, OV_ENGINE_ACCESSOR_SITE);
  return _engine.networkLogger()->loggingAddress();
}

Property::ParamInt& FaceSearcherEngineV1Controls::loggingUDPPort()
{
  ov::thread::Lock lock(mutex());
  requireComponentsConnected(_engine_components_connected, OV_ENGINE_ACCESSOR_SITE);
  return _engine.networkLogger()->portNumber();
}

Property::ParamFloat& FaceSearcherEngineV1Controls::trackingRangeMin()
{
  ov::thread::Lock lock(mutex());
  // The settings group lives as long as the engine, yet access is tied to the connected state like
  // that of the other component parameters. This is the same parameter that the tree lists as "Min
  // range (m)".
  requireComponentsConnected(_engine_components_connected, OV_ENGINE_ACCESSOR_SITE);
  return _engine.faceSearcherSettings()->z().range.lower();
}

Property::ParamFloat& FaceSearcherEngineV1Controls::trackingRangeMax()
{
  ov::thread::Lock lock(mutex());
  requireComponentsConnected(_engine_components_connected, OV_ENGINE_ACCESSOR_SITE);
  return _engine.faceSearcherSettings()->z().range.upper();
}

void FaceSearcherEngineV1Controls::disconnectEngineComponents()
{
  ov::thread::Lock lock(mutex());
  // The panel closes first, as it may show parameters that are about to leave the list.
  _panel.close();
  // From here on the accessors that check this flag refuse access until the next connect.
  _engine_components_connected = false;
  listOwnParameters({&_tracking, &_realtime_tracking});
}

void FaceSearcherEngineV1Controls::connectEngineComponents()
{
  ov::thread::Lock lock(mutex());
  // Starting from the two own parameters means that a repeated call lists nothing twice. If the
  // engine has no components, this is also the final state, with the flag left false.
  disconnectEngineComponents();
  if (!_engine.hasComponents())
    return;
  FaceSearcherProxySettings& search = *_engine.faceSearcherSettings();
  FaceSearcherV2ProxySettings& v2 = *_engine.faceSearcherV2Settings();
  NetworkLogger& udp = *_engine.networkLogger();
  // The gain controller and the network logger are made anew with each pipe, so their addresses
  // have to be listed again after each createPipe(). The search settings keep theirs.
  listProxies({
      {"Automatic Brightness Control", &_engine.gainController()->enabled},
      {"Search Level", &search.searchLevel()},
      {"Min face-Z rotation angle (deg)", &search.rollDeg().range.lower()},
      {"Max face-Z rotation angle (deg)", &search.rollDeg().range.upper()},
      {"Min face-X rotation angle (deg)", &search.pitchDeg().range.lower()},
      {"Max face-X rotation angle (deg)", &search.pitchDeg().range.upper()},
      {"Min face-Y rotation angle (deg)", &search.yawDeg().range.lower()},
      {"Max face-Y rotation angle (deg)", &search.yawDeg().range.upper()},
      {"Min range (m)", &search.z().range.lower()},
      {"Max range (m)", &search.z().range.upper()},
      {"Detect glasses", &search.detectGlasses()},
      {"Max faces to find", &search.maxFaces()},
      {"New face search period (s)", &v2.trackFullFrameRestartInterval()},
      {"Use motion detection", &v2.searchUpdateMotionDetection()},
      {"Disable GPU acceleration", &v2.disableGpuAcceleration()},
      {"Coefficient set", &v2.coefficientSet()},
      {"Log via UDP", &udp.logToUDP()},
      {"Host:", &udp.loggingAddress()},
      {"Port:", &udp.portNumber()},
  });
  _engine_components_connected = true;
}

void FaceSearcherEngineV1Controls::notifyParameterChanged(Property::ParameterBase* parameter)
{
  ov::thread::Lock lock(mutex());
  // Before initialisation the new value is only stored; initializeNoReset() applies it later. Raw
  // recording counts as valid (3 > 1), so changes pass through then too.
  if (!_engine.isValid())
    return;
  if (parameter == &_tracking) {
    // Switches the processor directly. Calling the engine's setTracking() here would also log,
    // start the camera and send the tracking signals.
    _engine.faceSearcherProcessor()->active().set(_tracking.value());
  } else if (parameter == &_realtime_tracking) {
    detail::EngineBase::applyRealtimeTracking(_engine.videoPipe().get(), _engine.cameraInUse(),
                                              _realtime_tracking.value());
  }
}

} // namespace ov::engine
