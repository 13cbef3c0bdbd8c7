/*
 * Tests planar fitting by mapping points through a known transform, fitting the resulting pairs
 * and comparing the fit with the transform that made them. Random cases come from generators with
 * fixed seeds. Every kind of fit is also given point sets that determine no transform, for which
 * it must return false, and a wrong number of points, which must fail a precondition whose text is
 * compared literally. The last test fits nothing: it checks composition, inversion and the matrix
 * form of similarities against their action on points.
 */
#include "posekit/numerics/PlanarEstimation.h"

#include "posekit/numerics/MatrixOps.h"

#include "LinalgTestSupport.h"
#include "NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace planar_estimation_test {

using namespace posekit::test;
using ov::matrix::dMatrix;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using Points = std::vector<dVector2>;

// Divides by the third homogeneous coordinate, so H and any non-zero multiple of it map a point
// alike. The point must not lie on the line where w is 0.
dVector2 applyHomography(const dMatrix3x3& H, const dVector2& p)
{
  const double w = H(2, 0) * p.x() + H(2, 1) * p.y() + H(2, 2);
  return dVector2((H(0, 0) * p.x() + H(0, 1) * p.y() + H(0, 2)) / w,
                  (H(1, 0) * p.x() + H(1, 1) * p.y() + H(1, 2)) / w);
}

// Treats the 2x3 matrix as a homography whose last row is (0, 0, 1), so no division is needed.
dVector2 applyAffine(const dMatrix& A, const dVector2& p)
{
  return dVector2(A(0, 0) * p.x() + A(0, 1) * p.y() + A(0, 2),
                  A(1, 0) * p.x() + A(1, 1) * p.y() + A(1, 2));
}

// Draws both coordinates from the square of half-width range around the origin. The caller's
// generator is advanced, so a second call gives different points.
Points randomPoints(Random& rnd, unsigned n, double range = 5.0)
{
  Points p;
  for (unsigned i = 0; i < n; ++i)
    p.emplace_back(rnd(-range, range), rnd(-range, range));
  return p;
}

// Four pairs fix a homography only up to a factor, so the fitted matrix is rescaled before it is
// compared entry by entry.
TEST(Homography2D, RecoversKnownHomographiesUpToScale)
{
  Random rnd(21);
  for (int trial = 0; trial < 20; ++trial) {
    // The last entry is exactly 1, which makes H its own normalised form. The perspective entries
    // stay within 0.02, and |x| + |y| is at most 4.5 for the points below, so w stays between 0.91
    // and 1.09 and no point is mapped near infinity.
    const dMatrix3x3 H(1.0 + rnd(-0.3, 0.3), rnd(-0.3, 0.3), rnd(-3, 3), rnd(-0.3, 0.3),
                       1.0 + rnd(-0.3, 0.3), rnd(-3, 3), rnd(-0.02, 0.02), rnd(-0.02, 0.02), 1.0);
    const Points p0 = {{-2, -2}, {2, -1.5}, {2.5, 2}, {-1.5, 2.5}};
    Points p1;
    for (const auto& p : p0)
      p1.push_back(applyHomography(H, p));
    dMatrix3x3 E;
    ASSERT_TRUE(ov::projgeom::computeHomography2D4Points(p0, p1, E));
    // Dividing by E(2, 2) removes the free factor. Both matrices have the same type, so the flat
    // index addresses the same entry in each whatever the storage order.
    for (unsigned i = 0; i < 9; ++i)
      EXPECT_NEAR(E.data()[i] / E(2, 2), H.data()[i], 1e-10);
    // Any other point maps consistently.
    const dVector2 q(0.3, -0.7);
    const dVector2 a = applyHomography(H, q), b = applyHomography(E, q);
    EXPECT_NEAR(a.x(), b.x(), 1e-10);
    EXPECT_NEAR(a.y(), b.y(), 1e-10);
  }
}

