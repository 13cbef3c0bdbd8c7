#pragma once
// What a face search may return: optional limits on the head's roll, pitch,
// yaw, depth and face width, landmark regions, the preferred target pose and
// the least level-0 confidence. An absent member sets no limit. Plain value:
// copies carry presence and value member by member.

#include "posekit/facedetection/DRange.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <optional>
#include <vector>

namespace ov::facesearch {

struct FaceSearcherConstraints
{
  /// Head roll, pitch and yaw in degrees, camera frame.
  std::optional<dRange> c_roll_deg;
  std::optional<dRange> c_pitch_deg;
  std::optional<dRange> c_yaw_deg;
  /// Depth of the head position in the camera frame, metres.
  std::optional<dRange> c_z;
  /// Face width in pixels: the distance between the pixel positions of landmarks 0 and 3.
  std::optional<dRange> l_face_width_pixels;
  /// Pixel regions every landmark of a result is tested against.
  std::vector<ov::geom::iRect2D> landmark_rois;
  /// The head rotation the result filter prefers, with its tolerances in degrees.
  std::optional<ov::projgeom::dRotationQuaternion> target_pose;
  std::optional<double> target_pose_pitch_tolerance_deg;
  std::optional<double> target_pose_yaw_tolerance_deg;
  /// How long a face near (or away from) the target pose must be seen before it is preferred
  /// (accepted).
  std::optional<ov::timer::PreciseTimeValue> min_period_to_accept_target_pose;
  std::optional<ov::timer::PreciseTimeValue> min_period_to_accept_non_target_pose;
  /// Least confidence, 0 to 1, of a level-0 detection that the face detector keeps.
  float min_level0_head_position_confidence = 0.0f;
};

} // namespace ov::facesearch
