/*
 * Tests the fixed-size vector templates: construction, arithmetic, lengths, normalising, angles
 * and the parallel test. Much of it concerns the limits of floating point, where a plain formula
 * would overflow, leave the valid range of acos or miss unit length by a rounding step. Zero
 * vectors get special attention because the operations report them differently: unitVector divides
 * by zero, unify and angle fail a precondition, and isParallel raises a vector error.
 */
#include "posekit/numerics/Vector.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace vector_test {

using namespace ov::vector;
using posekit::test::failureOf;
using posekit::test::preconditionText;

TEST(FixedVector, ConstructionAndPacking)
{
  // A single scalar fills every component, whereas a std::vector must have exactly the fixed
  // length.
  EXPECT_EQ(iVector2(0), iVector2(0, 0));
  const dVector3 v(1, 2, 3);
  EXPECT_EQ(v.x(), 1);
  EXPECT_EQ(v.y(), 2);
  EXPECT_EQ(v.z(), 3);
  EXPECT_EQ(dVector3(std::vector<double>{1, 2, 3}), v);

  // An array of fixed vectors is a packed array of the element type.
  fVector3 arr[2] = {fVector3(1, 2, 3), fVector3(4, 5, 6)};
  // flat[3] is the first component of the second vector, so any padding or extra member in the
  // type would break this.
  const float* flat = arr[0].data();
  EXPECT_EQ(flat[3], 4.0f);
  EXPECT_EQ(flat[5], 6.0f);

  EXPECT_EQ(failureOf([] {
              dVector3(std::vector<double>{1, 2});
            }).message,
            preconditionText("rhs.size() == fix_dim"));
  EXPECT_EQ(failureOf([] {
              dVector3(Dimension{4, 0});
            }).message,
            preconditionText("new_dim[0] == fix_dim"));
}

TEST(FixedVector, Arithmetic)
{
  const dVector3 a(1, 2, 3), b(4, 5, 6);
  EXPECT_EQ(a + b, dVector3(5, 7, 9));
  EXPECT_EQ(b - a, dVector3(3, 3, 3));
  EXPECT_EQ(a * 2.0, dVector3(2, 4, 6));
  EXPECT_EQ(b / 2.0, dVector3(2, 2.5, 3));
  EXPECT_EQ(-a, dVector3(-1, -2, -3));
  EXPECT_EQ(ops::dot(a, b), 32.0);
  // By hand: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3.
  EXPECT_EQ(ops::cross(a, b), dVector3(-3, 6, -3));
  EXPECT_EQ(ops::cross(dVector3(1, 0, 0), dVector3(0, 1, 0)), dVector3(0, 0, 1));
  EXPECT_EQ(ops::elementwiseProduct(a, b), dVector3(4, 10, 18));
  EXPECT_EQ(iVector2(4, 7) - 1, iVector2(3, 6));
}

TEST(FixedVector, FloatSquaredLengthIsWidenedToDouble)
{
  // Each square overflows in float but not in double.
  const fVector2 v(3e20f, 4e20f);
  const double expected = double(3e20f) * double(3e20f) + double(4e20f) * double(4e20f);
  EXPECT_EQ(v.squaredLength(), expected);
  EXPECT_TRUE(std::isfinite(v.squaredLength()));
}

TEST(UnitVector, KnownCasesAndZero)
{
  const dVector4 u = ops::unitVector(dVector4(3, 4, 0, 0));
  EXPECT_DOUBLE_EQ(u[0], 0.6);
  EXPECT_DOUBLE_EQ(u[1], 0.8);
  EXPECT_EQ(u[2], 0.0);

  const dVector3 unit(0, 1, 0);
  // A vector already of unit length comes back unchanged, compared exactly.
  EXPECT_EQ(ops::unitVector(unit), unit);

  const auto f = failureOf([] { ops::unitVector(dVector4(0.0)); });
  EXPECT_EQ(f.code, 1001);
  EXPECT_EQ(f.message, "Divide by zero");
  EXPECT_THROW(ops::unitVector(dVector3(0.0)), ov::exception::DivideByZeroException);
}

