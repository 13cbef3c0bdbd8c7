/*
 * Turns a few engine-level settings into operations on the head tracking engine and parameter
 * values in its components, and exposes selected component parameters beside them.
 * connectEngineComponents fetches the component pointers through the hooks, lists the proxies and
 * sets the connected flag; disconnectEngineComponents clears the flag and goes back to the own
 * settings. A change to an own setting arrives in notifyParameterChanged, which passes it to the
 * engine or to one of the apply methods. The accessors for component settings hand out references
 * to the components' own parameters, and most of them need the connected flag first. The methods
 * share the engine's recursive lock, so they can call one another while holding it.
 */
#include "posekit/engines/HeadTrackerEngineV2Controls.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/GainControllerBase.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamFloatRange.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/engines/EngineOverlayProcessor.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/detail/EngineBase.h"
#include "posekit/engines/HeadPosePredictor.h"
#include "posekit/engines/HeadTrackerStateFactory.h"
#include "posekit/engines/NetworkLogger.h"
#include "posekit/engines/detail/EngineControlPanel.h"
#include "posekit/facetrackers/EyeClosureProcessor.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/EyebrowTrackerSettings.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"
#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/CyclicAutoInitProcessorV2.h"
#include "posekit/headtracker/HeadPoseLowPassFilterProcessor.h"
#include "posekit/headtracker/HeadPoseMedianFilterProcessor.h"
#include "posekit/videodisplay/ControlPanelWidget.h"
#include "posekit/videopipe/VideoPipe.h"

#include <array>

