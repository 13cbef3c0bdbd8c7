/*
 * Checks unit quaternions, Euler angles in twelve axis orders and rigid transforms against
 * matrices that the test builds by hand. Angles go to a matrix and to a quaternion, both are
 * compared with a product of elementary rotations, and then both are turned back into angles. Many
 * checks depend on the sign rule: a quaternion and its negative are the same rotation, and the
 * product and the plain constructor keep the one with w >= 0, while the normalising constructor
 * leaves the sign alone. Random inputs come from generators with fixed seeds, so a failing case
 * can be repeated.
 */
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/MatrixOps.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace rotation_test {

using namespace ov::projgeom;
using ov::geom::RotationOrder;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector3;
using posekit::test::failureOf;
using posekit::test::preconditionText;
using dQ = RotationQuaternion<double>;

constexpr double pi = std::numbers::pi;

// Six of these orders repeat the first axis at the end and six use three different axes; isProper
// tells them apart.
const RotationOrder kAllOrders[] = {ov::geom::XYX, ov::geom::XYZ, ov::geom::XZX, ov::geom::XZY,
                                    ov::geom::YXY, ov::geom::YXZ, ov::geom::YZX, ov::geom::YZY,
                                    ov::geom::ZXY, ov::geom::ZXZ, ov::geom::ZYX, ov::geom::ZYZ};

// The answer decides where the middle angle is unique and where it is singular: from 0 to pi when
// the outer axes are equal, from -pi/2 to pi/2 otherwise.
bool isProper(RotationOrder o)
{
  return ov::geom::rotationAxis(0, o) == ov::geom::rotationAxis(2, o);
}

// The elementary rotation about an axis, written out independently of the
// library.
dMatrix3x3 axis(unsigned a, double c, double s)
{
  // The matrices act on column vectors: about axis 2 with c = 0 and s = 1, (1, 0, 0) goes to (0,
  // 1, 0). Cosine and sine are separate arguments so that a caller can pass exact values such as
  // -1 and 0.
  if (a == 0)
    return dMatrix3x3(1, 0, 0, 0, c, -s, 0, s, c);
  if (a == 1)
    return dMatrix3x3(c, 0, s, 0, 1, 0, -s, 0, c);
  return dMatrix3x3(c, -s, 0, s, c, 0, 0, 0, 1);
}
dMatrix3x3 axis(unsigned a, double angle)
{
  return axis(a, std::cos(angle), std::sin(angle));
}

double maxDiff(const dMatrix3x3& a, const dMatrix3x3& b)
{
  double d = 0;
  for (unsigned k = 0; k < 9; ++k)
    d = std::max(d, std::fabs(a.data()[k] - b.data()[k]));
  return d;
}

// Four normal draws scaled to unit length spread evenly over all rotations. The sign is not
// adjusted, so w may be negative and the tests meet both forms.
dQ randomQuaternion(std::mt19937& rng)
{
  std::normal_distribution<double> n;
  return dQ(n(rng), n(rng), n(rng), n(rng), normalizeComponents);
}

TEST(RotationQuaternion, ComponentConstructorChecksUnityAndSign)
{
  EXPECT_EQ(dQ(-1, 0, 0, 0), dQ(1, 0, 0, 0));
  const dQ x(0, 1, 0, 0);
  EXPECT_EQ(x.x(), 1);
  const dQ minus_zero(-0.0, -1, 0, 0); // -0 counts as non-negative
  EXPECT_EQ(minus_zero.x(), -1);
  // A negative w flips all four components, so this becomes (0.5, -0.5, 0.5, -0.5).
  const dQ half(-0.5, 0.5, -0.5, 0.5);
  EXPECT_EQ(half.w(), 0.5);
  EXPECT_EQ(half.x(), -0.5);

  // The small component puts the squared norm 1e-14 above 1, which the double form already
  // refuses.
  const auto f = failureOf([] { dQ(1, 1e-7, 0, 0); });
  EXPECT_EQ(f.code, 1);
  // rfind with position 0 tests for a prefix; the text after it is left open because it depends on
  // the error.
  EXPECT_EQ(f.message.rfind("An internal error has occured: Unit norm error : ", 0), 0u)
      << f.message;
  EXPECT_THROW(dQ(1, 1e-7, 0, 0), ov::debug::detail::CheckconditionException);
  EXPECT_THROW(dQ(0, 0, 0, 0), ov::debug::detail::CheckconditionException);
  // The float form has the wider tolerance.
  EXPECT_NO_THROW(RotationQuaternion<float>(1, 1e-4f, 0, 0));
  EXPECT_THROW(RotationQuaternion<float>(1, 2e-3f, 0, 0),
               ov::debug::detail::CheckconditionException);
}

TEST(RotationQuaternion, NormalisingConstructorKeepsTheSign)
{
  // Dividing by the length 2 gives w = -1, and it stays negative here, unlike in the constructor
  // without the tag.
  const dQ q(-2, 0, 0, 0, normalizeComponents);
  EXPECT_EQ(q.w(), -1);
  const dQ r(1, 1, 1, 1, normalizeComponents);
  EXPECT_DOUBLE_EQ(r.z(), 0.5);
  // A zero length cannot be scaled to 1, and this constructor reports it with an exception of its
  // own rather than the unit norm one.
  EXPECT_THROW(dQ(0, 0, 0, 0, normalizeComponents), ov::exception::DivideByZeroException);
}

TEST(RotationQuaternion, ProductRotationAndMatrixAgree)
{
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-5, 5);
  for (int n = 0; n < 300; ++n) {
    const dQ a = randomQuaternion(rng), b = randomQuaternion(rng);
    // multiply changes its object, so the product is formed in a copy and a stays usable for the
    // checks below.
    dQ ab = a;
    ab.multiply(b);
    EXPECT_GE(ab.w(), 0.0);
    EXPECT_NO_THROW(ab.checkUnity());
    // The quaternion product has the same order as the matrix product: b acts on a vector first,
    // then a.
    EXPECT_LT(maxDiff(ab.rotationMatrix(), a.rotationMatrix() * b.rotationMatrix()), 1e-14);

    const dVector3 v(u(rng), u(rng), u(rng));
    const dVector3 r = a.rotate(v);
    const dVector3 m = a.rotationMatrix() * v;
    const dVector3 ri = a.rotateInverse(v);
    // The inverse of a rotation matrix is its transpose, which gives an independent reference for
    // rotateInverse.
    const dVector3 mi = ov::matrix::ops::transpose(a.rotationMatrix()) * v;
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_NEAR(r[i], m[i], 1e-13);
      EXPECT_NEAR(ri[i], mi[i], 1e-13);
    }
    // The matrix is a proper rotation.
    const dMatrix3x3 R = a.rotationMatrix();
    EXPECT_TRUE(ov::matrix::ops::isIdentity3x3(R * ov::matrix::ops::transpose(R), 1e-14));
  }
  // The identity returns the vector untouched, bit for bit.
  const dVector3 odd(1e-300, -7.25, 3e300);
  EXPECT_EQ(dQ().rotate(odd), odd);
  EXPECT_EQ(dQ().rotateInverse(odd), odd);
}

