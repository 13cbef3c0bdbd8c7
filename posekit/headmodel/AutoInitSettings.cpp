/*
 * Builds one group of search parameters and keeps two pairs of them consistent. The constructor
 * gives each parameter its default and limits, puts the group under one lock and registers the
 * parameters. After that, a change notification corrects the partner of a coupled value and then
 * raises the atomic flag that tells the search to take the settings again. The corrections rely on
 * both members of a pair having the same limits, so a value copied from one always fits the other.
 */
#include "posekit/headmodel/AutoInitSettings.h"

#include "posekit/foundation/Lock.h"

namespace HeadTrackerPack {

// The body runs no coupling check, so the defaults must satisfy both couplings themselves: 1.0 s
// against 2.0 s, and 2 frames against 10.
AutoInitSettings::AutoInitSettings()
    : _searchLevel(1, {{"LEVEL_0", 0}, {"LEVEL_1", 1}}, "Search level"),
      _irCoefficients(QString(), "IR coefficients"),
      _visCoefficients(QString(), "VIS coefficients"), _searchForLips(false, "Search for lips"),
      _searchForEyebrows(false, "Search for eyebrows"), _detectGlasses(false, "Detect glasses"),
      _zRange(0.8f, {0.4f, 1.5f}, {0.01f, 10.0f}, "Default Z (m)", "Min Z (m)", "Max Z (m)"),
      _pitchRange(0.0f, {-30.0f, 30.0f}, {-90.0f, 90.0f}, "Pitch (deg)", "Min Pitch (deg)",
                  "Max Pitch (deg)"),
      _yawRange(0.0f, {-30.0f, 30.0f}, {-90.0f, 90.0f}, "Yaw (deg)", "Min Yaw (deg)",
                "Max Yaw (deg)"),
      _rollRange(0.0f, {-30.0f, 30.0f}, {-180.0f, 180.0f}, "Roll (deg)", "Min Roll (deg)",
                 "Max Roll (deg)"),
      _infraredLight(false, "Infrared light"),
      _minFilterFrames(2, 1, 30, "Minimum frames of filtering before result"),
      _maxFilterFrames(10, 1, 30, "Maximum frames of filtering per result"),
      _motionDetection(true, "Motion detection"), _strict(false, "Strict"),
      _minPeriodTargetPose(1.0f, 0.0f, 2.0f,
                           "Minimum period of detection to accept target pose (seconds)"),
      _minPeriodNonTargetPose(2.0f, 0.0f, 2.0f,
                              "Minimum period of detection to accept non-target pose (seconds)"),
      _targetPitch(0.0f, -90.0f, 90.0f, "Target pitch (deg)"),
      _targetYaw(0.0f, -90.0f, 90.0f, "Target yaw (deg)"),
      _targetRoll(0.0f, -180.0f, 180.0f, "Target roll (deg)"),
      _pitchTolerance(30.0f, 0.0f, 90.0f, "Pitch tolerance (deg)"),
      _yawTolerance(10.0f, 0.0f, 90.0f, "Yaw tolerance (deg)")
{
  // The couplings read one period while the other's change holds its lock:
  // with one lock for the whole group no two threads can take them in
  // opposite orders.
  shareLockWithParameters();
  for (Property::ParameterBase* parameter : std::initializer_list<Property::ParameterBase*>{
           &_searchLevel, &_irCoefficients, &_visCoefficients, &_searchForLips,
           &_searchForEyebrows, &_detectGlasses, &_zRange, &_pitchRange, &_yawRange,
           &_rollRange, &_infraredLight, &_minFilterFrames, &_maxFilterFrames,
           &_motionDetection, &_strict, &_minPeriodTargetPose, &_minPeriodNonTargetPose,
           &_targetPitch, &_targetYaw, &_targetRoll, &_pitchTolerance, &_yawTolerance})
    addParameter(parameter, true);
}

AutoInitSettings::~AutoInitSettings() = default;

void AutoInitSettings::notifyParameterChanged(Property::ParameterBase* /*parameter*/)
{
  // The changing thread already holds this mutex, so taking it again works only because it is
  // recursive.
  ov::thread::Lock lock(&_mutex);
  // Corrections are this group's own changes, made without notify.
  const float targetPeriod = _minPeriodTargetPose.value();
  // With a target period of 1.5, a non-target period set to 1.0 goes back up to 1.5.
  if (targetPeriod >= _minPeriodNonTargetPose.value())
    _minPeriodNonTargetPose.set(targetPeriod, false, false);
  const int maxFrames = _maxFilterFrames.value();
  // Lowering the maximum to 5 while the minimum is 8 brings the minimum to 5; raising the minimum
  // above the maximum is cut back likewise.
  if (maxFrames < _minFilterFrames.value())
    _minFilterFrames.set(maxFrames, false, false);
  // Stored after the corrections, so whoever sees the flag finds the pairs already consistent.
  _settingsChanged.store(true);
}

} // namespace HeadTrackerPack