namespace ov::engine {

namespace {

// "Mouth tracking config" and "Eyebrow tracking config".
constexpr int kNoTracking = 0;
constexpr int kTrackAllFrames = 1;

/// One row of the head pose filters' strength.
struct FilterLevel
{
  int medianWindow;
  float medianExponent;
  float medianMarginDeg;
  // One value for each axis, indexed 0 to 2 by the loop in applyHeadPoseFilterLevel. At level 1
  // only the position values rise, to 1, 1 and 4; the rotation values stay 0 until level 2.
  std::array<int, 3> lowPassPosition;
  std::array<int, 3> lowPassRotation;
};

// Levels 0, 1 and 2. A window of 0 is moved to the parameter's minimum.
constexpr std::array<FilterLevel, 3> kFilterLevels{{
    {0, 0.0f, 0.0f, {0, 0, 0}, {0, 0, 0}},
    {6, 3.0f, 5.0f, {1, 1, 4}, {0, 0, 0}},
    {12, 3.0f, 5.0f, {2, 2, 5}, {1, 1, 1}},
}};

/// The rendered tracker's settings at one tracking effort.
struct TrackingEffort
{
  // The two constants below fill these fields by position, so a field moved here must be moved
  // there too. Swapping neighbours of the same type, such as maxNumFeatures and templateSize,
  // would still compile and silently exchange 80 and 9.
  int maxNumFeatures;
  int templateSize;
  float searchSizeMm;
  float minFeatureSeparationMm;
  float maxFeatureSeparationMm;
  bool adaptiveRansac;
  float discreteRenderingThreshold;
  int maxTrackingFeaturesCacheSize;
  int headPoseMinimizerNumFrames;
};

// Against the full effort this has fewer features (80 for 150), smaller templates (9 for 13), a
// shorter search (32 mm for 50 mm) and fewer minimizer frames (2 for 5), and it turns adaptive
// RANSAC on. The separation limits, the rendering threshold and the cache size are equal in both
// rows, but are still written on each switch.
constexpr TrackingEffort kLowEffort{80, 9, 32.0f, 5.0f, 30.0f, true, 0.01f, 1000, 2};
constexpr TrackingEffort kFullEffort{150, 13, 50.0f, 5.0f, 30.0f, false, 0.01f, 1000, 5};

constexpr const char* kPanelTitle = "HeadTrackerEngineV2 Controls";

/// The component, which must exist.
template <class Component>
Component& required(Component* component, const char* expression, const EngineControls::AccessorSite& site)
{
  // The expression text becomes the end of the failure message and tells which component is
  // absent, since one site may serve several checks. The dereference below relies on
  // raiseContractFailure not returning.
  if (component == nullptr)
    Debug::Private::raiseContractFailure("Precondition failure: ", expression, site.location());
  return *component;
}

} // namespace

HeadTrackerEngineV2Hooks::~HeadTrackerEngineV2Hooks() = default;

// Members are built in declaration order, so the panel receives a reference to the controls before
// the parameters exist; its constructor must not read them.
HeadTrackerEngineV2Controls::HeadTrackerEngineV2Controls(Hooks& engine)
    : _engine(engine), _panel(std::make_unique<detail::EngineControlPanel>(*this, kPanelTitle)),
      _tracking(false, "Tracking"), _realtimeTracking(true, "Realtime Tracking"), _trackLips(false, "Track Lips"),
      _trackEyebrows(false, "Track Eyebrows"), _trackEyeClosure(false, "Track Eye Closure"),
      _autoRestartTracking(true, "Auto Restart Tracking"), _headPoseFilterLevel(0, 0, 2, "Head-Pose Filter Level"),
      _trackingEffort(1, 0, 1, "Tracking Effort")
{
  adoptOwnParameters({&_tracking, &_realtimeTracking, &_trackLips, &_trackEyebrows, &_trackEyeClosure,
                      &_autoRestartTracking, &_headPoseFilterLevel, &_trackingEffort});
  // The disconnect step inside this call closes the panel, so _panel must already be built. With
  // an engine that is not valid yet, the call ends with just the own settings listed, and the
  // engine has to connect again later.
  connectEngineComponents();
}

// The explicit reset is needed because _panel is declared before the parameters: destruction in
// reverse order would otherwise delete them first and leave the panel's rows referring to dead
// objects.
HeadTrackerEngineV2Controls::~HeadTrackerEngineV2Controls()
{
  // The panel's rows refer to the parameters: it goes first.
  _panel.reset();
}

// The lock has to be recursive: connectEngineComponents takes it, then disconnectEngineComponents
// and closeControlPanels each take it again on the same thread.
ov::thread::Mutex& HeadTrackerEngineV2Controls::mutex()
{
  return _engine.engineMutex();
}

// Each call needs a matching unlock on the same thread; with a recursive lock, one unlock too few
// keeps every other thread out of the engine.
void HeadTrackerEngineV2Controls::lock()
{
  _engine.engineMutex().lock();
}

void HeadTrackerEngineV2Controls::unlock()
{
  _engine.engineMutex().unlock();
}

void HeadTrackerEngineV2Controls::disconnectEngineComponents()
{
  ov::thread::Lock lock(mutex());
  // The panel closes before the list changes, so that no open row still shows a proxy that is
  // about to be dropped.
  closeControlPanels();
  _engine_components_connected = false;
  listOwnParameters({&_tracking, &_realtimeTracking, &_trackLips, &_trackEyebrows, &_trackEyeClosure,
                     &_headPoseFilterLevel, &_trackingEffort, &_autoRestartTracking});
}

void HeadTrackerEngineV2Controls::connectEngineComponents()
{
  ov::thread::Lock lock(mutex());
  // Starting from the disconnected state makes a repeated connect rebuild the list, and leaves the
  // flag false if a check below fails.
  disconnectEngineComponents();
  if (!_engine.isValid())
    return;
  const Components c = _engine.components();
  // One site serves all the checks here, so a failure names this method and the expression text
  // names the component.
  const auto here = OV_ENGINE_ACCESSOR_SITE;
  auto& cyclic = required(c.cyclicAutoInit, "cyclic auto-initialisation processor", here);
  auto& settings = required(c.headTrackerSettings, "head tracker settings", here);
  auto& auto_init = *settings.autoInitSettings();
  auto& predictor = required(c.predictor, "head pose predictor", here);
  auto& factory = required(c.stateFactory, "state factory", here);
  auto& udp = required(c.udp, "UDP output", here);
  // The gain controller and eyebrow checks inside the braces run before listProxies is entered, so
  // a missing component leaves the list with the own settings alone.
  listProxies({
      {"Detect Poor Tracking", &cyclic.useHeadTrigger()},
      {"Poor Tracking Threshold", &cyclic.autoInitTriggerThreshold()},
      {"Use Restart Timeout", &cyclic.useTimeOutTrigger()},
      {"Restart Timeout (secs)", &cyclic.maxSearchPeriodTimeout()},
      {"Automatic Brightness Control", &required(c.gainController, "gain controller", here).enabled},
      {"Perform Latency-Offset Prediction", &predictor.dataPrediction()},
      {"Prediction Offset Period (ms)", &predictor.predictionPeriodOffset()},
      {"Min Range (m)", &auto_init.zRange().lower()},
      {"Max Range (m)", &auto_init.zRange().upper()},
      {"Min Pitch (X) Angle (deg)", &auto_init.pitchRange().lower()},
      {"Max Pitch (X) Angle (deg)", &auto_init.pitchRange().upper()},
      {"Strict Face Detection", &auto_init.strict()},
      {"Motion Face Detection", &auto_init.motionDetection()},
      {"Emit Face Texture Per-Frame", &settings.emitFactOutputDataTextures()},
      {"GPU Acceleration", &factory.gpuAcceleration()},
      {"GPU Affinity", &factory.gpuAffinity()},
      {"Eyebrow Shape DOF", &required(c.eyebrows, "eyebrow processor", here).trackerSettings()->eyebrowShapeConfig},
      {"Log via UDP", &udp.logToUDP()},
      {"Host:", &udp.loggingAddress()},
      {"Port:", &udp.portNumber()},
  });
  // Set only after every component behind connected() has passed its check; the accessors below
  // dereference those pointers without testing them again.
  _engine_components_connected = true;
  // Level and effort may have changed while the engine was not valid, when notifyParameterChanged
  // ignores changes, so their current values are written to the components now.
  applyHeadPoseFilterLevel();
  applyTrackingEffort();
}

bool HeadTrackerEngineV2Controls::engineComponentsConnected() const
{
  // Goes to the hook directly because mutex() is not const.
  ov::thread::Lock lock(_engine.engineMutex());
  return _engine_components_connected;
}

// Finds the setting by address, not by name or value, so a parameter that is not one of the eight
// falls through without effect. The lock stays held through the whole reaction, including any stop
// and restart of the engine.
void HeadTrackerEngineV2Controls::notifyParameterChanged(Property::ParameterBase* parameter)
{
  ov::thread::Lock lock(mutex());
  if (!_engine.isValid())
    return;
  if (parameter == &_tracking)
    _engine.setTracking(_tracking.value());
  else if (parameter == &_realtimeTracking)
    applyRealtimeTracking(_realtimeTracking.value());
  else if (parameter == &_trackLips)
    applyTrackLips(_trackLips.value());
  else if (parameter == &_trackEyebrows)
    applyTrackEyebrows(_trackEyebrows.value());
  else if (parameter == &_trackEyeClosure)
    applyTrackEyeClosure(_trackEyeClosure.value());
  else if (parameter == &_autoRestartTracking)
    _engine.setCyclicAutoInit(_autoRestartTracking.value());
  else if (parameter == &_headPoseFilterLevel)
    applyHeadPoseFilterLevel();
  else if (parameter == &_trackingEffort)
    applyTrackingEffort();
}

// Writes one table row into the two pose filters; both callers already hold the engine's lock.
void HeadTrackerEngineV2Controls::applyHeadPoseFilterLevel()
{
  if (!_headPoseFilterLevel.isActive())
    return;
  const int level = _headPoseFilterLevel.value();
  // Values other than 0 and 1 select the last row, so the index stays within the table. Level 1,
  // for example, gives a median window of 6, an exponent of 3 and a margin of 5 degrees.
  const FilterLevel& row = kFilterLevels[level == 0 ? 0 : (level == 1 ? 1 : 2)];
  const Components c = _engine.components();
  // The filters are tested separately, so an engine with only one of them still gets that one
  // configured.
  if (c.medianFilter != nullptr) {
    c.medianFilter->windowSize().set(row.medianWindow);
    c.medianFilter->weightExponent().set(row.medianExponent);
    c.medianFilter->meanMargin().set(row.medianMarginDeg);
  }
  if (c.lowPassFilter != nullptr) {
    for (int axis = 0; axis < 3; ++axis) {
      c.lowPassFilter->filterLevelPos(axis).set(row.lowPassPosition[axis]);
      c.lowPassFilter->filterLevelRot(axis).set(row.lowPassRotation[axis]);
    }
  }
}

void HeadTrackerEngineV2Controls::applyTrackingEffort()
{
  if (!_trackingEffort.isActive())
    return;
  const Components c = _engine.components();
  if (c.headTrackerSettings == nullptr)
    return;
  // 0 selects the low effort and any other value the full one, which is also the default.
  const TrackingEffort& effort = _trackingEffort.value() == 0 ? kLowEffort : kFullEffort;
  HeadTrackerPack::RdHeadTrackerSettings& rd = *c.headTrackerSettings->rdHeadTrackerSettings();
  rd.maxNumFeatures().set(effort.maxNumFeatures);
  rd.templateSize().set(effort.templateSize);
  rd.searchSizeMm().set(effort.searchSizeMm);
  rd.minFeatureSeparationMm().set(effort.minFeatureSeparationMm);
  rd.maxFeatureSeparationMm().set(effort.maxFeatureSeparationMm);
  rd.adaptiveRansac().set(effort.adaptiveRansac);
  rd.discreteRenderingThreshold().set(effort.discreteRenderingThreshold);
  rd.maxTrackingFeaturesCacheSize().set(effort.maxTrackingFeaturesCacheSize);
  rd.headPoseMinimizerNumFrames().set(effort.headPoseMinimizerNumFrames);
}

// The tracker's two switches are the inverse of the argument: with real time off, blocking on the
// worker thread and deterministic mode both go on.
void HeadTrackerEngineV2Controls::applyRealtimeTracking(bool realtime)
{
  const Components c = _engine.components();
  detail::EngineBase::applyRealtimeTracking(c.pipe, c.camera, realtime);
  if (c.headTrackerSettings != nullptr) {
    c.headTrackerSettings->blockOnWorkerThread().set(!realtime);
    c.headTrackerSettings->rdHeadTrackerSettings()->deterministicMode().set(!realtime);
  }
}

// Must be called with the engine's lock held, as notifyParameterChanged does, so that no other
// thread can use the engine between the stop and the restart.
template <class Change> void HeadTrackerEngineV2Controls::withEngineStopped(Change&& change)
{
  // Remembered before the stop, because afterwards the state no longer tells whether to restart.
  // An engine at or below kIdle gets the change without being started.
  const bool running = _engine.state() > engine_state::kIdle;
  if (running)
    _engine.stop();
  // The components are fetched after the stop, so the change works on the pointers as they are at
  // that moment.
  change(_engine.components());
  if (running)
    _engine.start();
}

// Switches the search for lips, the mouth tracker and the overlay drawing together, skipping parts
// that are null, so that what is drawn matches what is tracked.
void HeadTrackerEngineV2Controls::applyTrackLips(bool on)
{
  withEngineStopped([on](const Components& c) {
    if (c.headTrackerSettings != nullptr)
      c.headTrackerSettings->autoInitSettings()->searchForLips().set(on);
    if (c.mouth != nullptr)
      c.mouth->trackerSettings()->mouthTrackingConfig.set(on ? kTrackAllFrames : kNoTracking);
    if (c.overlay != nullptr)
      c.overlay->showLips().set(on);
  });
}

// The eyebrow counterpart of applyTrackLips, with the same stop and restart; eyebrowShapeConfig is
// left as it is.
void HeadTrackerEngineV2Controls::applyTrackEyebrows(bool on)
{
  withEngineStopped([on](const Components& c) {
    if (c.headTrackerSettings != nullptr)
      c.headTrackerSettings->autoInitSettings()->searchForEyebrows().set(on);
    if (c.eyebrows != nullptr)
      c.eyebrows->trackerSettings()->eyebrowTrackingConfig.set(on ? kTrackAllFrames : kNoTracking);
    if (c.overlay != nullptr)
      c.overlay->showEyebrows().set(on);
  });
}

// Unlike lips and eyebrows, this is applied without stopping the engine.
void HeadTrackerEngineV2Controls::applyTrackEyeClosure(bool on)
{
  const Components c = _engine.components();
  if (c.eyeClosure == nullptr)
    return;
  c.eyeClosure->enabled().set(on);
  c.eyeClosure->active().set(on);
}

void HeadTrackerEngineV2Controls::showControlPanel(QWidget* parent, int flags)
{
  ov::thread::Lock lock(mutex());
  _panel->show(parent, flags);
}

void HeadTrackerEngineV2Controls::closeControlPanels()
{
  ov::thread::Lock lock(mutex());
  _panel->close();
}

QWidget* HeadTrackerEngineV2Controls::controlPanel() const
{
  return _panel->widget();
}

// ---- The own settings.

template <class Parameter> Parameter& HeadTrackerEngineV2Controls::own(Parameter& parameter)
{
  // Held only until the return, so it waits for an engine operation on another thread but does not
  // cover what the caller then does with the reference.
  ov::thread::Lock lock(mutex());
  return parameter;
}

Property::ParamBool& HeadTrackerEngineV2Controls::tracking() { return own(_tracking); }
Property::ParamBool& HeadTrackerEngineV2Controls::realtimeTracking() { return own(_realtimeTracking); }
Property::ParamBool& HeadTrackerEngineV2Controls::autoRestartTracking() { return own(_autoRestartTracking); }
Property::ParamBool& HeadTrackerEngineV2Controls::trackLips() { return own(_trackLips); }
Property::ParamBool& HeadTrackerEngineV2Controls::trackEyebrows() { return own(_trackEyebrows); }
Property::ParamBool& HeadTrackerEngineV2Controls::trackEyeClosure() { return own(_trackEyeClosure); }
Property::ParamInt& HeadTrackerEngineV2Controls::trackingEffort() { return own(_trackingEffort); }
Property::ParamInt& HeadTrackerEngineV2Controls::headPoseFilterLevel() { return own(_headPoseFilterLevel); }

// ---- The components' settings. Each checks at its own site, so that a failure names the
// accessor.

template <class Get>
decltype(auto) HeadTrackerEngineV2Controls::connected(const AccessorSite& site, Get&& get)
{
  ov::thread::Lock lock(mutex());
  // Comes before get, so that no component pointer is followed while disconnected.
  requireComponentsConnected(_engine_components_connected, site);
  return get(_engine.components());
}

Property::ParamBool& HeadTrackerEngineV2Controls::logToUDP()
{
  // The lambda spells out its reference return type; a deduced one would drop the reference and
  // return a parameter by value. The other accessors do the same.
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamBool& { return c.udp->logToUDP(); });
}

