#pragma once
// Unit rotation quaternions (w, x, y, z), scalar part first.
//
// Invariants: unit norm (checked by `checkUnity`: 1e-15 for double, 1e-6 for
// float) and, for every quaternion made from components, from Euler angles or
// by multiplication, w >= 0 (q and -q are the same rotation; -0 counts as
// non-negative). The identity is (1, 0, 0, 0). Plain values; no locking.

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/RotationOrder.h"

#include <cmath>
#include <type_traits>

namespace ov::projgeom {

// Tag of the constructor that normalises its components instead of testing
// them (estimators hand in eigenvectors).
struct NormalizeComponents
{
};
inline constexpr NormalizeComponents normalizeComponents{};

template <class T> class RotationQuaternion
{
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>);

public:
  using value_type = T;
  using Vector3 = ov::vector::FixedVector<T, 3>;
  using Matrix3 = ov::matrix::FixedMatrix<T, 3, 3>;

  RotationQuaternion() noexcept : _q{T(1), T(0), T(0), T(0)} {}

  // Copies the components, runs `checkUnity`, then negates all four when
  // w < 0.
  // throws: the check-condition exception "Unit norm error : " + deviation.
  RotationQuaternion(T w, T x, T y, T z) : _q{w, x, y, z}
  {
    checkUnity();
    applySignRule();
  }

  // Normalises the components with `unitVector`; no unit test and no sign
  // rule.
  // throws: DivideByZeroException for four zeros.
  RotationQuaternion(T w, T x, T y, T z, NormalizeComponents)
  {
    const auto u = ov::vector::ops::unitVector(ov::vector::FixedVector<T, 4>(w, x, y, z));
    for (unsigned i = 0; i < 4; ++i)
      _q[i] = u[i];
  }

  // Fails when |1 - norm| exceeds the tolerance; the norm is computed with
  // scaling by the largest magnitude, in T.
  void checkUnity() const
  {
    const T deviation = std::fabs(T(1) - norm());
    if (deviation > tolerance()) {
      if constexpr (std::is_same_v<T, double>)
        ov::numerics::detail::throwUnitNormError(
            deviation, __LINE__, __FILE__, "ov::projgeom::RotationQuaternion<double>::checkUnity");
      else
        ov::numerics::detail::throwUnitNormError(
            deviation, __LINE__, __FILE__, "ov::projgeom::RotationQuaternion<float>::checkUnity");
    }
  }

  static constexpr T tolerance() noexcept
  {
    if constexpr (std::is_same_v<T, double>)
      return 1e-15;
    else
      return 1e-6f;
  }

  // Scaled Euclidean norm m * sqrt(sum((c * (1/m))^2)), m the largest
  // magnitude (0 for the zero quaternion).
  T norm() const noexcept
  {
    T m = T(0);
    for (T c : _q)
      m = std::max(m, std::fabs(c));
    if (m == T(0))
      return T(0);
    const T inv = T(1) / m;
    T sum = T(0);
    for (T c : _q) {
      const T s = c * inv;
      sum += s * s;
    }
    return m * std::sqrt(sum);
  }

  // q becomes q (x) r (Hamilton product), renormalised by `unitVector`, then
  // the w >= 0 rule.
  RotationQuaternion& multiply(const RotationQuaternion& r)
  {
    const T a = _q[0], b = _q[1], c = _q[2], d = _q[3];
    const T e = r._q[0], f = r._q[1], g = r._q[2], h = r._q[3];
    const ov::vector::FixedVector<T, 4> p(
        a * e - b * f - c * g - d * h, b * e + a * f + c * h - d * g, a * g - b * h + c * e + d * f,
        b * g + a * h - c * f + d * e);
    const auto u = ov::vector::ops::unitVector(p);
    for (unsigned i = 0; i < 4; ++i)
      _q[i] = u[i];
    applySignRule();
    return *this;
  }

  // v' = 2 (u.v) u + (s^2 - u.u) v + 2 s (u x v) for q = (s, u); v itself
  // when s is exactly 1.
  Vector3 rotate(const Vector3& v) const noexcept { return rotateWithCrossFactor(v, T(2) * _q[0]); }

  // R(q)^-1 v, the rotation by the conjugate: as `rotate` with the sign of
  // the cross term reversed; v itself when s is exactly 1.
  Vector3 rotateInverse(const Vector3& v) const noexcept
  {
    return rotateWithCrossFactor(v, -(T(2) * _q[0]));
  }

