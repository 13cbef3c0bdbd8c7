/*
 * Composes camera matrices from K, R and t and splits them again. The split factors the left 3 x 3
 * block with rqDecomposition, moves signs between the two factors according to mode, checks the
 * rotation, divides out the scale and finally recovers the translation from the fourth column.
 */
#include "posekit/numerics/CameraMatrixUtils.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/RqDecomposition.h"

#include <cmath>
#include <limits>

namespace ProjGeomPack {

namespace {

using ov::matrix::dMatrix3x3;

constexpr const char* kDecomposeFunction =
    "ProjGeomPack::CameraMatrixUtils::detail::decomposeCameraMatrix";

// The caller passes __LINE__, so the location names the throwing statement and not this helper.
[[noreturn]] void decompositionError(const char* message, int line)
{
  throw ov::exception::LinearAlgebraException(
      ov::string::String(message),
      ov::exception::SourceLocation(line, ov::string::String(__FILE__),
                                    ov::string::String(kDecomposeFunction)));
}

// K = K D and R = D R for the diagonal sign matrix D; K R is unchanged
// because D D = I.
void applySigns(const double (&d)[3], dMatrix3x3& K, dMatrix3x3& R)
{
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      K(i, j) *= d[j];
      R(i, j) *= d[i];
    }
}

} // namespace

namespace CameraMatrixUtils {

ov::matrix::dMatrix3x4 composeCameraMatrix(const dMatrix3x3& K, const dMatrix3x3& R,
                                           const ov::vector::dVector3& t)
{
  ov::matrix::dMatrix3x4 Rt;
  for (unsigned i = 0; i < 3; ++i) {
    for (unsigned j = 0; j < 3; ++j)
      Rt(i, j) = R(i, j);
    Rt(i, 3) = t[i];
  }
  return K * Rt;
}

namespace detail {

void decomposeCameraMatrix(const ov::matrix::dMatrix3x4& P, double& s, dMatrix3x3& K, dMatrix3x3& R,
                           ov::vector::dVector3& t, int mode)
{
  dMatrix3x3 M;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      M(i, j) = P(i, j);
  dMatrix3x3 k, r;
  LinalgPack::detail::rqDecomposition(M, k, r);

  double d[3] = {1.0, 1.0, k(2, 2) < 0 ? -1.0 : 1.0};
  // Both modes give K(0,0) and K(1,1) the same sign and K(2,2) is positive, so det r keeps the
  // sign of det M. A block of negative determinant therefore ends in the exception below.
  if (mode == 0 || mode == 1) {
    const double sigma = mode == 0 ? 1.0 : -1.0;
    if (sigma * k(0, 0) < 0)
      d[0] = -1.0;
    if (sigma * k(1, 1) < 0)
      d[1] = -1.0;
    applySigns(d, k, r);
  } else {
    applySigns(d, k, r);
    // When det r is -1, negating column 0 of k and row 0 of r turns it to +1 and leaves k r as it
    // was.
    if (ov::matrix::ops::determinant3x3(r) <= 0) {
      const double flipX[3] = {-1.0, 1.0, 1.0};
      applySigns(flipX, k, r);
    }
  }
  if (ov::matrix::ops::determinant3x3(r) <= 0)
    decompositionError(
        "ProjGeomPack::decomposeCameraMatrix() - Could not compute a valid decomposition of "
        "camera matrix",
        __LINE__);

  const double scale = k(2, 2);
  if (std::fabs(scale) < std::numeric_limits<double>::epsilon())
    decompositionError("ProjGeomPack::decomposeCameraMatrix() - Could not normalise K matrix.",
                       __LINE__);
  for (double& e : k)
    e /= scale;
  dMatrix3x3 kInverse;
  ov::matrix::ops::inverse3x3(k, kInverse);
  // The fourth column of P carries the scale too, so it is divided out after K^-1. With k =
  // diag(4, 4, 2) before normalising and fourth column (8, 4, 6), scale is 2, K is diag(2, 2, 1)
  // and t is (2, 1, 3).
  ov::vector::dVector3 translation = kInverse * ov::vector::dVector3(P(0, 3), P(1, 3), P(2, 3));
  translation /= scale;

  s = scale;
  K = k;
  R = r;
  t = translation;
}

} // namespace detail

} // namespace CameraMatrixUtils

void decomposeCameraMatrix(const ov::matrix::dMatrix3x4& P, double& s, dMatrix3x3& K, dMatrix3x3& R,
                           ov::vector::dVector3& t)
{
  CameraMatrixUtils::detail::decomposeCameraMatrix(P, s, K, R, t, -1);
}

} // namespace ProjGeomPack
