#pragma once
// Helpers of the image core's tests: small transforms of kinds the library
// does not have, and comparisons of points and matrices.

#include "posekit/image/CoordTransformInterface.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace posekit::test {

/// A 2-D transform that is not a homography: (x, y) -> (x + y^2, y).
class ShearSquare2D final
    : public ov::image::coords::CoordTransformBase<ShearSquare2D, ov::image::coords::CoordTransform2D>
{
public:
  ov::vector::dVector2 doFwd(const ov::vector::dVector2& p) const override
  {
    return ov::vector::dVector2(p.x() + p.y() * p.y(), p.y());
  }
  ov::vector::dVector2 doBwd(const ov::vector::dVector2& p) const override
  {
    return ov::vector::dVector2(p.x() - p.y() * p.y(), p.y());
  }
  bool equalContent(const ShearSquare2D&) const { return true; }
};

/// A 3-D transform that is not rigid: a uniform scaling.
class Scale3D final
    : public ov::image::coords::CoordTransformBase<Scale3D, ov::image::coords::CoordTransform3D>
{
public:
  explicit Scale3D(double s = 2.0) : _s(s) {}
  ov::vector::dVector3 doFwd(const ov::vector::dVector3& p) const override { return p * _s; }
  ov::vector::dVector3 doBwd(const ov::vector::dVector3& p) const override { return p / _s; }
  ov::vector::dVector3 doFwdDirection(const ov::vector::dVector3& d) const override { return d; }
  ov::vector::dVector3 doBwdDirection(const ov::vector::dVector3& d) const override { return d; }
  bool equalContent(const Scale3D& o) const { return _s == o._s; }

private:
  double _s;
};

/// A projection that is not a LinearProjectionTransform (the pinhole of
/// K = I written out).
class OddProjection final
    : public ov::image::coords::CoordTransformBase<OddProjection,
                                                   ov::image::coords::ProjectionTransform>
{
public:
  ov::vector::dVector2 doProject(const ov::vector::dVector3& c) const override
  {
    return ov::vector::dVector2(c.x() / c.z(), c.y() / c.z());
  }
  ov::vector::dVector3 doDirection(const ov::vector::dVector2& u) const override
  {
    return ov::vector::dVector3(u.x(), u.y(), 1.0);
  }
  bool equalContent(const OddProjection&) const { return true; }
};

template <class V> double maxAbsDiff(const V& a, const V& b)
{
  double d = 0.0;
  for (unsigned i = 0; i < a.size(); ++i)
    d = std::max(d, std::fabs(double(a[i]) - double(b[i])));
  return d;
}

template <class M> double maxAbsDiffMatrix(const M& a, const M& b)
{
  double d = 0.0;
  for (unsigned k = 0; k < a.count(); ++k)
    d = std::max(d, std::fabs(a.data()[k] - b.data()[k]));
  return d;
}

} // namespace posekit::test
