/*
 * Checks the lens model from its parts to the whole: a radial factor applied to normalised points,
 * a projection by a camera matrix, and the two joined into one distortion of pixels. The radial
 * tests compare the forward formula with its inverse, which has to pick the right root of a
 * polynomial or report that there is none. The last test rebuilds the joined transform by hand as
 * inverse matrix, radial factor and matrix, so it relies on the rules the earlier tests set.
 */
#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/LinearProjectionTransform.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/tests/ImageTestSupport.h"
#include "posekit/numerics/MatrixOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lens_model_test {

using namespace ov::image::coords;
using ov::matrix::dMatrix3x3;
using ov::numerics::Polynomial;
using ov::vector::dVector2;
using ov::vector::dVector3;
using posekit::test::failureOf;
using posekit::test::maxAbsDiff;

// Coefficients run from the constant upward and give the factor a point is multiplied by, as a
// function of its radius r. So {1, 0, -0.2} turns r into r - 0.2 r^3.
DistortionPolynomialTransform radial(std::vector<double> c)
{
  return DistortionPolynomialTransform(Polynomial(c));
}

TEST(DistortionPolynomialTransform, ForwardAndTheSmallestRoot)
{
  // The point has radius 0.5, so the factor is 1 - 0.2 * 0.25 = 0.95.
  const auto d = radial({1, 0, -0.2});
  const dVector2 l = d.doFwd(dVector2(0.3, 0.4));
  EXPECT_LT(maxAbsDiff(l, dVector2(0.285, 0.38)), 1e-15);
  // r - 0.2 r^3 = 0.475 has the non-negative roots 0.5 and about 1.94; the
  // smaller is the undistorted radius.
  EXPECT_LT(maxAbsDiff(d.doBwd(l), dVector2(0.3, 0.4)), 1e-12);

  // Radius zero gives no direction to scale along, yet the origin must map to itself.
  EXPECT_EQ(d.doBwd(dVector2(0, 0)), dVector2(0, 0));
  EXPECT_EQ(radial({2.0}).doBwd(dVector2(3, -5)), dVector2(1.5, -2.5));
  EXPECT_EQ(radial({2.0}).doFwd(dVector2(1.5, -2.5)), dVector2(3, -5));
  EXPECT_TRUE(DistortionPolynomialTransform().equals(radial({1.0})));
}

TEST(DistortionPolynomialTransform, NoRootBeyondTheBarrelsTurningPoint)
{
  // r - r^3 peaks at 2 / (3 sqrt 3).
  const auto barrel = radial({1, 0, -1});
  // The slope 1 - 3 r^2 vanishes at r = 1 / sqrt 3, where the distorted radius is about 0.385. Any
  // larger one belongs to no point.
  const double peak = 2.0 / (3.0 * std::sqrt(3.0));
  EXPECT_NO_THROW(barrel.doBwd(dVector2(peak * 0.999, 0)));
  const auto f = failureOf([&] { barrel.doBwd(dVector2(0, peak * 1.001)); });
  EXPECT_EQ(f.code, 1203);
  EXPECT_EQ(f.message,
            "Image transform failed: DistortionPolynomialTransform::doBwd() - Could not find root");
}

TEST(DistortionPolynomialTransform, RefusesPolynomialsWithoutAnInverse)
{
  const char* degreeCheck =
      "_fwd.degree() == 0 || _fwd.degree() == 2 || _fwd.degree() == 4 || _fwd.degree() == 6";
  struct Case
  {
    std::vector<double> c;
    const char* expression;
  };
  // The degree counts the coefficients given, even if the top one is zero: {1, 0} has degree 1 and
  // is refused. The all-zero cases have an allowed degree and fail the second condition.
  const Case cases[] = {{{1, 0}, degreeCheck},
                        {{1, 0, 0, 0.1}, degreeCheck},
                        {{0, 0, 0}, "!isZeroPolynomial(_fwd)"},
                        {{0.0}, "!isZeroPolynomial(_fwd)"}};
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] { radial(c.c).doBwd(dVector2(0.1, 0.1)); }).message,
              posekit::test::preconditionText(c.expression));
}

TEST(DistortionPolynomialTransform, RoundTrips)
{
  const std::vector<std::vector<double>> polynomials = {
      {1, 0, -0.25},
      {1, 0, -0.25, 0, 0.07},
      {1, 0, -0.2, 0, 0.03, 0, -0.004},
      {1, 0, 0.1, 0, 0, 0, 0.01},
      // A top coefficient at or below the double epsilon: solved without
      // it instead of failing the cubic's precondition.
      {1, 0, 1e-17},
      {1, 0, -2.2e-16},
      {1.5, 0.5, 1e-18},
  };
  for (const auto& c : polynomials) {
    const auto d = radial(c);
    // The farthest point, (-0.6, 0.5), has radius 0.78. For 1 - 0.25 r^2 the turning point lies at
    // about 1.15, so the smallest root is still the original radius.
    for (double x : {-0.6, -0.1, 0.0, 0.35})
      for (double y : {-0.45, 0.05, 0.5}) {
        const dVector2 u(x, y);
        EXPECT_LT(maxAbsDiff(d.doBwd(d.doFwd(u)), u), 1e-10)
            << "degree " << c.size() - 1 << " at " << x << ", " << y;
      }
  }
}

