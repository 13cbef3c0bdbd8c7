#pragma once
// ov::engine::FaceSearcherProxySettings: every setting of the face search
// engine's search as one parameter group: the search level, the optional
// hints and constraints on the face's roll, pitch, yaw, depth and width, the
// number of faces, sunglasses and infrared light, the result options and the
// target pose tolerances and periods. It turns them into the searcher's hint,
// constraint and result-option records.
//
// Each of c_roll_deg, c_pitch_deg, c_yaw_deg, c_z and l_face_width_pixels is a
// float range with two switches: "<name>_hint" hands the searcher the value,
// "<name>_constraints" the range between "<name>_min" and "<name>_max". A
// parameter whose switch is off is inactive (greyed out in panels).
//
// `settingsChanged` is set at construction and after every change; the face
// searcher processor applies the records at its next frame and clears it.
//
// Threading: one recursive mutex for the group, shared with its parameters,
// held by every operation here and by notifyParameterChanged. Not copyable;
// shared by handle between the engine, its controls and its processor.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamFloatRange.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/facedetection/FaceSearcherConstraints.h"
#include "posekit/facedetection/FaceSearcherHints.h"
#include "posekit/facedetection/FaceSearcherResultOptions.h"
#include "posekit/foundation/Mutex.h"

#include <atomic>

namespace ov::engine {

/// The result options of a face search: the searcher's own record.
using FaceSearchOptions = ov::facesearch::FaceSearcherResultOptions;

class FaceSearcherProxySettings : public Property::ParameterParent
{
public:
  /// A range with its hint and constraint switches.
  struct SwitchedRange
  {
    /// "<name>_constraints" and "<name>_hint" := on; "<name>" with "<name>_min" and
    /// "<name>_max".
    SwitchedRange(const std::string& name, bool on, float value, std::pair<float, float> range,
                  std::pair<float, float> fixed);

    Property::ParamBool constraints;
    Property::ParamBool hint;
    Property::ParamFloatRange range;
  };

  /// Every parameter with its default, registered in table order; `settingsChanged` true.
  FaceSearcherProxySettings();
  ~FaceSearcherProxySettings() override;

  /// "search_level": "LEVEL_0" 0, "LEVEL_1" 1; 1.
  Property::ParamEnum& searchLevel() { return _search_level; }
  /// "c_roll_deg": 0 in -10 to 10, within -180 to 180; both switches on.
  SwitchedRange& rollDeg() { return _c_roll_deg; }
  /// "c_pitch_deg": 0 in -20 to 50, within -35 to 60; switches off.
  SwitchedRange& pitchDeg() { return _c_pitch_deg; }
  /// "c_yaw_deg": 0 in -30 to 30, within -45 to 45; switches off.
  SwitchedRange& yawDeg() { return _c_yaw_deg; }
  /// "c_z" (metres): 0.6 in 0.4 to 1.5, within 0.01 to 5; both switches on.
  SwitchedRange& z() { return _c_z; }
  /// "l_face_width_pixels": 100 in 24 to 640, within 1 to 1600; switches off.
  SwitchedRange& faceWidthPixels() { return _l_face_width_pixels; }
  Property::ParamBool& numFacesHint() { return _num_faces_hint; }
  /// "num_faces": 1 in 1 to 10.
  Property::ParamInt& numFaces() { return _num_faces; }
  Property::ParamBool& hasSunglassesHint() { return _has_sunglasses_hint; }
  Property::ParamBool& hasSunglasses() { return _has_sunglasses; }
  Property::ParamBool& infraredLightHint() { return _infrared_light_hint; }
  Property::ParamBool& infraredLight() { return _infrared_light; }
  /// "detect_glasses", "define_lip_points", "define_eyebrow_points": true.
  Property::ParamBool& detectGlasses() { return _detect_glasses; }
  Property::ParamBool& defineLipPoints() { return _define_lip_points; }
  Property::ParamBool& defineEyebrowPoints() { return _define_eyebrow_points; }
  /// "max_faces": 10 in 1 to 20.
  Property::ParamInt& maxFaces() { return _max_faces; }
  Property::ParamBool& targetPosePitchToleranceConstraints() { return _pitch_tolerance_constraints; }
  /// "target_pose_pitch_tolerance_deg": 30 in 0 to 90.
  Property::ParamFloat& targetPosePitchTolerance() { return _pitch_tolerance; }
  Property::ParamBool& targetPoseYawToleranceConstraints() { return _yaw_tolerance_constraints; }
  /// "target_pose_yaw_tolerance_deg": 10 in 0 to 90.
  Property::ParamFloat& targetPoseYawTolerance() { return _yaw_tolerance; }
  Property::ParamBool& minPeriodTargetPoseConstraints() { return _target_period_constraints; }
  /// "min_period_to_accept_target_pose" (seconds): 1 in 0 to 60.
  Property::ParamFloat& minPeriodTargetPose() { return _target_period; }
  Property::ParamBool& minPeriodNonTargetPoseConstraints() { return _non_target_period_constraints; }
  /// "min_period_to_accept_non_target_pose" (seconds): 5 in 0 to 60.
  Property::ParamFloat& minPeriodNonTargetPose() { return _non_target_period; }

  /// The value of every range whose hint switch is on, the face count, sunglasses and
  /// infrared light where their switches are on; the rest absent.
  ov::facesearch::FaceSearcherHints hints();
  /// The range {min, max} of every range whose constraint switch is on, the tolerances and
  /// the periods (as time values) where theirs are on; the rest absent.
  ov::facesearch::FaceSearcherConstraints constraints();
  /// {"detect_glasses", "define_lip_points", "define_eyebrow_points", "max_faces"}.
  FaceSearchOptions searchOptions();
  /// The value of "search_level".
  int searchLevelValue();

  bool settingsChanged() const { return _settings_changed.load(); }
  void setSettingsChanged(bool changed) { _settings_changed.store(changed); }

  /// Sets `settingsChanged` and brings the parameters' activity up to date.
  void notifyParameterChanged(Property::ParameterBase* parameter) override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

private:
  void updateParameterActivity();

  // Before the parameters: destroyed after them.
  ov::thread::Mutex _mutex;
  std::atomic<bool> _settings_changed{true};
  Property::ParamEnum _search_level;
  SwitchedRange _c_roll_deg;
  SwitchedRange _c_pitch_deg;
  SwitchedRange _c_yaw_deg;
  SwitchedRange _c_z;
  SwitchedRange _l_face_width_pixels;
  Property::ParamBool _num_faces_hint;
  Property::ParamInt _num_faces;
  Property::ParamBool _has_sunglasses_hint;
  Property::ParamBool _has_sunglasses;
  Property::ParamBool _infrared_light_hint;
  Property::ParamBool _infrared_light;
  Property::ParamBool _detect_glasses;
  Property::ParamBool _define_lip_points;
  Property::ParamBool _define_eyebrow_points;
  Property::ParamInt _max_faces;
  Property::ParamBool _pitch_tolerance_constraints;
  Property::ParamFloat _pitch_tolerance;
  Property::ParamBool _yaw_tolerance_constraints;
  Property::ParamFloat _yaw_tolerance;
  Property::ParamBool _target_period_constraints;
  Property::ParamFloat _target_period;
  Property::ParamBool _non_target_period_constraints;
  Property::ParamFloat _non_target_period;
};

} // namespace ov::engine
