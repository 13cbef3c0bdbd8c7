#pragma once
// Spatial similarities: a scale s, a rotation quaternion q and a translation
// t (eight doubles in this order), mapping x to s R(q) x + t. Plain value.

#include "posekit/numerics/RotationQuaternion.h"

namespace ov::projgeom {

class Similarity3D
{
public:
  using Vector3 = ov::vector::dVector3;

  // The identity: scale 1, no rotation, no translation.
  Similarity3D() noexcept = default;
  Similarity3D(double scale, const RotationQuaternion<double>& q, const Vector3& t) noexcept
      : _scale(scale), _q(q), _t(t)
  {
  }

  double scale() const noexcept { return _scale; }
  const RotationQuaternion<double>& rotation() const noexcept { return _q; }
  const Vector3& translation() const noexcept { return _t; }

  // s R(q) x + t.
  Vector3 transformPoint(const Vector3& x) const noexcept { return _q.rotate(x) * _scale + _t; }

  // [s·R t; 0 0 0 1].
  ov::matrix::dMatrix4x4 matrix() const noexcept {
    const auto R = _q.rotationMatrix();
    ov::matrix::dMatrix4x4 M;
    for (unsigned r = 0; r < 3; ++r) {
      for (unsigned c = 0; c < 3; ++c) M(r, c) = _scale * R(r, c);
      M(r, 3) = _t[r];
    }
    M(3, 3) = 1.0;
    return M;
  }

  // Scale 1/s, the conjugate rotation (unit-tested, w >= 0) and translation
  // -(1/s) R(q^-1) t.
  Similarity3D inverse() const {
    const RotationQuaternion<double> qi(_q.w(), -_q.x(), -_q.y(), -_q.z());
    const double si = 1.0 / _scale;
    return Similarity3D(si, qi, -(qi.rotate(_t) * si));
  }

  bool operator==(const Similarity3D& o) const noexcept
  {
    return _scale == o._scale && _q == o._q && _t == o._t;
  }

private:
  double _scale = 1.0;
  RotationQuaternion<double> _q;
  Vector3 _t;
};

// The float form the renderers use: float scale, float quaternion and float
// translation, mapping points the same way (s R(q) x + t, in float).
class fSimilarity3D
{
public:
  using Vector3 = ov::vector::fVector3;

  fSimilarity3D() noexcept = default;
  fSimilarity3D(float scale, const RotationQuaternion<float>& q, const Vector3& t) noexcept
      : _scale(scale), _q(q), _t(t)
  {
  }

  float scale() const noexcept { return _scale; }
  const RotationQuaternion<float>& rotation() const noexcept { return _q; }
  const Vector3& translation() const noexcept { return _t; }

  Vector3 transformPoint(const Vector3& x) const noexcept { return _q.rotate(x) * _scale + _t; }

private:
  float _scale = 1.0f;
  RotationQuaternion<float> _q;
  Vector3 _t;
};

} // namespace ov::projgeom