TEST(Homography2D, UnitSquareOntoItselfAndDegenerateSets)
{
  const Points square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  dMatrix3x3 H;
  ASSERT_TRUE(ov::projgeom::computeHomography2D4Points(square, square, H));
  // The expected result is a multiple of the identity, so the diagonal is compared with H(0, 0)
  // rather than with 1. A zero matrix would pass this loop too, hence the separate non-zero check
  // after it.
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      EXPECT_NEAR(H(r, c), r == c ? H(0, 0) : 0.0, 1e-14);
  EXPECT_NE(H(0, 0), 0.0);

  // A homography needs four points of which no three are collinear. Here the first three lie on y
  // = 0; in the next set the last two coincide, which puts them on a line with any third point.
  const Points collinear = {{0, 0}, {1, 0}, {2, 0}, {0, 1}};
  const Points repeated = {{0, 0}, {1, 0}, {1, 1}, {1, 1}};
  EXPECT_FALSE(ov::projgeom::computeHomography2D4Points(collinear, square, H));
  // Degeneracy has to be noticed on the target side as well as on the source side.
  EXPECT_FALSE(ov::projgeom::computeHomography2D4Points(square, collinear, H));
  EXPECT_FALSE(ov::projgeom::computeHomography2D4Points(repeated, square, H));
  EXPECT_EQ(
      failureOf([&] { ov::projgeom::computeHomography2D4Points(Points(3), square, H); }).message,
      preconditionText("points0.size() == 4"));
}

// Two pairs determine a similarity exactly: the vector between the points gives scale and angle,
// and one point then gives the translation.
TEST(Similarity2D, TwoPointExampleAndDegeneratePairs)
{
  ov::projgeom::Similarity2D s;
  // The source vector (1, 0) becomes (0, 2), so the scale is 2 and the turn is +90 degrees; (0, 0)
  // goes to (1, 1), which is the translation.
  ASSERT_TRUE(ov::projgeom::computeSimilarity2D({{0, 0}, {1, 0}}, {{1, 1}, {1, 3}}, s));
  EXPECT_DOUBLE_EQ(s.scale(), 2.0);
  EXPECT_DOUBLE_EQ(s.rotation().angle(), M_PI / 2);
  EXPECT_NEAR(s.translation().x(), 1.0, 1e-15);
  EXPECT_NEAR(s.translation().y(), 1.0, 1e-15);
  // A clockwise turn gives a negative angle.
  ASSERT_TRUE(ov::projgeom::computeSimilarity2D({{0, 0}, {1, 0}}, {{0, 0}, {0, -1}}, s));
  EXPECT_DOUBLE_EQ(s.rotation().angle(), -M_PI / 2);

  // A pair of coincident source points has no direction and no length to compare with the
  // target's.
  EXPECT_FALSE(ov::projgeom::computeSimilarity2D({{1, 1}, {1, 1}}, {{0, 0}, {1, 0}}, s));
  // With three pairs, coincident targets would mean a scale of 0, which is reported as a failure
  // instead of being returned as a similarity.
  EXPECT_FALSE(
      ov::projgeom::computeSimilarity2D({{1, 1}, {2, 1}, {3, 3}}, {{0, 0}, {0, 0}, {0, 0}}, s));
  // Coincident sources have zero spread, the quantity the least-squares scale is divided by.
  EXPECT_FALSE(
      ov::projgeom::computeSimilarity2D({{1, 1}, {1, 1}, {1, 1}}, {{0, 0}, {1, 0}, {2, 2}}, s));
  EXPECT_EQ(failureOf([&] {
              ov::projgeom::computeSimilarity2D({{1, 1}}, {{0, 0}}, s);
            }).message,
            preconditionText("points0.size() >= 2"));
  EXPECT_EQ(failureOf([&] {
              ov::projgeom::computeSimilarity2D({{1, 1}, {2, 2}}, {{0, 0}}, s);
            }).message,
            preconditionText("points0.size() == points1.size()"));
}