TEST(RotationQuaternion, ProductFollowsHamiltonsRule)
{
  // i j = k, j i = -k (negated to w >= 0 it stays (0, 0, 0, -1) since w = 0).
  dQ i(0, 1, 0, 0);
  i.multiply(dQ(0, 0, 1, 0));
  EXPECT_EQ(i, dQ(0, 0, 0, 1));
  dQ j(0, 0, 1, 0);
  j.multiply(dQ(0, 1, 0, 0));
  EXPECT_EQ(j, dQ(0, 0, 0, -1));
  // i i = -1, kept as +1 by the sign rule.
  dQ ii(0, 1, 0, 0);
  ii.multiply(dQ(0, 1, 0, 0));
  EXPECT_EQ(ii, dQ(1, 0, 0, 0));
}

TEST(OneAxisQuaternion, AnglesAndAxes)
{
  // Half of 3·pi/2 has cosine -0.7071 and sine 0.7071. The sign rule negates both, so w is
  // positive and x negative.
  const dQ q = detail::oneAxisQuaternion(3 * pi / 2, 0);
  EXPECT_NEAR(q.w(), 0.70710678118654757, 1e-15);
  EXPECT_NEAR(q.x(), -0.70710678118654757, 1e-15);
  EXPECT_EQ(failureOf([] { detail::oneAxisQuaternion(1, 3); }).message, preconditionText("false"));
}

TEST(EulerAngles, KnownQuaternions)
{
  EXPECT_EQ(ops::toRotationQuaternion(dVector3(0, 0, 0), ov::geom::XYZ), dQ());
  // The quaternion holds the half angle, so a turn of pi/2 about x gives the cosine and sine of
  // pi/4.
  const dQ q = ops::toRotationQuaternion(dVector3(pi / 2, 0, 0), ov::geom::XYZ);
  EXPECT_NEAR(q.w(), std::cos(pi / 4), 1e-16);
  EXPECT_NEAR(q.x(), std::sin(pi / 4), 1e-16);
  EXPECT_EQ(q.y(), 0);
  EXPECT_EQ(q.z(), 0);
}

