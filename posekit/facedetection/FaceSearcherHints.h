#pragma once
// What the caller knows of the scene, passed on to the face detector alone:
// expected roll, pitch, yaw (degrees), depth (metres), face width (pixels),
// number of faces, sunglasses and infrared light. All absent by default.
// Plain value.

#include <cstdint>
#include <optional>

namespace ov::facesearch {

struct FaceSearcherHints
{
  std::optional<double> c_roll_deg_hint;
  std::optional<double> c_pitch_deg_hint;
  std::optional<double> c_yaw_deg_hint;
  std::optional<double> c_z_hint;
  std::optional<double> l_face_width_pixels_hint;
  std::optional<std::uint32_t> num_faces_hint;
  std::optional<bool> has_sunglasses_hint;
  std::optional<bool> infrared_light_hint;
};

} // namespace ov::facesearch