TEST(LinearProjectionTransform, ProjectionAndDirection)
{
  const dMatrix3x3 K(500, 2, 320, 0, 480, 240, 0, 0, 1);
  const LinearProjectionTransform p(K);
  const dVector3 c(0.1, -0.2, 2.0);
  const dVector2 u = p.doProject(c);
  // Here u is (344.8, 192).
  EXPECT_LT(maxAbsDiff(u, dVector2((500 * 0.1 + 2 * -0.2 + 320 * 2) / 2, (480 * -0.2 + 240 * 2) / 2)),
            1e-12);
  // The direction is scaled to depth 1, so multiplying by the depth of 2 restores the point.
  const dVector3 d = p.doDirection(u);
  EXPECT_LT(maxAbsDiff(d * 2.0, c), 1e-12);
  EXPECT_EQ(p.u_proj_c(c), u);
  EXPECT_EQ(p.c_dir_u(u), d);

  // Behind the camera projects as any other point; in the focal plane not.
  const LinearProjectionTransform identity;
  EXPECT_EQ(identity.doProject(dVector3(1, 2, -2)), dVector2(-0.5, -1));
  try {
    identity.doProject(dVector3(0, 0, 0));
    ADD_FAILURE() << "projected the camera centre";
  } catch (const ov::exception::TransformException& e) {
    // The precondition's text is in the cause, which must exist before it is read.
    ASSERT_TRUE(e.cause());
    EXPECT_EQ(e.cause()->message().toStdString(),
              posekit::test::preconditionText("!isInfinitePoint(point)"));
  }
}

TEST(LinearProjectionTransform, SingularKChangesNeitherMatrix)
{
  LinearProjectionTransform p(dMatrix3x3(500, 0, 320, 0, 500, 240, 0, 0, 1));
  const LinearProjectionTransform before = p;
  // The zero in the middle of the diagonal makes the matrix singular. Both the matrix and its
  // inverse must stay as they were.
  EXPECT_THROW(p.setK(dMatrix3x3(500, 0, 320, 0, 0, 240, 0, 0, 1)),
               ov::exception::TransformException);
  EXPECT_TRUE(p.equals(before));
  EXPECT_EQ(p.doDirection(p.doProject(dVector3(1, 1, 1))), dVector3(1, 1, 1));

  p.setK(ov::matrix::ops::identityMatrix<dMatrix3x3>());
  EXPECT_EQ(p.inverseK(), ov::matrix::ops::identityMatrix<dMatrix3x3>());
  LinearProjectionTransform named = p;
  // The name takes part in equality.
  named.setName("left");
  EXPECT_FALSE(named.equals(p));
}

TEST(GenericDistortionTransform, RadialDistortionBetweenKInverseAndK)
{
  const dMatrix3x3 K(500, 3, 320, 0, 490, 240, 0, 0, 1);
  // The closed form against the general inverse; the lower triangle is not
  // read.
  dMatrix3x3 general;
  ov::matrix::ops::inverse3x3(K, general);
  EXPECT_LT(posekit::test::maxAbsDiffMatrix(invertCameraMatrix(K), general), 1e-15);
  dMatrix3x3 dirty = K;
  // Entries below the diagonal are taken as zero, so changing them must not alter the inverse.
  dirty(1, 0) = 7;
  dirty(2, 1) = -3;
  EXPECT_EQ(invertCameraMatrix(dirty), invertCameraMatrix(K));

  const Polynomial P(std::vector<double>{1, 0, -0.15, 0, 0.02});
  const GenericDistortionTransform g(P, K);
  const dVector2 u(100, 400);
  // The expected path by hand: to normalised coordinates, scaled by the factor at that radius,
  // then back to pixels.
  const dVector2 n = HomographyTransform(invertCameraMatrix(K)).doFwd(u);
  const dVector2 expected = HomographyTransform(K).doFwd(n * P.evaluate(n.length()));
  EXPECT_LT(maxAbsDiff(g.doFwd(u), expected), 1e-9);
  EXPECT_LT(maxAbsDiff(g.doBwd(g.doFwd(u)), u), 1e-8);

  // Equality follows the stages, their names included.
  GenericDistortionTransform renamed = g;
  // The stage is changed as a copy and set again; only its name differs, and that is enough to
  // break equality.
  HomographyTransform pre = g.preHomography();
  pre.setName("normalise");
  renamed.setPreHomography(pre);
  EXPECT_FALSE(renamed.equals(g));
  EXPECT_EQ(renamed.preHomography().name(), ov::string::String("normalise"));
  EXPECT_TRUE(g.clone()->equals(g));
  EXPECT_TRUE(GenericDistortionTransform().doFwd(dVector2(3, 4)) == dVector2(3, 4));
}

} // namespace lens_model_test
