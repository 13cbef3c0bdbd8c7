#pragma once
// Homogeneous 2-D points (x, y, w) held in 3-vectors.

#include "posekit/numerics/Vector.h"

#include <cmath>
#include <limits>

namespace ov::projgeom {

// True when |w| < the double machine epsilon (a w of exactly epsilon is
// finite).
inline bool isInfinitePoint(const ov::vector::dVector3& point) noexcept
{
  return std::fabs(point[2]) < std::numeric_limits<double>::epsilon();
}

// (x / w, y / w).
// requires: "!isInfinitePoint(point)".
inline ov::vector::dVector2 dehomogenise(const ov::vector::dVector3& point)
{
  PK_NUM_REQUIRE(!isInfinitePoint(point));
  return ov::vector::dVector2(point[0] / point[2], point[1] / point[2]);
}

} // namespace ov::projgeom
