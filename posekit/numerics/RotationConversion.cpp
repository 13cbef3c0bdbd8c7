/*
 * Converts Euler angles to quaternions and matrices, and matrices back to angles. Both forward
 * conversions multiply three elementary rotations left to right; toEulerAngles inverts the matrix
 * product by reading single entries. One set of formulas serves all the orders, with axes as
 * indices and a sign for their handedness.
 */
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <cmath>
#include <numbers>

namespace ov::projgeom {

namespace detail {

RotationQuaternion<double> oneAxisQuaternion(double angle, unsigned axis)
{
  // Half angles, because a quaternion enters a rotation twice: 90 degrees about axis 2 gives about
  // (0.7071, 0, 0, 0.7071).
  const double c = std::cos(angle / 2);
  const double s = std::sin(angle / 2);
  switch (axis) {
  case 0:
    return RotationQuaternion<double>(c, s, 0, 0);
  case 1:
    return RotationQuaternion<double>(c, 0, s, 0);
  case 2:
    return RotationQuaternion<double>(c, 0, 0, s);
  default:
    PK_NUM_FAIL_FALSE();
  }
}

} // namespace detail

namespace ops {

RotationQuaternion<double> toRotationQuaternion(const ov::vector::dVector3& angles,
                                                ov::geom::RotationOrder order)
{
  RotationQuaternion<double> q =
      detail::oneAxisQuaternion(angles[0], ov::geom::rotationAxis(0, order));
  // multiply appends on the right, so for column vectors the third rotation acts first.
  q.multiply(detail::oneAxisQuaternion(angles[1], ov::geom::rotationAxis(1, order)));
  q.multiply(detail::oneAxisQuaternion(angles[2], ov::geom::rotationAxis(2, order)));
  return q;
}

} // namespace ops
} // namespace ov::projgeom

namespace ov::geom::ops {

namespace {

using ov::matrix::dMatrix3x3;

// The elementary rotation about one axis.
dMatrix3x3 axisRotation(unsigned axis, double c, double s)
{
  switch (axis) {
  case 0:
    return dMatrix3x3(1, 0, 0, 0, c, -s, 0, s, c);
  case 1:
    return dMatrix3x3(c, 0, s, 0, 1, 0, -s, 0, c);
  // Axis 2; toRotationMatrix has validated the order, so no larger index arrives here.
  default:
    return dMatrix3x3(c, -s, 0, s, c, 0, 0, 0, 1);
  }
}

} // namespace

dMatrix3x3 toRotationMatrix(const ov::vector::dVector3& angles, RotationOrder order)
{
  if (!detail::isValidRotationOrder(order))
    PK_NUM_FAIL_FALSE();
  const unsigned a0 = rotationAxis(0, order);
  const unsigned a1 = rotationAxis(1, order);
  const unsigned a2 = rotationAxis(2, order);
  const dMatrix3x3 R0 = axisRotation(a0, std::cos(angles[0]), std::sin(angles[0]));
  const dMatrix3x3 R1 = axisRotation(a1, std::cos(angles[1]), std::sin(angles[1]));
  const dMatrix3x3 R2 = axisRotation(a2, std::cos(angles[2]), std::sin(angles[2]));
  return (R0 * R1) * R2;
}

ov::vector::dVector3 toEulerAngles(const dMatrix3x3& M, RotationOrder order)
{
  if (!detail::isValidRotationOrder(order))
    PK_NUM_FAIL_FALSE();
  const unsigned i = rotationAxis(0, order);
  const unsigned j = rotationAxis(1, order);
  const unsigned k = 3 - i - j; // the axis that is neither i nor j
  // XYZ has i = 0, j = 1 and is cyclic, so s = 1. ZYX has i = 2, j = 1, but (2 + 1) % 3 = 0, so s
  // = -1.
  const bool cyclic = (j == (i + 1) % 3);
  const double s = cyclic ? 1.0 : -1.0;
  const bool proper = rotationAxis(2, order) == i;

  double phi1, phi2, phi3;
  if (!proper) {
    // s * M(i, k) is sin(phi2) and the root is |cos(phi2)|; being non-negative, it keeps phi2
    // within a quarter turn of 0.
    phi2 = std::atan2(s * M(i, k), std::sqrt(M(i, i) * M(i, i) + M(i, j) * M(i, j)));
    // The outer axes are now aligned and only their combined angle is determined: for XYZ, (10,
    // 90, 20) degrees comes back as (0, 90, 30), and (10, -90, 20) as (0, -90, 10).
    if (phi2 == std::numbers::pi / 2) {
      phi1 = 0;
      phi3 = std::atan2(M(k, j), -s * M(k, i));
    } else if (phi2 == -std::numbers::pi / 2) {
      phi1 = 0;
      phi3 = std::atan2(-M(k, j), s * M(k, i));
    } else {
      // Positive in this branch, so the divisions leave the quadrants of atan2 unchanged.
      const double c = std::cos(phi2);
      phi1 = std::atan2(-s * M(j, k) / c, M(k, k) / c);
      phi3 = std::atan2(-s * M(i, j) / c, M(i, i) / c);
    }
  } else {
    phi2 = std::atan2(std::sqrt(M(i, j) * M(i, j) + M(i, k) * M(i, k)), M(i, i));
    if (phi2 == 0) {
      phi1 = 0;
      phi3 = std::atan2(s * M(k, j), M(k, k));
    } else if (phi2 == std::numbers::pi || phi2 == -std::numbers::pi) {
      // Here the outer turns oppose each other: for XYX, (10, 180, 30) degrees comes back as (0,
      // 180, 20).
      phi1 = 0;
      phi3 = std::atan2(-s * M(k, j), -M(k, k));
    } else {
      const double n = std::sin(phi2);
      phi1 = std::atan2(M(j, i) / n, -s * M(k, i) / n);
      phi3 = std::atan2(M(i, j) / n, s * M(i, k) / n);
    }
  }
  return ov::vector::dVector3(phi1, phi2, phi3);
}

} // namespace ov::geom::ops
