#pragma once
// The pinhole projection of the chain: camera points to undistorted image
// points through a camera matrix K.

#include "posekit/image/CoordTransformInterface.h"
#include "posekit/numerics/Matrix.h"

namespace ov::image::coords {

/// K (row-major, acting on column vectors) and its inverse, always set
/// together. The default is the identity.
class LinearProjectionTransform final
    : public CoordTransformBase<LinearProjectionTransform, ProjectionTransform>
{
public:
  LinearProjectionTransform();
  /// As setK(K).
  explicit LinearProjectionTransform(const ov::matrix::dMatrix3x3& K);

  /// K := M with its inverse.
  /// throws: TransformException with the matrix error as its cause when M is
  /// singular; K and its inverse are then unchanged.
  void setK(const ov::matrix::dMatrix3x3& M);
  const ov::matrix::dMatrix3x3& K() const noexcept { return _K; }
  const ov::matrix::dMatrix3x3& inverseK() const noexcept { return _inverseK; }

  /// K c dehomogenised. A point behind the camera projects like any other.
  /// throws: TransformException wrapping the precondition
  /// "!isInfinitePoint(point)" when |(K c).z| is below the double epsilon
  /// (a point in the camera's focal plane).
  ov::vector::dVector2 doProject(const ov::vector::dVector3& point) const override;
  /// K^-1 (u.x, u.y, 1).
  ov::vector::dVector3 doDirection(const ov::vector::dVector2& point) const override;

  /// Exact equality of K and of its inverse.
  bool equalContent(const LinearProjectionTransform& other) const noexcept
  {
    return _K == other._K && _inverseK == other._inverseK;
  }

private:
  ov::matrix::dMatrix3x3 _K;
  ov::matrix::dMatrix3x3 _inverseK;
};

} // namespace ov::image::coords
