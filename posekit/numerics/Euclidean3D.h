#pragma once
// Rigid transforms: a rotation quaternion and a translation, mapping a point
// p to R(q) p + t. `dEuclidean3D` is seven doubles in the order w, x, y, z,
// tx, ty, tz; every head pose travels as one. Plain values; no locking.

#include "posekit/numerics/RotationQuaternion.h"

namespace ov::projgeom {

namespace ops {
// The quaternion of a rotation matrix (SpatialEstimation.h).
RotationQuaternion<double> toRotationQuaternion(const ov::matrix::dMatrix3x3& M);
} // namespace ops

template <class T> class Euclidean3D
{
public:
  using Vector3 = ov::vector::FixedVector<T, 3>;
  using Quaternion = RotationQuaternion<T>;

  // Writable view of one part (rotation or translation): holds a copy of the
  // part and the owner; assigning through it writes that part back into the
  // owner and leaves the other part alone.
  template <class Part, Part Euclidean3D::*member> class PartProxy
  {
  public:
    explicit PartProxy(Euclidean3D& owner) noexcept : _owner(owner), _copy(owner.*member) {}
    PartProxy& operator=(const Part& part) noexcept
    {
      _copy = part;
      _owner.*member = part;
      return *this;
    }
    operator const Part&() const noexcept { return _copy; }
    const Part& value() const noexcept { return _copy; }

  private:
    Euclidean3D& _owner;
    Part _copy;
  };

  // The identity transform.
  Euclidean3D() noexcept = default;
  Euclidean3D(const Quaternion& q, const Vector3& t) noexcept : _q(q), _t(t) {}
  // From a rotation matrix, converted by ops::toRotationQuaternion, and a
  // translation.
  Euclidean3D(const ov::matrix::dMatrix3x3& R, const Vector3& t)
    requires std::is_same_v<T, double>
      : _q(ops::toRotationQuaternion(R)), _t(t)
  {
  }

  const Quaternion& rotation() const noexcept { return _q; }
  const Vector3& translation() const noexcept { return _t; }

  auto rotationProxy() noexcept { return PartProxy<Quaternion, &Euclidean3D::_q>(*this); }
  auto translationProxy() noexcept { return PartProxy<Vector3, &Euclidean3D::_t>(*this); }

  // R(q) p + t.
  Vector3 transformPoint(const Vector3& p) const noexcept { return _q.rotate(p) + _t; }
  // R(q)^-1 (p - t), the point that transformPoint takes to p.
  Vector3 inverseTransformPoint(const Vector3& p) const noexcept { return _q.rotateInverse(p - _t); }

  // The transform that applies `other` first and this one after it:
  // (q_this (x) q_other renormalised with w >= 0, t_this + R(q_this) t_other).
  Euclidean3D compose(const Euclidean3D& other) const
  {
    Quaternion q = _q;
    q.multiply(other._q);
    return Euclidean3D(q, _t + _q.rotate(other._t));
  }

  // (conjugate, unit-tested and negated as a whole when w < 0;
  // -R(q_inverse) t).
  Euclidean3D inverse() const
  {
    const Quaternion qi(_q.w(), -_q.x(), -_q.y(), -_q.z());
    return Euclidean3D(qi, -qi.rotate(_t));
  }

  // Exact equality of all seven values.
  bool equals(const Euclidean3D& o) const noexcept { return _q == o._q && _t == o._t; }
  bool operator==(const Euclidean3D& o) const noexcept { return equals(o); }

private:
  Quaternion _q;
  Vector3 _t;
};

using dEuclidean3D = Euclidean3D<double>;
using fEuclidean3D = Euclidean3D<float>;

static_assert(sizeof(dEuclidean3D) == 7 * sizeof(double), "seven packed doubles");

} // namespace ov::projgeom
