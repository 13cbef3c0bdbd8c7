#pragma once
// A rigid plane transform p ↦ R(θ)·p + t, with the rotation's cached cosine and sine
// (setting the angle sets both). A rotation whose angle is exactly 0 is applied as the
// identity, whatever its cosine and sine hold. A value type.

#include "posekit/numerics/PlanarEstimation.h"
#include "posekit/numerics/Vector.h"

namespace ov::projgeom {

class Euclidean2D
{
public:
  Euclidean2D() = default;
  Euclidean2D(const Rotation2D& r, const ov::vector::dVector2& t) : _r(r), _t(t) {}

  const Rotation2D& rotation() const noexcept { return _r; }
  const ov::vector::dVector2& translation() const noexcept { return _t; }
  double angle() const noexcept { return _r.angle(); }
  void setAngle(double angle) { _r.setAngle(angle); }
  void setTranslation(const ov::vector::dVector2& t) noexcept { _t = t; }

  ov::vector::dVector2 transformPoint(const ov::vector::dVector2& p) const
  {
    return _r.rotate(p) + _t;
  }
  /// Angle −θ, translation −R(−θ)·t.
  Euclidean2D inverse() const
  {
    const Rotation2D back(-_r.angle());
    return Euclidean2D(back, -1.0 * back.rotate(_t));
  }

private:
  Rotation2D _r;
  ov::vector::dVector2 _t;
};

} // namespace ov::projgeom