TEST(EulerAngles, AllOrdersBothWays)
{
  std::mt19937 rng(3);
  // The margin of 1e-3 keeps the outer angles away from ±pi, where a tiny error could bring back
  // the same angle with the opposite sign.
  std::uniform_real_distribution<double> outer(-pi + 1e-3, pi - 1e-3);
  for (RotationOrder order : kAllOrders) {
    const unsigned a0 = ov::geom::rotationAxis(0, order), a1 = ov::geom::rotationAxis(1, order),
                   a2 = ov::geom::rotationAxis(2, order);
    // Outside these ranges another triple of angles describes the same rotation, and the
    // comparison with the original angles would fail. The margin also keeps clear of the singular
    // middle angles, which have their own test.
    std::uniform_real_distribution<double> middle =
        isProper(order) ? std::uniform_real_distribution<double>(1e-3, pi - 1e-3)
                        : std::uniform_real_distribution<double>(-pi / 2 + 1e-3, pi / 2 - 1e-3);
    for (int n = 0; n < 100; ++n) {
      const dVector3 angles(outer(rng), middle(rng), outer(rng));
      const dMatrix3x3 M = ov::geom::ops::toRotationMatrix(angles, order);
      // The first angle's matrix stands leftmost, so the third rotation is the first to act on a
      // vector.
      const dMatrix3x3 reference = axis(a0, angles[0]) * axis(a1, angles[1]) * axis(a2, angles[2]);
      ASSERT_LT(maxDiff(M, reference), 1e-15) << std::hex << order;

      // Near a singular middle angle the outer angles are found from entries as small as about
      // 1e-3, so rounding errors grow about a thousandfold. That is why angles get a wider
      // tolerance than matrix entries.
      const dVector3 back = ov::geom::ops::toEulerAngles(M, order);
      for (unsigned i = 0; i < 3; ++i)
        ASSERT_NEAR(back[i], angles[i], 1e-9) << std::hex << order;

      const dQ q = ops::toRotationQuaternion(angles, order);
      ASSERT_GE(q.w(), 0.0);
      ASSERT_LT(maxDiff(q.rotationMatrix(), M), 1e-14) << std::hex << order;
      const dVector3 via_q = q.toEulerAngles(order);
      for (unsigned i = 0; i < 3; ++i)
        ASSERT_NEAR(via_q[i], angles[i], 1e-7);
    }
  }
}

TEST(EulerAngles, SingularMiddleAnglesPutEverythingIntoTheThird)
{
  // Tait-Bryan at +-pi/2 and proper orders at 0: the middle angle comes out
  // exactly singular, the first is 0 and the angles still rebuild the matrix.
  for (RotationOrder order : kAllOrders) {
    const std::vector<double> singular =
        isProper(order) ? std::vector<double>{0.0} : std::vector<double>{pi / 2, -pi / 2};
    for (double mid : singular) {
      const dMatrix3x3 M = ov::geom::ops::toRotationMatrix(dVector3(0.3, mid, 0.2), order);
      const dVector3 e = ov::geom::ops::toEulerAngles(M, order);
      EXPECT_EQ(e[1], mid) << std::hex << order;
      EXPECT_EQ(e[0], 0.0) << std::hex << order;
      // At a singular angle only a combination of the outer angles is fixed, so 0.3 and 0.2 cannot
      // come back one by one; comparing the rebuilt matrix is what still makes sense.
      EXPECT_LT(maxDiff(ov::geom::ops::toRotationMatrix(e, order), M), 1e-15) << std::hex << order;
    }
  }
  const dVector3 xyz = ov::geom::ops::toEulerAngles(
      ov::geom::ops::toRotationMatrix(dVector3(0.3, pi / 2, 0.2), ov::geom::XYZ), ov::geom::XYZ);
  // For XYZ at +pi/2 the outer turns add up: 0.3 + 0.2 = 0.5, all of it in the third angle.
  EXPECT_NEAR(xyz[2], 0.5, 1e-15);

  EXPECT_EQ(
      ov::geom::ops::toEulerAngles(ov::matrix::ops::identityMatrix<dMatrix3x3>(), ov::geom::XYX),
      dVector3(0, 0, 0));

  // A proper order at exactly pi: R_i(a) R_j(pi) R_i(c) = R_j(pi) R_i(c - a).
  for (RotationOrder order : kAllOrders) {
    if (!isProper(order))
      continue;
    const unsigned i = ov::geom::rotationAxis(0, order), j = ov::geom::rotationAxis(1, order);
    // The half turn is given as cosine -1 and sine 0 because the computed sine of pi is about
    // 1.2e-16, not zero, and the matrix would then not be exactly singular.
    const dMatrix3x3 M = axis(i, 0.5) * axis(j, -1.0, 0.0) * axis(i, 0.2);
    const dVector3 e = ov::geom::ops::toEulerAngles(M, order);
    EXPECT_EQ(e[1], pi) << std::hex << order;
    EXPECT_EQ(e[0], 0.0);
    EXPECT_NEAR(e[2], 0.2 - 0.5, 1e-15) << std::hex << order;
  }
}

