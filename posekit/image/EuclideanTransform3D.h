#pragma once
// The rigid 3-D transform of the chain's world-to-camera list.

#include "posekit/image/CoordTransformInterface.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Transform3DParameters.h"

namespace ov::image::coords {

/// The pose record as a rigid transform (the same seven doubles).
/// throws: the check-condition "Unit norm error : " + deviation when the
/// record's quaternion is not of unit norm; a negative w negates the
/// quaternion (the same rotation).
ov::projgeom::dEuclidean3D toEuclidean3D(const ov::geom::Transform3DParameters& pose);
/// The seven doubles of a rigid transform as a pose record.
ov::geom::Transform3DParameters toTransform3DParameters(const ov::projgeom::dEuclidean3D& pose);

/// A rigid pose (q, t): points go to R(q) p + t and back by R(q)^-1 (p - t),
/// directions are only rotated. The default is the identity.
class EuclideanTransform3D final
    : public CoordTransformBase<EuclideanTransform3D, CoordTransform3D>
{
public:
  EuclideanTransform3D() = default;
  explicit EuclideanTransform3D(const ov::projgeom::dEuclidean3D& pose) : _pose(pose) {}
  /// throws: as toEuclidean3D.
  explicit EuclideanTransform3D(const ov::geom::Transform3DParameters& pose);

  const ov::projgeom::dEuclidean3D& pose() const noexcept { return _pose; }
  void setPose(const ov::projgeom::dEuclidean3D& pose) noexcept { _pose = pose; }

  ov::vector::dVector3 doFwd(const ov::vector::dVector3& point) const override
  {
    return _pose.transformPoint(point);
  }
  ov::vector::dVector3 doBwd(const ov::vector::dVector3& point) const override
  {
    return _pose.inverseTransformPoint(point);
  }
  ov::vector::dVector3 doFwdDirection(const ov::vector::dVector3& direction) const override
  {
    return _pose.rotation().rotate(direction);
  }
  ov::vector::dVector3 doBwdDirection(const ov::vector::dVector3& direction) const override
  {
    return _pose.rotation().rotateInverse(direction);
  }

  /// Exact equality of the seven doubles.
  bool equalContent(const EuclideanTransform3D& other) const noexcept
  {
    return _pose == other._pose;
  }

private:
  ov::projgeom::dEuclidean3D _pose;
};

} // namespace ov::image::coords