// Runs the same fit on 5 exact pairs and on 50 disturbed ones, checking both the recovered
// parameters and the remaining distances.
TEST(Similarity2D, LeastSquaresReproducesExactAndFitsNoisyCorrespondences)
{
  Random rnd(4);
  const ov::projgeom::Similarity2D truth(0.5, ov::projgeom::Rotation2D(-0.3), dVector2(2, -1));
  for (double noise : {0.0, 0.01}) {
    SCOPED_TRACE(noise);
    const Points p0 = randomPoints(rnd, noise == 0.0 ? 5 : 50);
    Points p1;
    for (const auto& p : p0) {
      const dVector2 q = truth.transformPoint(p);
      p1.emplace_back(q.x() + rnd.normal(noise), q.y() + rnd.normal(noise));
    }
    ov::projgeom::Similarity2D s;
    ASSERT_TRUE(ov::projgeom::computeSimilarity2D(p0, p1, s));
    // Rounding alone is allowed for exact data. With noise 0.01 the scale and the angle may each
    // be off by 0.1, while the root mean square distance below must stay within 0.02.
    const double tol = noise == 0.0 ? 1e-13 : 10 * noise;
    EXPECT_NEAR(s.scale(), 0.5, tol);
    EXPECT_NEAR(s.rotation().angle(), -0.3, tol);
    double rms = 0.0;
    for (std::size_t i = 0; i < p0.size(); ++i)
      rms += (s.transformPoint(p0[i]) - p1[i]).squaredLength();
    rms = std::sqrt(rms / p0.size());
    EXPECT_LE(rms, noise == 0.0 ? 1e-13 : 2.0 * noise);
  }
}

// Flipping y is a reflection, which no similarity with a proper rotation can reproduce. About
// their centroid the sources have squared sums 10.8 in x and 4 in y and no cross term, so the best
// scale is (10.8 - 4) / (10.8 + 4), about 0.46.
TEST(Similarity2D, MirroredTargetsGiveAProperRotationNotAReflection)
{
  const Points p0 = {{0, 0}, {2, 0}, {0, 1}, {3, 2}, {-1, 2}};
  Points p1;
  for (const auto& p : p0)
    p1.emplace_back(p.x(), -p.y());
  ov::projgeom::Similarity2D s;
  ASSERT_TRUE(ov::projgeom::computeSimilarity2D(p0, p1, s));
  // The scale is trace(D·S)/σ² with S fixing the determinant: smaller than
  // the reflection's exact 1.
  EXPECT_GE(s.scale(), 0.0);
  EXPECT_LT(s.scale(), 1.0);
}

// Three pairs give six equations for the six entries, so that fit is exact; larger sets are solved
// by least squares and must agree with the same matrix.
TEST(Affine2D, ExactThreePointAndLeastSquaresFits)
{
  Random rnd(9);
  const dMatrix truth = matrixOf(2, 3, {1.2, -0.4, 3.0, 0.3, 0.8, -2.0});
  for (unsigned n : {3u, 4u, 30u}) {
    for (double noise : {0.0, 0.01}) {
      // Three noisy pairs would be matched exactly, noise included, and a thin random triangle
      // could then move the matrix arbitrarily far from the truth.
      if (n == 3 && noise > 0.0)
        continue;
      SCOPED_TRACE(testing::Message() << n << " points, noise " << noise);
      const Points p0 = randomPoints(rnd, n);
      Points p1;
      for (const auto& p : p0) {
        const dVector2 q = applyAffine(truth, p);
        p1.emplace_back(q.x() + rnd.normal(noise), q.y() + rnd.normal(noise));
      }
      dMatrix A;
      ASSERT_TRUE(ov::projgeom::computeAffine2D(p0, p1, A));
      ASSERT_EQ(A.rows(), 2u);
      ASSERT_EQ(A.cols(), 3u);
      // The entry bound is wider than the distance bound further down because four random points
      // may be badly spread, which magnifies the noise in the matrix but not in the residuals.
      EXPECT_LT(maxAbsDifference(A, truth), noise == 0.0 ? 1e-12 : 20 * noise);
      double rms = 0.0;
      for (std::size_t i = 0; i < n; ++i)
        rms += (applyAffine(A, p0[i]) - p1[i]).squaredLength();
      EXPECT_LE(std::sqrt(rms / n), noise == 0.0 ? 1e-12 : 3.0 * noise);
    }
  }
}