  // The 3x3 matrix that rotates column vectors, written with squares.
  Matrix3 rotationMatrix() const noexcept
  {
    const T w = _q[0], x = _q[1], y = _q[2], z = _q[3];
    const T ww = w * w, xx = x * x, yy = y * y, zz = z * z;
    return Matrix3(ww + xx - yy - zz, T(2) * x * y - T(2) * w * z, T(2) * w * y + T(2) * x * z,
                   T(2) * w * z + T(2) * x * y, ww - xx + yy - zz, T(2) * y * z - T(2) * w * x,
                   T(2) * x * z - T(2) * w * y, T(2) * w * x + T(2) * y * z, ww - xx - yy + zz);
  }

  // Euler angles (phi1, phi2, phi3) of the rotation matrix in `order`.
  // requires: a valid order ("false").
  ov::vector::dVector3 toEulerAngles(ov::geom::RotationOrder order) const;

  T operator[](unsigned i) const noexcept { return _q[i]; }
  T w() const noexcept { return _q[0]; }
  T x() const noexcept { return _q[1]; }
  T y() const noexcept { return _q[2]; }
  T z() const noexcept { return _q[3]; }

  // The four components (w, x, y, z) as a dynamic vector of doubles.
  ov::vector::dVector toVector() const
  {
    ov::vector::dVector v(4);
    for (unsigned i = 0; i < 4; ++i)
      v[i] = static_cast<double>(_q[i]);
    return v;
  }

  // Exact equality of the four components.
  bool operator==(const RotationQuaternion& o) const noexcept
  {
    return _q[0] == o._q[0] && _q[1] == o._q[1] && _q[2] == o._q[2] && _q[3] == o._q[3];
  }

private:
  Vector3 rotateWithCrossFactor(const Vector3& v, T k3) const noexcept
  {
    const T s = _q[0];
    if (s == T(1))
      return v;
    const Vector3 u(_q[1], _q[2], _q[3]);
    const T uv = ov::vector::ops::dot(u, v);
    const T uu = ov::vector::ops::dot(u, u);
    const Vector3 c = ov::vector::ops::cross(u, v);
    const T k1 = T(2) * uv;
    const T k2 = s * s - uu;
    return Vector3(k1 * u[0] + k2 * v[0] + k3 * c[0], k1 * u[1] + k2 * v[1] + k3 * c[1],
                   k1 * u[2] + k2 * v[2] + k3 * c[2]);
  }

  void applySignRule() noexcept
  {
    if (_q[0] < T(0))
      for (T& c : _q)
        c = -c;
  }

  T _q[4];
};

using dRotationQuaternion = RotationQuaternion<double>;
using fRotationQuaternion = RotationQuaternion<float>;

static_assert(sizeof(RotationQuaternion<double>) == 4 * sizeof(double));

namespace detail {
// The rotation by `angle` about axis 0, 1 or 2: (cos(angle/2), sin(angle/2)
// in the axis's component), through the checking constructor (so angles
// beyond +-pi give the negated quaternion).
// requires: axis <= 2 ("false").
RotationQuaternion<double> oneAxisQuaternion(double angle, unsigned axis);
} // namespace detail

namespace ops {
// q_a0(phi1) (x) q_a1(phi2) (x) q_a2(phi3) for the axes of the order,
// multiplied left to right (renormalised, w >= 0).
// requires: every axis digit of the order <= 2 ("false").
RotationQuaternion<double> toRotationQuaternion(const ov::vector::dVector3& angles,
                                                ov::geom::RotationOrder order);
} // namespace ops

} // namespace ov::projgeom

namespace ov::geom::ops {

// R = R_a0(phi1) R_a1(phi2) R_a2(phi3).
// requires: one of the twelve orders ("false").
ov::matrix::dMatrix3x3 toRotationMatrix(const ov::vector::dVector3& angles, RotationOrder order);

// Euler angles of a rotation matrix: phi2 in [-pi/2, pi/2] for Tait-Bryan
// orders, [0, pi] for proper ones. At the singular middle angles (exact
// comparisons) phi1 is 0 and the whole rotation about the aligned axes goes
// into phi3.
// requires: one of the twelve orders ("false").
ov::vector::dVector3 toEulerAngles(const ov::matrix::dMatrix3x3& M, RotationOrder order);

} // namespace ov::geom::ops

namespace ov::projgeom {

template <class T>
ov::vector::dVector3 RotationQuaternion<T>::toEulerAngles(ov::geom::RotationOrder order) const
{
  const Matrix3 R = rotationMatrix();
  ov::matrix::dMatrix3x3 M;
  for (unsigned k = 0; k < 9; ++k)
    M.data()[k] = static_cast<double>(R.data()[k]);
  return ov::geom::ops::toEulerAngles(M, order);
}

} // namespace ov::projgeom
