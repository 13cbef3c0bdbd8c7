/*
 * Converts between the pose record and the rigid transform by passing the same seven numbers,
 * quaternion first with its scalar part w leading, then translation; both directions must keep
 * this order for a pose to survive a round trip.
 */
#include "posekit/image/EuclideanTransform3D.h"

namespace ov::image::coords {

ov::projgeom::dEuclidean3D toEuclidean3D(const ov::geom::Transform3DParameters& pose)
{
  return ov::projgeom::dEuclidean3D(
      ov::projgeom::dRotationQuaternion(pose.rw(), pose.rx(), pose.ry(), pose.rz()),
      ov::vector::dVector3(pose.tx(), pose.ty(), pose.tz()));
}

ov::geom::Transform3DParameters toTransform3DParameters(const ov::projgeom::dEuclidean3D& pose)
{
  const auto& q = pose.rotation();
  const auto& t = pose.translation();
  return ov::geom::Transform3DParameters(q.w(), q.x(), q.y(), q.z(), t.x(), t.y(), t.z());
}

EuclideanTransform3D::EuclideanTransform3D(const ov::geom::Transform3DParameters& pose)
    : _pose(toEuclidean3D(pose))
{
}

} // namespace ov::image::coords