Property::ParamString& HeadTrackerEngineV2Controls::loggingUDPAddress()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamString& { return c.udp->loggingAddress(); });
}

Property::ParamInt& HeadTrackerEngineV2Controls::loggingUDPPort()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamInt& { return c.udp->portNumber(); });
}

Property::ParamFloat& HeadTrackerEngineV2Controls::restartTrackingThreshold()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamFloat& { return c.cyclicAutoInit->autoInitTriggerThreshold(); });
}

// The same parameter that the tree lists as "Restart Timeout (secs)", so the value is in seconds.
Property::ParamFloat& HeadTrackerEngineV2Controls::restartTrackingTimeout()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamFloat& { return c.cyclicAutoInit->maxSearchPeriodTimeout(); });
}

Property::ParamBool& HeadTrackerEngineV2Controls::useHeadPosePrediction()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamBool& { return c.predictor->dataPrediction(); });
}

Property::ParamInt& HeadTrackerEngineV2Controls::headPosePredictionPeriodOffset()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamInt& {
    // Taken inside the engine's lock: code that needs both must take the engine's first, or two
    // threads could each wait for the other.
    ov::thread::Lock predictor_lock(c.predictor->mutex());
    return c.predictor->predictionPeriodOffset();
  });
}

Property::ParamFloat& HeadTrackerEngineV2Controls::trackingRangeMin()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamFloat& { return c.headTrackerSettings->autoInitSettings()->zRange().lower(); });
}