// The first set takes the three-point route with collinear sources; the second has four points and
// so exercises the least-squares route.
TEST(Affine2D, DegenerateSetsReportFalseInsteadOfThrowing)
{
  dMatrix A;
  EXPECT_FALSE(
      ov::projgeom::computeAffine2D({{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {1, 0}, {0, 1}}, A));
  // No spread in the source set leaves the total least-squares system singular.
  EXPECT_FALSE(ov::projgeom::computeAffine2D({{1, 1}, {1, 1}, {1, 1}, {1, 1}},
                                             {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, A));
  EXPECT_EQ(failureOf([&] {
              ov::projgeom::computeAffine2D({{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}, A);
            }).message,
            preconditionText("points0.size() >= 3"));
}

// The matrix from projectiveBasisInv maps the canonical basis to the points, and the one from
// projectiveBasis maps the points back, so their product must be the identity.
TEST(ProjectiveBasis, MapsTheCanonicalBasisOntoThePoints)
{
  // The fourth point is 0.4 times the first plus 0.4 times the second plus 0.2 times the third.
  // Columns scaled by these weights add up to it, which is what multiplying B by (1, 1, 1) checks.
  const std::vector<ov::vector::dVector3> pts = {{1, 2, 1}, {3, 1, 1}, {2, 4, 1}, {2, 2, 1}};
  dMatrix3x3 B, Binv;
  ASSERT_TRUE(ov::projgeom::projectiveBasisInv(pts, B));
  ASSERT_TRUE(ov::projgeom::projectiveBasis(pts, Binv));
  const ov::vector::dVector3 ones = B * ov::vector::dVector3(1, 1, 1);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(ones[i], pts[3][i], 1e-14);
  const dMatrix3x3 I = Binv * B;
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      EXPECT_NEAR(I(r, c), r == c ? 1.0 : 0.0, 1e-14);
  // The second vector is twice the first, so the two are the same projective point although their
  // coordinates differ.
  const std::vector<ov::vector::dVector3> dependent = {{1, 0, 1}, {2, 0, 2}, {0, 1, 1}, {1, 1, 1}};
  EXPECT_FALSE(ov::projgeom::projectiveBasisInv(dependent, B));
  EXPECT_EQ(failureOf([&] {
              ov::projgeom::projectiveBasisInv({{1, 0, 1}}, B);
            }).message,
            preconditionText("points.size() == 4"));
}

// Compares transforms by what they do to points, since a and b do not commute and a swapped order
// would show up in the mapped positions.
TEST(Similarity2D, CompositionAppliesTheRightOperandFirstAndTheInverseUndoes)
{
  using ov::projgeom::Rotation2D;
  using ov::projgeom::Similarity2D;
  const Similarity2D a(2.0, Rotation2D(0.3), dVector2(1.0, -2.0));
  const Similarity2D b(0.5, Rotation2D(-1.1), dVector2(4.0, 3.0));
  const Similarity2D ab = ov::projgeom::compose(a, b);
  const Similarity2D a_inv = ov::projgeom::inverse(a);
  const dMatrix3x3 m = a.homogeneousMatrix();
  for (const dVector2& p : {dVector2(0.0, 0.0), dVector2(1.5, -0.5), dVector2(-3.0, 7.0)}) {
    const dVector2 expected = a.transformPoint(b.transformPoint(p));
    const dVector2 got = ab.transformPoint(p);
    EXPECT_NEAR(got.x(), expected.x(), 1e-12);
    EXPECT_NEAR(got.y(), expected.y(), 1e-12);
    const dVector2 back = a_inv.transformPoint(a.transformPoint(p));
    EXPECT_NEAR(back.x(), p.x(), 1e-12);
    EXPECT_NEAR(back.y(), p.y(), 1e-12);
    const dVector2 q = a.transformPoint(p);
    // The top two rows of the matrix must reproduce transformPoint; the bottom row is checked for
    // exactly (0, 0, 1) after the loop, so no division is needed here.
    EXPECT_NEAR(m(0, 0) * p.x() + m(0, 1) * p.y() + m(0, 2), q.x(), 1e-12);
    EXPECT_NEAR(m(1, 0) * p.x() + m(1, 1) * p.y() + m(1, 2), q.y(), 1e-12);
  }
  // Scales multiply, 2 * 0.5 = 1, and angles add, 0.3 - 1.1 = -0.8. The inverse has the reciprocal
  // scale and the opposite angle.
  EXPECT_DOUBLE_EQ(ab.scale(), 1.0);
  EXPECT_DOUBLE_EQ(ab.rotation().angle(), 0.3 - 1.1);
  EXPECT_DOUBLE_EQ(a_inv.scale(), 0.5);
  EXPECT_DOUBLE_EQ(a_inv.rotation().angle(), -0.3);
  EXPECT_EQ(m(2, 0), 0.0);
  EXPECT_EQ(m(2, 1), 0.0);
  EXPECT_EQ(m(2, 2), 1.0);
}

} // namespace planar_estimation_test