TEST(UnitVector, ResultIsNeverFartherFromUnitLengthThanOnePass)
{
  // The fixed seed makes the 500 samples repeatable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-1e3, 1e3);
  for (int n = 0; n < 500; ++n) {
    const dVector4 v(coord(rng), coord(rng), coord(rng), coord(rng));
    const dVector4 u = ops::unitVector(v);
    const dVector4 one_pass = v / v.length();
    EXPECT_LE(std::fabs(u.length() - 1), std::fabs(one_pass.length() - 1));
    // The bound is just over the gap between 1 and the next double, about 2.2e-16.
    EXPECT_LE(std::fabs(u.length() - 1), 2.3e-16);
  }
}

TEST(Unify, NormalisesInPlace)
{
  dVector3 v(0, 3, 4);
  v.unify();
  EXPECT_DOUBLE_EQ(v[1], 0.6);
  EXPECT_DOUBLE_EQ(v[2], 0.8);

  dVector3 exact(0, 0, 1);
  exact.unify();
  EXPECT_EQ(exact, dVector3(0, 0, 1));

  fVector3 f(1, 1, 1);
  f.unify();
  EXPECT_NEAR(f.length(), 1.0, 1e-7);

  // Unlike unitVector, unify treats zero length as a broken precondition rather than a division by
  // zero.
  EXPECT_EQ(failureOf([] { dVector3(0.0).unify(); }).message, preconditionText("this_length != 0"));
}

TEST(Angle, ClampsTheCosine)
{
  EXPECT_EQ(dVector2(1, 0).angle(dVector2(-1, 0)), std::numbers::pi);
  EXPECT_DOUBLE_EQ(dVector2(1, 0).angle(dVector2(0, 2)), std::numbers::pi / 2);
  // Rounding pushes the cosine of these parallel vectors past 1.
  const dVector3 a(0.1, 0.7, 0.1);
  const dVector3 b = a * 0.3;
  // Guards the premise: if the rounding did not exceed 1, the next check would pass without
  // testing the clamp. Unclamped, acos of such a value is NaN.
  ASSERT_GT(ov::vector::ops::dot(a, b) / (a.length() * b.length()), 1.0);
  EXPECT_EQ(a.angle(b), 0.0);
  for (double s : {1.1, 7.0, 1e5, 3.3e-7}) {
    const dVector3 c(0.3, 0.7, 1.9);
    EXPECT_FALSE(std::isnan(c.angle(c * s))) << s;
  }
  EXPECT_EQ(failureOf([] { dVector3(0.0).angle(dVector3(1, 0, 0)); }).message,
            preconditionText("l != 0 && vl != 0"));
}

TEST(IsParallel, ToleranceAndZeroVectors)
{
  const dVector3 zero(0.0);
  // Comparing an object with itself succeeds even at zero length, while the end of this test shows
  // that two separate zero vectors raise an error.
  EXPECT_TRUE(zero.isParallel(zero, 1));
  const dVector3 a(1, 2, 3);
  EXPECT_TRUE(a.isParallel(a * 2.0, 1));
  // Opposite directions count as parallel.
  EXPECT_TRUE(a.isParallel(a * -0.5, 1));
  EXPECT_FALSE(a.isParallel(dVector3(1, 2, 3.001), 1));
  EXPECT_FALSE(a.isParallel(dVector3(3, 2, 1), 100));
  // A deviation of about 1e-12 in the cosine: beyond eps * 1, within eps * 100^3.
  const dVector3 b(1, 2, 3 + 1e-5);
  EXPECT_FALSE(a.isParallel(b, 1));
  // The allowance grows faster than the factor: 1000 * eps would be only 2.2e-13, less than this
  // deviation of about 1.3e-12.
  EXPECT_TRUE(a.isParallel(b, 1000));

  const auto f = failureOf([] {
    const dVector3 z1(0.0), z2(0.0);
    z1.isParallel(z2, 1);
  });
  EXPECT_EQ(f.code, 1052);
  EXPECT_EQ(f.message, "Vector error: Vector::isParallel() - Vector with zero length passed");
}

} // namespace vector_test
