#pragma once
// A face's image position, depth and roll as polynomials of time: the motion
// model that the level-0 detector fits to a face group (no motion, linear or
// quadratic) and evaluates to build the face's pose trail, to test whether new
// responses follow the face and to predict where it will be.
//
// Each quantity at time T is c0 + c1·t + c2·t² with t = T − t0 in seconds.
// Plain value; poseAt only reads the model and the chain, so any number of
// threads may call it at once.

#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/numerics/Euclidean3D.h"

#include <array>

namespace ov::image::coords {
class ImageTransformChain;
} // namespace ov::image::coords

namespace ov_ks_fsv2::facedetector {

/// The head rotation of a face seen at `roll` (radians) by a cascade of `reference_rotation`:
/// q_roll · conj(reference_rotation), q_roll = (cos(roll/2), 0, 0, sin(roll/2)), normalised and
/// canonical (w >= 0).
ov::projgeom::dRotationQuaternion
rollRotation(double roll, const ov::projgeom::dRotationQuaternion& reference_rotation);

/// The image roll (radians) of a face of head rotation `rotation` seen by a cascade of
/// `reference_rotation`: with u = (rotation · reference_rotation) applied to (0, 1, 0), the
/// angle between (0, 1, 0) and (u.x, u.y, 0), positive when u.x < 0, else negative or 0. The
/// roll that rollRotation turns back into the rotation.
/// - requires the vector angle's "l != 0 && vl != 0": a face whose rotated up axis points
///   along the camera axis has no roll.
double faceRoll(const ov::projgeom::dRotationQuaternion& rotation,
                const ov::projgeom::dRotationQuaternion& reference_rotation);

struct FaceMotionModel
{
  /// Coefficients c0, c1, c2.
  using Polynomial = std::array<double, 3>;

  /// Time origin: the earliest frame time of the face group.
  ov::timer::PreciseTimeValue t0;
  /// The level-0 cascade's orientation, canonical (w >= 0): the rotation between the cascade's
  /// face frame and the head frame.
  ov::projgeom::dRotationQuaternion reference_rotation;
  /// Face centre's image column and row, pixels.
  Polynomial x{};
  Polynomial y{};
  /// Natural logarithm of the depth in metres.
  Polynomial log_z{};
  /// Roll about the camera's optical axis, radians.
  Polynomial roll{};

  /// The face's pose c_Rt_h (head in camera coordinates) at `time`, pixels read through `chain`
  /// (the chain of the frame): the translation is the point at depth e^log_z on the camera ray of
  /// pixel (x, y); the rotation is (cos(roll/2), 0, 0, sin(roll/2)) times the conjugate of
  /// reference_rotation, renormalised with w >= 0.
  /// - throws the unit-norm check failure of RotationQuaternion when reference_rotation has lost
  ///   its unit norm; the chain's mapping failures (a chain without projection) pass through.
  /// A ray parallel to the image plane gives an infinite translation.
  ov::projgeom::dEuclidean3D poseAt(const ov::timer::PreciseTimeValue& time,
                                    const ov::image::coords::ImageTransformChain& chain) const;
};

} // namespace ov_ks_fsv2::facedetector
