/*
 * Splits a 3 x 4 camera matrix into intrinsics, rotation and translation, and projects points
 * through it. Both constructors fill _P, let doDecompose derive _K, _R and _t, and end with
 * finish, which builds the poses and _Kinv from them, so this order matters. project multiplies by
 * _P itself and needs none of the decomposed parts.
 */
#include "posekit/numerics/CameraMatrix.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/numerics/MatrixOps.h"

#include <cmath>
#include <limits>

namespace ov::projgeom {

namespace {

using M3 = ov::matrix::dMatrix3x3;
constexpr double kEps = std::numeric_limits<double>::epsilon();

M3 identity()
{
  M3 m;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      m(i, j) = i == j ? 1.0 : 0.0;
  return m;
}

M3 product(const M3& a, const M3& b)
{
  M3 c;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      c(i, j) = a(i, 0) * b(0, j) + a(i, 1) * b(1, j) + a(i, 2) * b(2, j);
  return c;
}

M3 transposed(const M3& a)
{
  M3 t;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      t(i, j) = a(j, i);
  return t;
}

[[noreturn]] void matrixError(const char* message, const ov::exception::SourceLocation& where)
{
  throw ov::exception::MatrixException(ov::string::String(message), where);
}

} // namespace

CameraMatrix::CameraMatrix(const ov::matrix::dMatrix3x4& P) : _P(P)
{
  _t = ov::vector::dVector3(0.0, 0.0, 0.0);
  doDecompose(true);
  finish();
}

CameraMatrix::CameraMatrix(const ov::matrix::dMatrix3x3& K, const ov::matrix::dMatrix3x3& R,
                           const ov::vector::dVector3& t)
{
  for (unsigned i = 0; i < 3; ++i) {
    for (unsigned j = 0; j < 3; ++j)
      _P(i, j) = K(i, 0) * R(0, j) + K(i, 1) * R(1, j) + K(i, 2) * R(2, j);
    _P(i, 3) = K(i, 0) * t[0] + K(i, 1) * t[1] + K(i, 2) * t[2];
  }
  _t = ov::vector::dVector3(0.0, 0.0, 0.0);
  doDecompose(true);
  finish();
}

void CameraMatrix::finish()
{
  _worldToCamera = dEuclidean3D(_R, _t);
  _cameraToWorld = _worldToCamera.inverse();
  invertK();
}

// Writes _K, _R and _t only after both checks have passed; _Kinv and the poses are left to finish.
void CameraMatrix::doDecompose(bool negativeFocalLengths)
{
  M3 M;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      M(i, j) = _P(i, j);
  // P and -P are one camera; decompose the form whose rotation is proper.
  const double scaleSign = ov::matrix::ops::determinant3x3(M) < 0.0 ? -1.0 : 1.0;
  // With equal signs on both focal lengths and K(2,2) > 0, det K is positive, so det R takes the
  // sign of det M. Without this negation a block of negative determinant would end in the
  // exception below.
  if (scaleSign < 0.0)
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j)
        M(i, j) = -M(i, j);

  M3 Qx = identity(), Qy = identity(), Qz = identity();
  // Qx mixes columns 1 and 2 to clear M(2,1). For M(2,1) = 3 and M(2,2) = 4, r = 5, c = -0.8 and s
  // = 0.6, and the entries become 0 and -5. The test also avoids 0/0 when both are zero.
  if (M(2, 1) != 0.0) {
    const double r = std::sqrt(M(2, 1) * M(2, 1) + M(2, 2) * M(2, 2));
    const double c = -M(2, 2) / r, s = M(2, 1) / r;
    Qx(1, 1) = c;
    Qx(1, 2) = -s;
    Qx(2, 1) = s;
    Qx(2, 2) = c;
    M = product(M, Qx);
  }
  if (M(2, 0) != 0.0) {
    const double r = std::sqrt(M(2, 2) * M(2, 2) + M(2, 0) * M(2, 0));
    const double c = M(2, 2) / r, s = M(2, 0) / r;
    Qy(0, 0) = c;
    Qy(0, 2) = s;
    Qy(2, 0) = -s;
    Qy(2, 2) = c;
    M = product(M, Qy);
  }
  // Columns 0 and 1 now both hold zero in row 2, so mixing them to clear M(1,0) keeps that row
  // intact.
  if (M(1, 0) != 0.0) {
    const double r = std::sqrt(M(1, 1) * M(1, 1) + M(1, 0) * M(1, 0));
    const double c = -M(1, 1) / r, s = M(1, 0) / r;
    Qz(0, 0) = c;
    Qz(0, 1) = -s;
    Qz(1, 0) = s;
    Qz(1, 1) = c;
    M = product(M, Qz);
  }
  M3 K = M;
  M3 R = product(product(transposed(Qz), transposed(Qy)), transposed(Qx));