Property::ParamFloat& HeadTrackerEngineV2Controls::trackingRangeMax()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamFloat& { return c.headTrackerSettings->autoInitSettings()->zRange().upper(); });
}

Property::ParamFloat& HeadTrackerEngineV2Controls::headPosePitchMin()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamFloat& { return c.headTrackerSettings->autoInitSettings()->pitchRange().lower(); });
}

Property::ParamFloat& HeadTrackerEngineV2Controls::headPosePitchMax()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamFloat& { return c.headTrackerSettings->autoInitSettings()->pitchRange().upper(); });
}

Property::ParamBool& HeadTrackerEngineV2Controls::detectPoorTracking()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamBool& { return c.cyclicAutoInit->useHeadTrigger(); });
}

Property::ParamBool& HeadTrackerEngineV2Controls::useTrackingTimeout()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamBool& { return c.cyclicAutoInit->useTimeOutTrigger(); });
}

Property::ParamBool& HeadTrackerEngineV2Controls::emitFaceTextureOutputDataPerFrame()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamBool& { return c.headTrackerSettings->emitFactOutputDataTextures(); });
}

Property::ParamBool& HeadTrackerEngineV2Controls::motionFaceDetection()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamBool& { return c.headTrackerSettings->autoInitSettings()->motionDetection(); });
}

