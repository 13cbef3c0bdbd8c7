#pragma once
// Spherical linear interpolation of unit rotation quaternions: the rotation a
// fraction t of the way from q0 to q1 along the great arc between them (the
// arc as the two are given; q1 is not negated onto q0's hemisphere).
//
// Plain function; reentrant.

#include "posekit/numerics/RotationQuaternion.h"

namespace ov::projgeom::ops {

/// With θ = acos(q0 · q1) (the dot product clamped into [-1, 1]): q0 when θ is below the
/// double epsilon, else (sin((1 - t)θ) q0 + sin(tθ) q1) / sin θ as a unit quaternion (w >= 0).
/// - requires: "t >= 0", "t <= 1" (a NaN fails the first).
dRotationQuaternion slerp(const dRotationQuaternion& q0, const dRotationQuaternion& q1, double t);

} // namespace ov::projgeom::ops
