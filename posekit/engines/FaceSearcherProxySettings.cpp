/*
 * Keeps the search parameters under one lock and copies them into plain records that the searcher
 * can use without touching the parameters again. A change of a parameter arrives in
 * notifyParameterChanged, which marks the group changed and recomputes which parameters are
 * active; the processor later sees the mark and fetches the records. Each record is built under a
 * single hold of the lock, so its values belong together. The records are fetched by separate
 * calls, however, so a change can fall between two of them; it marks the group again and the next
 * frame fetches them anew.
 */
#include "posekit/engines/FaceSearcherProxySettings.h"

#include "posekit/foundation/Lock.h"

#include <cstdint>
#include <initializer_list>

namespace ov::engine {

using ov::facesearch::dRange;

// One flag starts both switches, which can then be changed separately. In the last initialiser the
// argument called range is the constructor's parameter, not the member being built. With the name
// c_z the five parameters are c_z, c_z_min, c_z_max, c_z_hint and c_z_constraints.
FaceSearcherProxySettings::SwitchedRange::SwitchedRange(const std::string& name, bool on, float value,
                                                        std::pair<float, float> range,
                                                        std::pair<float, float> fixed)
    : constraints(on, name + "_constraints"), hint(on, name + "_hint"),
      range(value, range, fixed, name, name + "_min", name + "_max")
{
}

// The ranges read as value, then the adjustable lower and upper ends, then the fixed limits around
// those ends. For c_pitch_deg that is a value of 0, ends at -20 and 50, and limits of -35 and 60.
// The plain numbers read as value, minimum, maximum.
FaceSearcherProxySettings::FaceSearcherProxySettings()
    : _search_level(1, {{"LEVEL_0", 0}, {"LEVEL_1", 1}}, "search_level"),
      _c_roll_deg("c_roll_deg", true, 0.0f, {-10.0f, 10.0f}, {-180.0f, 180.0f}),
      _c_pitch_deg("c_pitch_deg", false, 0.0f, {-20.0f, 50.0f}, {-35.0f, 60.0f}),
      _c_yaw_deg("c_yaw_deg", false, 0.0f, {-30.0f, 30.0f}, {-45.0f, 45.0f}),
      _c_z("c_z", true, 0.6f, {0.4f, 1.5f}, {0.01f, 5.0f}),
      _l_face_width_pixels("l_face_width_pixels", false, 100.0f, {24.0f, 640.0f}, {1.0f, 1600.0f}),
      _num_faces_hint(false, "num_faces_hint"), _num_faces(1, 1, 10, "num_faces"),
      _has_sunglasses_hint(false, "has_sunglasses_hint"), _has_sunglasses(false, "has_sunglasses"),
      _infrared_light_hint(false, "infrared_light_hint"), _infrared_light(false, "infrared_light"),
      _detect_glasses(true, "detect_glasses"), _define_lip_points(true, "define_lip_points"),
      _define_eyebrow_points(true, "define_eyebrow_points"), _max_faces(10, 1, 20, "max_faces"),
      _pitch_tolerance_constraints(false, "target_pose_pitch_tolerance_deg_constraints"),
      _pitch_tolerance(30.0f, 0.0f, 90.0f, "target_pose_pitch_tolerance_deg"),
      _yaw_tolerance_constraints(false, "target_pose_yaw_tolerance_deg_constraints"),
      _yaw_tolerance(10.0f, 0.0f, 90.0f, "target_pose_yaw_tolerance_deg"),
      _target_period_constraints(false, "min_period_to_accept_target_pose_constraints"),
      _target_period(1.0f, 0.0f, 60.0f, "min_period_to_accept_target_pose"),
      _non_target_period_constraints(false, "min_period_to_accept_non_target_pose_constraints"),
      _non_target_period(5.0f, 0.0f, 60.0f, "min_period_to_accept_non_target_pose")
{
  // The activity of a parameter follows its switch: one lock for the group.
  shareLockWithParameters();
  addParameter(&_search_level, true);
  // Registration follows the order of this list, with both switches ahead of the range they
  // control.
  for (SwitchedRange* r : {&_c_roll_deg, &_c_pitch_deg, &_c_yaw_deg, &_c_z, &_l_face_width_pixels}) {
    addParameter(&r->constraints, true);
    addParameter(&r->hint, true);
    addParameter(&r->range, true);
  }
  for (Property::ParameterBase* parameter : std::initializer_list<Property::ParameterBase*>{
           &_num_faces_hint, &_num_faces, &_has_sunglasses_hint, &_has_sunglasses,
           &_infrared_light_hint, &_infrared_light, &_detect_glasses, &_define_lip_points,
           &_define_eyebrow_points, &_max_faces, &_pitch_tolerance_constraints, &_pitch_tolerance,
           &_yaw_tolerance_constraints, &_yaw_tolerance, &_target_period_constraints,
           &_target_period, &_non_target_period_constraints, &_non_target_period})
    addParameter(parameter, true);
  // Brings the activity in line with the default switches. Roll and depth start active, while
  // pitch, yaw and face width start inactive.
  updateParameterActivity();
}

FaceSearcherProxySettings::~FaceSearcherProxySettings() = default;

// The changed parameter is not looked at: all activity is recomputed, which stays correct
// whichever switch moved. The mutex has to be recursive, because the parameters share it and a
// change may already hold it on arrival.
void FaceSearcherProxySettings::notifyParameterChanged(Property::ParameterBase* /*parameter*/)
{
  ov::thread::Lock lock(&_mutex);
  _settings_changed.store(true);
  updateParameterActivity();
}

void FaceSearcherProxySettings::updateParameterActivity()
{
  for (SwitchedRange* r : {&_c_roll_deg, &_c_pitch_deg, &_c_yaw_deg, &_c_z, &_l_face_width_pixels}) {
    // The value follows the hint switch and the two ends follow the constraint switch, so with the
    // hint off and the constraints on only the ends are active.
    r->range.value().setActive(r->hint.value());
    const bool constrained = r->constraints.value();
    r->range.lower().setActive(constrained);
    r->range.upper().setActive(constrained);
  }
  _num_faces.setActive(_num_faces_hint.value());
  _has_sunglasses.setActive(_has_sunglasses_hint.value());
  _infrared_light.setActive(_infrared_light_hint.value());
  _pitch_tolerance.setActive(_pitch_tolerance_constraints.value());
  _yaw_tolerance.setActive(_yaw_tolerance_constraints.value());
  _target_period.setActive(_target_period_constraints.value());
  _non_target_period.setActive(_non_target_period_constraints.value());
}

ov::facesearch::FaceSearcherHints FaceSearcherProxySettings::hints()
{
  ov::thread::Lock lock(&_mutex);
  ov::facesearch::FaceSearcherHints hints;
  // An absent hint differs from a hint of zero. With the defaults, roll gives a present 0 and
  // depth a present 0.6, while pitch, yaw and face width are absent even though they hold values.
  const auto value_of = [](SwitchedRange& r) -> std::optional<double> {
    if (!r.hint.value())
      return std::nullopt;
    return r.range.value().value();
  };
  hints.c_roll_deg_hint = value_of(_c_roll_deg);
  hints.c_pitch_deg_hint = value_of(_c_pitch_deg);
  hints.c_yaw_deg_hint = value_of(_c_yaw_deg);
  hints.c_z_hint = value_of(_c_z);
  hints.l_face_width_pixels_hint = value_of(_l_face_width_pixels);
  if (_num_faces_hint.value())
    hints.num_faces_hint = static_cast<std::uint32_t>(_num_faces.value());
  if (_has_sunglasses_hint.value())
    hints.has_sunglasses_hint = _has_sunglasses.value();
  if (_infrared_light_hint.value())
    hints.infrared_light_hint = _infrared_light.value();
  return hints;
}

ov::facesearch::FaceSearcherConstraints FaceSearcherProxySettings::constraints()
{
  ov::thread::Lock lock(&_mutex);
  ov::facesearch::FaceSearcherConstraints constraints;
  // Both ends are read under the lock taken above, so they form a pair from one moment. With the
  // defaults only roll, -10 to 10, and depth, 0.4 to 1.5, come out as constraints.
  const auto range_of = [](SwitchedRange& r) -> std::optional<dRange> {
    if (!r.constraints.value())
      return std::nullopt;
    return dRange(r.range.lower().value(), r.range.upper().value());
  };
  constraints.c_roll_deg = range_of(_c_roll_deg);
  constraints.c_pitch_deg = range_of(_c_pitch_deg);
  constraints.c_yaw_deg = range_of(_c_yaw_deg);
  constraints.c_z = range_of(_c_z);
  constraints.l_face_width_pixels = range_of(_l_face_width_pixels);
  if (_pitch_tolerance_constraints.value())
    constraints.target_pose_pitch_tolerance_deg = _pitch_tolerance.value();
  if (_yaw_tolerance_constraints.value())
    constraints.target_pose_yaw_tolerance_deg = _yaw_tolerance.value();
  if (_target_period_constraints.value())
    constraints.min_period_to_accept_target_pose = ov::timer::PreciseTimeValue(_target_period.value());
  if (_non_target_period_constraints.value())
    constraints.min_period_to_accept_non_target_pose =
        ov::timer::PreciseTimeValue(_non_target_period.value());
  return constraints;
}

FaceSearchOptions FaceSearcherProxySettings::searchOptions()
{
  ov::thread::Lock lock(&_mutex);
  FaceSearchOptions options;
  options.detect_glasses = _detect_glasses.value();
  options.define_lip_points = _define_lip_points.value();
  options.define_eyebrow_points = _define_eyebrow_points.value();
  options.max_faces = static_cast<std::uint32_t>(_max_faces.value());
  return options;
}

// The processor asks for this at every frame and passes it straight to the search, so a new level
// does not depend on the changed flag.
int FaceSearcherProxySettings::searchLevelValue()
{
  ov::thread::Lock lock(&_mutex);
  return _search_level.value();
}

} // namespace ov::engine
