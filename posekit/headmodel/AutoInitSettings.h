#pragma once
// HeadTrackerPack::AutoInitSettings: the face search settings of
// auto-initialisation, one parameter group (saved and shown as one): search
// level, coefficient sets, feature searches, the depth and angle ranges the
// search looks in, result filtering and the target pose. Each accessor
// returns the parameter itself.
//
// Couplings, kept after every change from outside: the non-target period is
// never below the target period (a target period at or above it raises it),
// and the minimum frames of filtering never exceed the maximum (a maximum
// below it lowers it). `settingsChanged` is set at construction and after
// every change; the face search clears it once it has applied the settings.
//
// Of each float range the face search uses the two ends; the middle values
// ("Default Z (m)", "Pitch (deg)", ...) are stored and shown only.
//
// Threading: the group's lock is its own recursive mutex, shared with its
// parameters (and the members of its ranges) as their own lock, so the whole
// group has one lock; `notifyParameterChanged` runs with it held on the
// changing thread. `settingsChanged` is atomic. Not copyable;
// shared by handle.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamFloatRange.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamQString.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"

#include <atomic>

namespace HeadTrackerPack {

class AutoInitSettings : public Property::ParameterParent
{
public:
  /// Every parameter with its default, registered in the order of the
  /// accessors; `settingsChanged` true.
  AutoInitSettings();
  ~AutoInitSettings() override;

  /// "Search level": "LEVEL_0" 0, "LEVEL_1" 1; 1.
  Property::ParamEnum& searchLevel() { return _searchLevel; }
  /// "IR coefficients", "VIS coefficients": the coefficient sets; empty.
  Property::ParamQString& irCoefficients() { return _irCoefficients; }
  Property::ParamQString& visCoefficients() { return _visCoefficients; }
  /// "Search for lips", "Search for eyebrows", "Detect glasses": false.
  Property::ParamBool& searchForLips() { return _searchForLips; }
  Property::ParamBool& searchForEyebrows() { return _searchForEyebrows; }
  Property::ParamBool& detectGlasses() { return _detectGlasses; }
  /// "Default Z (m)" between "Min Z (m)" and "Max Z (m)": 0.8 in 0.4 to 1.5,
  /// within 0.01 to 10.
  Property::ParamFloatRange& zRange() { return _zRange; }
  /// "Pitch (deg)", "Yaw (deg)": 0 in -30 to 30, within -90 to 90.
  Property::ParamFloatRange& pitchRange() { return _pitchRange; }
  Property::ParamFloatRange& yawRange() { return _yawRange; }
  /// "Roll (deg)": 0 in -30 to 30, within -180 to 180.
  Property::ParamFloatRange& rollRange() { return _rollRange; }
  /// "Infrared light": false.
  Property::ParamBool& infraredLight() { return _infraredLight; }
  /// "Minimum frames of filtering before result": 2 in 1 to 30.
  Property::ParamInt& minFilterFrames() { return _minFilterFrames; }
  /// "Maximum frames of filtering per result": 10 in 1 to 30.
  Property::ParamInt& maxFilterFrames() { return _maxFilterFrames; }
  /// "Motion detection": true; "Strict": false.
  Property::ParamBool& motionDetection() { return _motionDetection; }
  Property::ParamBool& strict() { return _strict; }
  /// "Minimum period of detection to accept target pose (seconds)": 1 in 0
  /// to 2.
  Property::ParamFloat& minPeriodTargetPose() { return _minPeriodTargetPose; }
  /// "Minimum period of detection to accept non-target pose (seconds)": 2 in
  /// 0 to 2.
  Property::ParamFloat& minPeriodNonTargetPose() { return _minPeriodNonTargetPose; }
  /// "Target pitch (deg)", "Target yaw (deg)": 0 in -90 to 90; "Target roll
  /// (deg)": 0 in -180 to 180.
  Property::ParamFloat& targetPitch() { return _targetPitch; }
  Property::ParamFloat& targetYaw() { return _targetYaw; }
  Property::ParamFloat& targetRoll() { return _targetRoll; }
  /// "Pitch tolerance (deg)": 30 in 0 to 90; "Yaw tolerance (deg)": 10 in 0
  /// to 90.
  Property::ParamFloat& pitchTolerance() { return _pitchTolerance; }
  Property::ParamFloat& yawTolerance() { return _yawTolerance; }

  bool settingsChanged() const { return _settingsChanged.load(); }
  void setSettingsChanged(bool changed) { _settingsChanged.store(changed); }

  /// Keeps the couplings, then sets `settingsChanged`.
  void notifyParameterChanged(Property::ParameterBase* parameter) override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

private:
  // Before the parameters: destroyed after them.
  ov::thread::Mutex _mutex;
  std::atomic<bool> _settingsChanged{true};
  Property::ParamEnum _searchLevel;
  Property::ParamQString _irCoefficients;
  Property::ParamQString _visCoefficients;
  Property::ParamBool _searchForLips;
  Property::ParamBool _searchForEyebrows;
  Property::ParamBool _detectGlasses;
  Property::ParamFloatRange _zRange;
  Property::ParamFloatRange _pitchRange;
  Property::ParamFloatRange _yawRange;
  Property::ParamFloatRange _rollRange;
  Property::ParamBool _infraredLight;
  Property::ParamInt _minFilterFrames;
  Property::ParamInt _maxFilterFrames;
  Property::ParamBool _motionDetection;
  Property::ParamBool _strict;
  Property::ParamFloat _minPeriodTargetPose;
  Property::ParamFloat _minPeriodNonTargetPose;
  Property::ParamFloat _targetPitch;
  Property::ParamFloat _targetYaw;
  Property::ParamFloat _targetRoll;
  Property::ParamFloat _pitchTolerance;
  Property::ParamFloat _yawTolerance;
};

} // namespace HeadTrackerPack