Property::ParamBool& HeadTrackerEngineV2Controls::strictFaceDetection()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamBool& { return c.headTrackerSettings->autoInitSettings()->strict(); });
}

Property::ParamBool& HeadTrackerEngineV2Controls::GPUAcceleration()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamBool& { return c.stateFactory->gpuAcceleration(); });
}

Property::ParamEnum& HeadTrackerEngineV2Controls::GPUAffinity()
{
  return connected(OV_ENGINE_ACCESSOR_SITE, [](const Components& c) -> Property::ParamEnum& { return c.stateFactory->gpuAffinity(); });
}

Property::ParamBool& HeadTrackerEngineV2Controls::automaticBrightnessControl()
{
  ov::thread::Lock lock(mutex());
  // The components struct is a temporary, but the reference points into the gain controller itself
  // and so outlives this statement.
  return required(_engine.components().gainController, "gain controller", OV_ENGINE_ACCESSOR_SITE).enabled;
}

Property::ParamEnum& HeadTrackerEngineV2Controls::eyebrowShapeDOF()
{
  ov::thread::Lock lock(mutex());
  // Checks the processor itself instead of the connected flag, so this works before the proxies
  // are listed, provided the engine has built the processor.
  return required(_engine.components().eyebrows, "eyebrow processor", OV_ENGINE_ACCESSOR_SITE)
      .trackerSettings()
      ->eyebrowShapeConfig;
}

} // namespace ov::engine
