/*
 * Watches the head tracker's state frame by frame and sends a signal when the head should be
 * initialised again. processData first checks whether a pose search has run too long; then, while
 * tracking, it passes head pose and eye closure to the triggers that are switched on. An
 * initialisation frame sets the search counter and the triggers back, and notifyParameterChanged
 * keeps the cached switches and frame limit in step with the parameters. Methods that hold _mutex
 * call others that take it again, so it must let its holder lock it repeatedly.
 */
#include "posekit/headtracker/CyclicAutoInitProcessorV2.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Logging.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/EyeConfTriggerV2.h"
#include "posekit/headtracker/HeadPoseTriggerV2.h"
#include "posekit/headtracker/TriggerResources.h"
#include "posekit/numerics/RoundHalfEven.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/OutputDataUtils.h"
#include "posekit/videopipe/VideoData.h"

#include <cmath>

namespace HeadTrackerPack {

namespace {

constexpr std::int32_t kAutoInit = ov::eod::HeadTrackerStateOutputData::INITIALISATION;
constexpr std::int32_t kSearch = ov::eod::HeadTrackerStateOutputData::SEARCH;
constexpr std::int32_t kTrack = ov::eod::HeadTrackerStateOutputData::TRACKING;

void log(const std::string& text, int line)
{
  Debug::logMessage(text, Debug::CodeLocation(line, "headtracker", "CyclicAutoInitProcessorV2"));
}

} // namespace

AutoInitTriggerFiles AutoInitTriggerFiles::embedded()
{
  return {eyeConfTriggerConfigurationPath(), headPoseTriggerConfigurationPath(),
          HeadPoseTriggerV2::defaultModelPath()};
}

CyclicAutoInitProcessorV2::CyclicAutoInitProcessorV2(float camera_period,
                                                     std::shared_ptr<RdHeadTrackerSettings> tracker_settings,
                                                     const AutoInitTriggerFiles& files)
    : EndPointProcessor(1, "Cyclic Autoinit Processor V2"),
      _triggerThreshold(0.2f, 0.1f, 0.5f, "AutoInit Trigger Threshold"),
      _useEyelidTrigger(false, "Use Eyelid Trigger"), _useHeadTrigger(true, "Use Head Trigger"),
      _useTimeOutTrigger(true, "Use Time Out Trigger"),
      _maxSearchPeriodTimeout(2.0f, 0.0f, 10.0f, "Max Search Period Timeout"),
      _activeChangedSlot(this, &CyclicAutoInitProcessorV2::onActiveChanged),
      _camera_period(camera_period), _tracker_settings(std::move(tracker_settings))
{
  // A camera that does not know its rate yet reports none: counting at 30 Hz keeps the
  // pipe running instead of failing its construction.
  if (!(std::isfinite(_camera_period) && _camera_period > 0.0f)) {
    log("WARNING: camera period unknown, taking 30 Hz", __LINE__);
    _camera_period = kFallbackCameraPeriod;
  }
  // Divides by _camera_period, so it has to come after the fallback above.
  computeMaxSearchFrames();
  active().valueChangedSignal().connect(_activeChangedSlot,
                                        ov::pattern::signalslot::policy::DirectConnection());
  // Before the parameters are added: one lock for the group, its parameters and frames.
  shareLockWithParameters();
  for (Property::ParameterBase* parameter : std::initializer_list<Property::ParameterBase*>{
           &_triggerThreshold, &_useEyelidTrigger, &_useHeadTrigger, &_useTimeOutTrigger,
           &_maxSearchPeriodTimeout})
    addParameter(parameter, true);
  createTrigger(
      0, [&] { return std::make_shared<EyeTrackerPack::EyeConfTriggerV2>(files.eyeConfiguration); },
      _useEyelidTrigger);
  createTrigger(
      1, [&] { return std::make_shared<HeadPoseTriggerV2>(files.headConfiguration, files.headModel); },
      _useHeadTrigger);
  // Read only after both createTrigger calls, since a trigger that cannot be loaded switches its
  // parameter off.
  _active_triggers = {_useEyelidTrigger.value(), _useHeadTrigger.value()};
  if (!_tracker_settings)
    _tracker_settings = std::make_shared<RdHeadTrackerSettings>();
  // The reset value comes from the tracker settings, so these must exist by now, if need be as the
  // defaults created above.
  _search_counter = searchCounterResetValue();
}

CyclicAutoInitProcessorV2::~CyclicAutoInitProcessorV2() = default;

template <class Make>
void CyclicAutoInitProcessorV2::createTrigger(std::size_t index, Make make, Property::ParamBool& use)
{
  // A trigger whose files cannot be loaded leaves its slot null and its switch off and read-only,
  // so it cannot be turned on later; the processor carries on with the rest. Exceptions of other
  // types pass through to the constructor's caller.
  try {
    _triggers[index] = make();
  } catch (const Debug::Error<IO::AbstractSaveable>& e) {
    log("WARNING: " + e.messageText(), __LINE__);
    use.set(false, false, false);
    use.setReadOnly(true);
  }
}

std::int64_t CyclicAutoInitProcessorV2::searchCounterResetValue() const
{
  // The start of a countdown that ends at -1: a minimum of 5 tracking frames gives -6, which five
  // search frames raise to -1. The cast comes before the + 1 so that the sum cannot overflow an
  // int.
  return -(static_cast<std::int64_t>(_tracker_settings->minTrackingFrames().value()) + 1);
}

void CyclicAutoInitProcessorV2::computeMaxSearchFrames()
{
  // The timeout in seconds becomes a frame count: 2 s at a period of 0.04 s gives 50.
  const float frames = _maxSearchPeriodTimeout.value() / _camera_period;
  _max_search_frames = static_cast<int>(ov::math::roundHalfEven(frames));
}

void CyclicAutoInitProcessorV2::resetTriggers()
{
  // A slot is null when its trigger could not be loaded.
  for (const std::shared_ptr<AutoInitTriggerV2>& trigger : _triggers)
    if (trigger)
      trigger->reset();
}

void CyclicAutoInitProcessorV2::reset()
{
  // _last_autoinit_frame is left as it is, so the waiting time after the last initialisation is
  // not restarted.
  ov::thread::Lock lock(&_mutex);
  resetTriggers();
  _search_counter = searchCounterResetValue();
}

void CyclicAutoInitProcessorV2::processData(Position current, Position /*oldest*/)
{
  ov::thread::Lock lock(&_mutex);
  const float threshold = _triggerThreshold.value();
  // notifyParameterChanged does not handle the threshold, so a change is noticed here on the next
  // frame. Measurements gathered under the old value are dropped before any new one is added.
  if (threshold != _cached_trigger_threshold) {
    resetTriggers();
    _cached_trigger_threshold = threshold;
  }
  const std::shared_ptr<ov::eod::EngineOutputData> eod = (*current)->engineOutputData();
  if (!eod)
    return;
  const std::shared_ptr<ov::eod::EngineStateOutputData> engine_state = eod->engineStateOutputData();
  if (!engine_state)
    return;
  const std::shared_ptr<ov::eod::HeadTrackerStateOutputData> tracker_state =
      engine_state->headtrackerStateOutputData();
  if (!tracker_state)
    return;
  const std::int32_t state = tracker_state->state();
  // States below initialisation leave the counter and the triggers untouched.
  if (state < kAutoInit)
    return;
  const std::int64_t frame = eod->frameNumber();
  // Initialisation ends any running search countdown and marks the frame from which the triggers'
  // waiting time is counted.
  if (state == kAutoInit) {
    _last_autoinit_frame = static_cast<std::int32_t>(eod->frameNumber());
    _search_counter = searchCounterResetValue();
    resetTriggers();
    return;
  }
  // Checked before the triggers and followed by a return, so one frame sends the signal at most
  // once.
  if (_useTimeOutTrigger.value() && headTrackingTimeOut(state, frame)) {
    // A slot called directly from here runs with _mutex held and must not wait for another thread
    // that needs it.
    _autoInitTriggeredSignal.send();
    return;
  }
  if (!_useEyelidTrigger.value() && !_useHeadTrigger.value())
    return;
  // The search limit doubles as a waiting time after initialisation. With a limit of 60 and
  // initialisation at frame 100, frame 161 is the first to be evaluated, because the comparison is
  // strict.
  if (state == kTrack && frame - static_cast<std::int64_t>(_last_autoinit_frame) > _max_search_frames) {
    const std::shared_ptr<ov::eod::HeadOutputDataV2> hod = eod->headOutputData();
    DEBUG_CONDITION(hod);
    if (evaluateTriggers(current, hod))
      _autoInitTriggeredSignal.send();
  }
}

// _search_counter has two meanings: below zero it counts search frames up to -1, and from zero on
// it holds the frame number at which the timed search began.
bool CyclicAutoInitProcessorV2::headTrackingTimeOut(std::int32_t state, std::int64_t frame_number)
{
  ov::thread::Lock lock(&_mutex);
  // A frame in another state breaks the search off, so only an unbroken run of search frames can
  // time out.
  if (state != kSearch) {
    _search_counter = searchCounterResetValue();
    return false;
  }
  if (_search_counter < -1) {
    ++_search_counter;
    return false;
  }
  if (_search_counter == -1) {
    // The countdown is over; the time-out is measured from this frame.
    _search_counter = frame_number;
    return false;
  }
  // Compares frame numbers rather than calls, so gaps in the numbering count as well. A search
  // timed from frame 200 with a limit of 60 fires at frame 261.
  if (frame_number - _search_counter > _max_search_frames) {
    // If the search goes on after the signal, the countdown and the full limit must pass again
    // before the next one.
    _search_counter = searchCounterResetValue();
    log("TRIGGERING AUTOINIT: timeout", __LINE__);
    OV_LOG(3, ov::string::String("Auto-initialisation refused the started head: time-out trigger; the pose search "
                                 "did not succeed within %1 frames (%2 s)")
                  .arg(ov::string::String::number(_max_search_frames),
                       ov::string::String::number(static_cast<double>(_maxSearchPeriodTimeout.value()))));
    return true;
  }
  return false;
}

bool CyclicAutoInitProcessorV2::evaluateTriggers(Position current,
                                                 const std::shared_ptr<ov::eod::HeadOutputDataV2>& head)
{
  ov::thread::Lock lock(&_mutex);
  if (!head)
    return false;
  const std::vector<double> rot = head->rotationEuler();
  const std::vector<double> pos = head->pos();
  const AutoInitTriggerV2::Angles r{rot[0], rot[1], rot[2]};
  const AutoInitTriggerV2::Position p{pos[0], pos[1], pos[2]};
  // Without eye closure data the triggers still get their measurement, with closure and confidence
  // both zero.
  AutoInitTriggerV2::Pair closures{0.0, 0.0};
  AutoInitTriggerV2::Pair confidences{0.0, 0.0};
  const std::shared_ptr<ov::eod::EngineOutputData> eod = (*current)->engineOutputData();
  if (eod && ov::eod::utils::hasEyeClosureOutputData(*eod)) {
    const auto closure = ov::eod::utils::eyeClosureOutputData(*eod);
    for (const int eye : {ov::eod::RIGHT_EYE, ov::eod::LEFT_EYE}) {
      // The eye identifiers serve directly as indices, so both must be valid positions in the
      // pair.
      closures[static_cast<std::size_t>(eye)] = closure->eyeClosure(eye);
      confidences[static_cast<std::size_t>(eye)] = closure->closureConfidence(eye);
    }
  }
  for (std::size_t i = 0; i < _triggers.size(); ++i) {
    if (!_triggers[i] || !_active_triggers[i])
      continue;
    // The current frame is added before the question is asked, so it takes part in the decision.
    _triggers[i]->addMeasurement(r, p, closures, confidences, _triggerThreshold.value());
    double smoothed = 0.0, decision = 0.0;
    if (_triggers[i]->isTriggered(smoothed, decision)) {
      log("TRIGGERING AUTOINIT: poor head tracking", __LINE__);
      OV_LOG(3, ov::string::String("Auto-initialisation refused the started head: %1 trigger; smoothed decision "
                                   "%2 (this frame %3) fell below the threshold %4")
                    .arg(ov::string::String(_triggers[i]->triggerName()), ov::string::String::number(smoothed),
                         ov::string::String::number(decision))
                    .arg(ov::string::String::number(static_cast<double>(_triggerThreshold.value()))));
      // Clears every trigger, not just the one that fired, so the measurements behind this signal
      // cannot cause another. The early return also means that a later trigger gets no measurement
      // for this frame.
      resetTriggers();
      return true;
    }
  }
  return false;
}

void CyclicAutoInitProcessorV2::updateThresholdActivity()
{
  // The threshold is shared by the eyelid and head triggers, so it stays active while either is
  // on.
  _triggerThreshold.setActive(_useHeadTrigger.value() || _useEyelidTrigger.value());
}

void CyclicAutoInitProcessorV2::notifyParameterChanged(Property::ParameterBase* parameter)
{
  ov::thread::Lock lock(&_mutex);
  if (parameter == &_useEyelidTrigger) {
    _active_triggers[0] = _useEyelidTrigger.value();
    updateThresholdActivity();
    // A trigger gets no measurements while it is off; the reset keeps those from before the gap
    // from being mixed with new ones.
    resetTriggers();
  } else if (parameter == &_useHeadTrigger) {
    _active_triggers[1] = _useHeadTrigger.value();
    updateThresholdActivity();
    resetTriggers();
  } else if (parameter == &_useTimeOutTrigger) {
    _maxSearchPeriodTimeout.setActive(_useTimeOutTrigger.value());
    // The counter stands still while the time-out is off. A start frame kept from before could
    // exceed the limit at once when it is switched on again.
    _search_counter = searchCounterResetValue();
  } else if (parameter == &_maxSearchPeriodTimeout) {
    // A search already being timed is held to the new limit from its next frame on.
    computeMaxSearchFrames();
  }
}

void CyclicAutoInitProcessorV2::onActiveChanged(bool active)
{
  ov::thread::Lock lock(&_mutex);
  // The same parameters as the constructor adds to the group; a new one belongs in both lists.
  for (Property::ParameterBase* parameter : std::initializer_list<Property::ParameterBase*>{
           &_triggerThreshold, &_useEyelidTrigger, &_useHeadTrigger, &_useTimeOutTrigger,
           &_maxSearchPeriodTimeout})
    parameter->setActive(active);
}

ov::pattern::signalslot::Signal<void()>& CyclicAutoInitProcessorV2::autoInitTriggeredSignal()
{
  ov::thread::Lock lock(&_mutex);
  return _autoInitTriggeredSignal;
}

Property::ParamFloat& CyclicAutoInitProcessorV2::autoInitTriggerThreshold()
{
  ov::thread::Lock lock(&_mutex);
  return _triggerThreshold;
}

Property::ParamBool& CyclicAutoInitProcessorV2::useEyelidTrigger()
{
  ov::thread::Lock lock(&_mutex);
  return _useEyelidTrigger;
}

Property::ParamBool& CyclicAutoInitProcessorV2::useHeadTrigger()
{
  ov::thread::Lock lock(&_mutex);
  return _useHeadTrigger;
}

Property::ParamBool& CyclicAutoInitProcessorV2::useTimeOutTrigger()
{
  ov::thread::Lock lock(&_mutex);
  return _useTimeOutTrigger;
}

Property::ParamFloat& CyclicAutoInitProcessorV2::maxSearchPeriodTimeout()
{
  ov::thread::Lock lock(&_mutex);
  return _maxSearchPeriodTimeout;
}

} // namespace HeadTrackerPack