  const double sigma = negativeFocalLengths ? -1.0 : 1.0;
  // D gives K(0,0) and K(1,1) the sign of sigma and makes K(2,2) positive. It scales K's columns
  // and R's rows, so K R is unchanged.
  const double D[3] = {sigma * K(0, 0) < 0.0 ? -1.0 : 1.0, sigma * K(1, 1) < 0.0 ? -1.0 : 1.0,
                       K(2, 2) < 0.0 ? -1.0 : 1.0};
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      K(i, j) *= D[j];
      R(i, j) *= D[i];
    }
  if (ov::matrix::ops::determinant3x3(R) <= 0.0)
    matrixError("computationLib::CameraMatrix::doDecompose() - Could not compute a valid "
                "decomposition of camera matrix",
                OV_SOURCE_LOCATION());
  if (std::fabs(K(2, 2)) < kEps)
    matrixError("computationLib::CameraMatrix::doDecompose() - Could not normalise K matrix.",
                OV_SOURCE_LOCATION());

  // t = K^-1 p4 with the unnormalised K (upper triangular: back substitution).
  const double p4[3] = {scaleSign * _P(0, 3), scaleSign * _P(1, 3), scaleSign * _P(2, 3)};
  // For K = diag(-4, -4, 2) and p4 = (8, 4, 6) this gives t = (-2, -1, 3). Dividing K by K(2,2)
  // beforehand would make t twice as long.
  const double t2 = p4[2] / K(2, 2);
  const double t1 = (p4[1] - K(1, 2) * t2) / K(1, 1);
  const double t0 = (p4[0] - K(0, 1) * t1 - K(0, 2) * t2) / K(0, 0);
  const double k22 = K(2, 2);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      K(i, j) /= k22;
  _K = K;
  _R = R;
  _t = ov::vector::dVector3(t0, t1, t2);
}

void CameraMatrix::invertK()
{
  const M3& K = _K;
  if (std::fabs(K(0, 0)) < kEps)
    throw ov::exception::DivideByZeroException(
        ov::string::String("CameraMatrix::invertK() - divide by 0 (K(0,0))"), OV_SOURCE_LOCATION());
  if (std::fabs(K(1, 1)) < kEps)
    throw ov::exception::DivideByZeroException(
        ov::string::String("CameraMatrix::invertK() - divide by 0 (K(1,1))"), OV_SOURCE_LOCATION());
  const double d = K(0, 0) * K(1, 1);
  // Two factors can pass their own tests and still fail here: 1e-9 times 1e-9 is 1e-18, below the
  // epsilon of about 2.2e-16.
  if (std::fabs(d) < kEps)
    throw ov::exception::DivideByZeroException(
        ov::string::String("CameraMatrix::invertK() - divide by 0 (f)"), OV_SOURCE_LOCATION());
  M3 inv;
  inv(0, 0) = 1.0 / K(0, 0);
  inv(0, 1) = -K(0, 1) / d;
  inv(0, 2) = (K(0, 1) * K(1, 2) - K(0, 2) * K(1, 1)) / d;
  inv(1, 0) = 0.0;
  inv(1, 1) = 1.0 / K(1, 1);
  inv(1, 2) = -K(1, 2) / K(1, 1);
  inv(2, 0) = 0.0;
  inv(2, 1) = 0.0;
  inv(2, 2) = 1.0;
  _Kinv = inv;
}

ov::vector::dVector3 CameraMatrix::applyInverseK(double x, double y) const
{
  return ov::vector::dVector3(_Kinv(0, 0) * x + _Kinv(0, 1) * y + _Kinv(0, 2),
                              _Kinv(1, 1) * y + _Kinv(1, 2), 1.0);
}

ov::vector::dVector3 CameraMatrix::column(unsigned i) const
{
  OV_PRECONDITION(i < 4);
  return ov::vector::dVector3(_P(0, i), _P(1, i), _P(2, i));
}

ov::vector::dVector2 project(const CameraMatrix& camera, const ov::vector::dVector3& X)
{
  const auto& P = camera.P();
  double x[3];
  for (unsigned i = 0; i < 3; ++i)
    x[i] = P(i, 0) * X[0] + P(i, 1) * X[1] + P(i, 2) * X[2] + P(i, 3);
  // Only the magnitude is tested, so a point with a negative third coordinate is still projected.
  if (std::fabs(x[2]) < kEps)
    matrixError("ov::vector::project() - image point at infinity", OV_SOURCE_LOCATION());
  return ov::vector::dVector2(x[0] / x[2], x[1] / x[2]);
}

} // namespace ov::projgeom
