/*
 * Tests interpolation between rotations about the z axis, where the expected result is simply the
 * rotation by the interpolated angle. Fractions outside the range from 0 to 1 must fail a
 * precondition.
 */
#include "posekit/numerics/QuaternionSlerp.h"

#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quaternion_slerp_test {

using ov::projgeom::dRotationQuaternion;
using ov::projgeom::ops::slerp;
using posekit::test::failureOf;
using posekit::test::preconditionText;

// Stores the cosine of the half angle first and the sine last, so slerping between two such
// rotations interpolates the angle linearly.
dRotationQuaternion aboutZ(double angle)
{
  return dRotationQuaternion(std::cos(angle / 2), 0.0, 0.0, std::sin(angle / 2));
}

// Compares components, so q and -q count as different although they describe the same rotation.
void expectNear(const dRotationQuaternion& a, const dRotationQuaternion& b)
{
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_NEAR(a[i], b[i], 1e-12) << "component " << i;
}

TEST(QuaternionSlerp, FollowsTheArcBetweenItsEnds)
{
  const double pi = std::numbers::pi;
  const dRotationQuaternion q0 = aboutZ(0.2);
  const dRotationQuaternion q1 = aboutZ(0.2 + pi / 2);
  expectNear(slerp(q0, q1, 0.0), q0);
  expectNear(slerp(q0, q1, 1.0), q1);
  // A quarter of the way along a 90 degree arc is pi / 8 beyond the starting angle of 0.2.
  expectNear(slerp(q0, q1, 0.25), aboutZ(0.2 + pi / 8));
  // A result is of unit norm, and the arc from a rotation to itself stays there.
  EXPECT_NEAR(slerp(q0, q1, 0.7).norm(), 1.0, 1e-15);
  // The angle between equal ends is 0, where the usual slerp weights would be 0 / 0; the result
  // must be exactly the input.
  EXPECT_EQ(slerp(q1, q1, 0.5), q1);
}

TEST(QuaternionSlerp, RefusesFractionsOutsideZeroToOne)
{
  const dRotationQuaternion q;
  EXPECT_EQ(failureOf([&] { slerp(q, q, -0.1); }).message, preconditionText("t >= 0"));
  EXPECT_EQ(failureOf([&] { slerp(q, q, 1.5); }).message, preconditionText("t <= 1"));
  // Comparisons with NaN are false, so it fails t >= 0, the first of the two conditions.
  EXPECT_EQ(failureOf([&] { slerp(q, q, std::nan("")); }).message, preconditionText("t >= 0"));
}

} // namespace quaternion_slerp_test
