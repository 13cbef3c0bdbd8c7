/*
 * Blends two unit quaternions along their great arc by sine weights, then flips the sign so that w
 * >= 0 and normalises rounding error away.
 */
#include "posekit/numerics/QuaternionSlerp.h"

#include "posekit/numerics/detail/Contract.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ov::projgeom::ops {

dRotationQuaternion slerp(const dRotationQuaternion& q0, const dRotationQuaternion& q1, double t)
{
  PK_NUM_REQUIRE(t >= 0);
  PK_NUM_REQUIRE(t <= 1);
  double dot = 0.0;
  for (unsigned i = 0; i < 4; ++i)
    dot += q0[i] * q1[i];
  // Rounding can push the dot product just past 1, where acos gives NaN; the clamp keeps theta in
  // [0, pi].
  const double theta = std::acos(std::clamp(dot, -1.0, 1.0));
  // Equal inputs give theta = 0, and both weights would be 0/0.
  if (theta < std::numeric_limits<double>::epsilon())
    return q0;
  const double sin_theta = std::sin(theta);
  const double a = std::sin((1.0 - t) * theta) / sin_theta;
  const double b = std::sin(t * theta) / sin_theta;
  double c[4];
  for (unsigned i = 0; i < 4; ++i)
    c[i] = a * q0[i] + b * q1[i];
  // The normalising constructor keeps the signs: made canonical (w >= 0) beforehand.
  const double sign = c[0] < 0.0 ? -1.0 : 1.0;
  return dRotationQuaternion(sign * c[0], sign * c[1], sign * c[2], sign * c[3],
                             normalizeComponents);
}

} // namespace ov::projgeom::ops
