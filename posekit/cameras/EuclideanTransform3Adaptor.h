#pragma once
// The world-to-camera transform of a camera: a unit rotation quaternion with
// a non-negative scalar part and a translation. The numerics' rigid
// transform, under the name the cameras use; building one from a quaternion
// tests its unit norm (within 1e-15 for double).

#include "posekit/numerics/Euclidean3D.h"

namespace ov::geom {

template <class T> using EuclideanTransform3Adaptor = ov::projgeom::Euclidean3D<T>;

} // namespace ov::geom