TEST(EulerAngles, UnknownOrdersAndPositions)
{
  const auto bad = static_cast<RotationOrder>(0x013);
  EXPECT_EQ(failureOf([&] { ov::geom::ops::toRotationMatrix(dVector3(0.0), bad); }).message,
            preconditionText("false"));
  EXPECT_EQ(failureOf([&] { ov::geom::ops::toEulerAngles(dMatrix3x3(), bad); }).message,
            preconditionText("false"));
  EXPECT_EQ(failureOf([&] { ops::toRotationQuaternion(dVector3(0.0), bad); }).message,
            preconditionText("false"));
  EXPECT_EQ(failureOf([] { ov::geom::rotationAxis(3, ov::geom::XYZ); }).message,
            preconditionText("i < 3"));
  // Axes are numbered x = 0, y = 1, z = 2, so ZXY reads 2, 0, 1.
  EXPECT_EQ(ov::geom::rotationAxis(0, ov::geom::ZXY), 2u);
  EXPECT_EQ(ov::geom::rotationAxis(1, ov::geom::ZXY), 0u);
  EXPECT_EQ(ov::geom::rotationAxis(2, ov::geom::ZXY), 1u);
}

TEST(Euclidean3D, ComposeInverseAndPoints)
{
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-10, 10);
  for (int n = 0; n < 200; ++n) {
    const dEuclidean3D a(randomQuaternion(rng), dVector3(u(rng), u(rng), u(rng)));
    const dEuclidean3D b(randomQuaternion(rng), dVector3(u(rng), u(rng), u(rng)));
    const dVector3 p(u(rng), u(rng), u(rng));

    // compose follows the same order as the quaternion product: a.compose(b) applies b first.
    const dVector3 twice = a.transformPoint(b.transformPoint(p));
    const dVector3 once = a.compose(b).transformPoint(p);
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_NEAR(once[i], twice[i], 1e-12);

    const dVector3 back = a.inverse().transformPoint(a.transformPoint(p));
    // The way back is tested twice, through a transform built by inverse and directly through
    // inverseTransformPoint.
    const dVector3 undone = a.inverseTransformPoint(a.transformPoint(p));
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_NEAR(back[i], p[i], 1e-12);
      EXPECT_NEAR(undone[i], p[i], 1e-12);
    }

    const dEuclidean3D id = a.compose(a.inverse());
    // w = -1 would be the same rotation, so the test asks for the sign rule here as well as for
    // the identity.
    EXPECT_GE(id.rotation().w(), 0.0);
    EXPECT_NEAR(id.rotation().w(), 1.0, 1e-15);
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_NEAR(id.translation()[i], 0.0, 1e-13);
  }
  const dEuclidean3D t(dQ(0, 0, 0, 1), dVector3(1, 2, 3));
  // (0, 0, 0, 1) is a half turn about z: (1, 0, 0) becomes (-1, 0, 0), and adding (1, 2, 3) gives
  // (0, 2, 3).
  EXPECT_EQ(t.transformPoint(dVector3(1, 0, 0)), dVector3(0, 2, 3));
}

TEST(Euclidean3D, EqualityAndProxies)
{
  dEuclidean3D e(dQ(0, 1, 0, 0), dVector3(1, 2, 3));
  const dEuclidean3D copy = e;
  EXPECT_TRUE(e.equals(copy));
  // 3.0000000000000004 is the next double above 3, so equals must compare without a tolerance.
  EXPECT_FALSE(e.equals(dEuclidean3D(dQ(0, 1, 0, 0), dVector3(1, 2, 3.0000000000000004))));

  // Assigning through a proxy writes into the transform itself and must leave the other part as it
  // was.
  e.translationProxy() = dVector3(7, 8, 9);
  EXPECT_EQ(e.rotation(), dQ(0, 1, 0, 0));
  EXPECT_EQ(e.translation(), dVector3(7, 8, 9));
  e.rotationProxy() = dQ(0, 0, 1, 0);
  EXPECT_EQ(e.rotation(), dQ(0, 0, 1, 0));
  EXPECT_EQ(e.translation(), dVector3(7, 8, 9));
  const auto proxy = e.rotationProxy();
  EXPECT_EQ(proxy.value(), dQ(0, 0, 1, 0));

  const fEuclidean3D f(RotationQuaternion<float>(0, 0, 0, 1), ov::vector::fVector3(1, 1, 1));
  EXPECT_EQ(f.transformPoint(ov::vector::fVector3(0, 1, 0)), ov::vector::fVector3(1, 0, 1));
}

} // namespace rotation_test
