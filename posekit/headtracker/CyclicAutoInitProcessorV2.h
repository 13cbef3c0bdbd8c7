#pragma once
// HeadTrackerPack::CyclicAutoInitProcessorV2: an end-point processor of the head tracking
// pipe that asks for a fresh auto-initialisation (autoInitTriggeredSignal, once per
// request) when the tracker has searched longer than "Max Search Period Timeout", or
// when, while it tracks, the eye-confidence or the head-pose trigger judges tracking
// poor. It reads each frame's head tracker state: AUTO_INIT frames mark the frame and
// reset the triggers, SEARCH frames run the time-out after a grace of minTrackingFrames
// frames, TRACK frames feed and test the triggers in use once the search period has
// passed since the last AUTO_INIT frame.
//
// Parameters of its group, in order: "AutoInit Trigger Threshold" (float, 0.2, 0.1 to 0.5),
// "Use Eyelid Trigger" (false), "Use Head Trigger" (true), "Use Time Out Trigger" (true),
// "Max Search Period Timeout" (float seconds, 2, 0 to 10).
//
// A trigger whose configuration or model does not load is left out with the warning
// "WARNING: " and the error's text; its "Use" parameter becomes false and read-only.
//
// Threading: one lock, the processor's recursive mutex, which is the end point's lock,
// the group's and its parameters' own: processData on the end-point thread, parameter
// changes, the Active slot, reset and the accessors from any thread all take it first.
// The signal is sent on the end-point thread with the lock held.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/videopipe/EndPointProcessor.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace ov::eod {
class HeadOutputDataV2;
}

namespace HeadTrackerPack {

class AutoInitTriggerV2;
class RdHeadTrackerSettings;

/// Where the triggers' configurations and the head pose model come from.
struct AutoInitTriggerFiles
{
  /// The embedded ones.
  static AutoInitTriggerFiles embedded();

  std::string eyeConfiguration;
  std::string headConfiguration;
  std::string headModel;
};

class CyclicAutoInitProcessorV2 : public VideoPipePack::EndPointProcessor,
                                  public Property::ParameterParent
{
public:
  /// The period taken when the camera's is not a finite positive number (1/30 s).
  static constexpr float kFallbackCameraPeriod = 1.0f / 30.0f;

  /// Named "Cyclic Autoinit Processor V2", a window of 1. camera_period is the camera's
  /// seconds per frame: one that is not a finite positive number (a camera whose rate is
  /// not known yet) becomes 1/30 s with the warning "WARNING: camera period unknown,
  /// taking 30 Hz". Without tracker settings a default set is held.
  CyclicAutoInitProcessorV2(float camera_period, std::shared_ptr<RdHeadTrackerSettings> tracker_settings,
                            const AutoInitTriggerFiles& files = AutoInitTriggerFiles::embedded());
  ~CyclicAutoInitProcessorV2() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  void reset() override;
  void processData(Position current, Position oldest) override;
  void notifyParameterChanged(Property::ParameterBase* parameter) override;

  ov::pattern::signalslot::Signal<void()>& autoInitTriggeredSignal();
  Property::ParamFloat& autoInitTriggerThreshold();
  Property::ParamBool& useEyelidTrigger();
  Property::ParamBool& useHeadTrigger();
  Property::ParamBool& useTimeOutTrigger();
  Property::ParamFloat& maxSearchPeriodTimeout();

  /// The time-out step for state S at frame F: true when the request is due.
  bool headTrackingTimeOut(std::int32_t state, std::int64_t frame_number);
  /// The trigger step: feeds and tests the triggers in use; true on a report.
  bool evaluateTriggers(Position current, const std::shared_ptr<ov::eod::HeadOutputDataV2>& head);

  // For inspection under the lock.
  float cameraPeriod() const noexcept { return _camera_period; }
  int maxSearchFrames() const noexcept { return _max_search_frames; }
  std::int64_t searchCounter() const noexcept { return _search_counter; }
  const std::shared_ptr<AutoInitTriggerV2>& trigger(int index) const { return _triggers.at(static_cast<std::size_t>(index)); }

private:
  void onActiveChanged(bool active);
  void resetTriggers();
  std::int64_t searchCounterResetValue() const;
  void computeMaxSearchFrames();
  void updateThresholdActivity();
  template <class Make>
  void createTrigger(std::size_t index, Make make, Property::ParamBool& use);

  ov::thread::Mutex _mutex;
  Property::ParamFloat _triggerThreshold;
  Property::ParamBool _useEyelidTrigger;
  Property::ParamBool _useHeadTrigger;
  Property::ParamBool _useTimeOutTrigger;
  Property::ParamFloat _maxSearchPeriodTimeout;
  std::array<std::shared_ptr<AutoInitTriggerV2>, 2> _triggers;
  std::array<bool, 2> _active_triggers{};
  ov::pattern::signalslot::Signal<void()> _autoInitTriggeredSignal;
  ov::pattern::signalslot::Slot<void(bool)> _activeChangedSlot;
  float _camera_period;
  // The largest int before the first AUTO_INIT frame, so that no TRACK frame lies far
  // enough after it (the difference is taken in 64 bits).
  std::int32_t _last_autoinit_frame = std::numeric_limits<std::int32_t>::max();
  std::int64_t _search_counter = 0;
  float _cached_trigger_threshold = 0.2f;
  int _max_search_frames = 0;
  std::shared_ptr<RdHeadTrackerSettings> _tracker_settings;
};

} // namespace HeadTrackerPack
