/*
 * Checks that a planar rigid transform followed by its inverse returns a point to where it was,
 * and that a positive quarter turn takes (1, 0) to (0, 1).
 */
#include "posekit/numerics/Euclidean2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace euclidean2_d_test {

using ov::projgeom::Euclidean2D;
using ov::projgeom::Rotation2D;
using ov::vector::dVector2;

TEST(Euclidean2D, inverseUndoesTheTransform)
{
  const Euclidean2D e(Rotation2D(0.7), dVector2(3, -2));
  const dVector2 p(1.5, 4);
  const dVector2 back = e.inverse().transformPoint(e.transformPoint(p));
  EXPECT_NEAR(back.x(), p.x(), 1e-12);
  EXPECT_NEAR(back.y(), p.y(), 1e-12);
  // The tolerance of zero asks for the exactly negated angle.
  EXPECT_NEAR(e.inverse().angle(), -0.7, 0);

  Euclidean2D quarter;
  quarter.setAngle(std::numbers::pi / 2);
  const dVector2 q = quarter.transformPoint(dVector2(1, 0));
  EXPECT_NEAR(q.x(), 0, 1e-15);
  EXPECT_NEAR(q.y(), 1, 1e-15);
}

} // namespace euclidean2_d_test
