#pragma once
// A 3 x 4 pinhole camera matrix P and its decomposition P ~ K [R | t]
// (intrinsics K, rotation R, translation t), the inverse intrinsics and the
// camera pose in both directions.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace ov::projgeom {

/// Decomposition by RQ with three Givens rotations (Hartley and Zisserman,
/// "Multiple View Geometry", 2nd ed., A4.1.1). P and -P are the same camera:
/// a left 3 x 3 block of negative determinant is decomposed as -P.
///
/// Reentrant; a const object may be shared between threads.
class CameraMatrix
{
public:
  /// Copies P and decomposes it with negative focal lengths.
  /// Throws MatrixException (1051) when no rotation fits or K cannot be
  /// normalised.
  explicit CameraMatrix(const ov::matrix::dMatrix3x4& P);
  /// P = K [R | t], then decomposed as above.
  CameraMatrix(const ov::matrix::dMatrix3x3& K, const ov::matrix::dMatrix3x3& R,
               const ov::vector::dVector3& t);

  /// Fills K, R and t from P; flag set gives negative focal lengths.
  void doDecompose(bool negativeFocalLengths);
  /// K^-1 of the upper-triangular K.
  /// Throws DivideByZeroException (1001) for |K(0,0)|, |K(1,1)| or
  /// |K(0,0) K(1,1)| below the double epsilon, tested in that order.
  void invertK();

  /// (K^-1 (x, y, 1)) for a pixel (x, y).
  ov::vector::dVector3 applyInverseK(double x, double y) const;
  /// Column i (0 to 3) of P.
  ov::vector::dVector3 column(unsigned i) const;

  const ov::matrix::dMatrix3x4& P() const noexcept { return _P; }
  const ov::matrix::dMatrix3x3& K() const noexcept { return _K; }
  const ov::matrix::dMatrix3x3& Kinv() const noexcept { return _Kinv; }
  const ov::matrix::dMatrix3x3& R() const noexcept { return _R; }
  const ov::vector::dVector3& t() const noexcept { return _t; }
  /// X_camera = R X_world + t.
  const dEuclidean3D& worldToCamera() const noexcept { return _worldToCamera; }
  const dEuclidean3D& cameraToWorld() const noexcept { return _cameraToWorld; }

private:
  void finish();

  ov::matrix::dMatrix3x4 _P;
  ov::matrix::dMatrix3x3 _Kinv;
  ov::matrix::dMatrix3x3 _K;
  ov::matrix::dMatrix3x3 _R;
  ov::vector::dVector3 _t;
  dEuclidean3D _worldToCamera;
  dEuclidean3D _cameraToWorld;
};

/// The image point (u, v) of X. Throws MatrixException (1051) "... image
/// point at infinity" when the third homogeneous coordinate is below epsilon.
ov::vector::dVector2 project(const CameraMatrix& camera, const ov::vector::dVector3& X);

} // namespace ov::projgeom
