/*
 * Checks the step from homogeneous to Cartesian points and the isotropic normalisation of point
 * sets, which moves the centroid to the origin and scales the mean distance from it to sqrt(3).
 * Centroid and centring are tested first, then normalizePoints, which returns the similarity and
 * the moved points through its arguments. Coincident points give a false result, whereas empty
 * sets and infinite points throw and are read through failureOf.
 */
#include "posekit/numerics/HomogeneousCoordinates.h"
#include "posekit/numerics/NormalizingTransforms.h"

#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace normalizing_transforms_test {

using namespace ov::projgeom;
using ov::vector::dVector2;
using ov::vector::dVector3;
using posekit::test::failureOf;
using posekit::test::preconditionText;

constexpr double kSqrt3 = 1.7320508075688772;
constexpr double eps = std::numeric_limits<double>::epsilon();

TEST(Homogeneous, DehomogeniseAndInfinitePoints)
{
  EXPECT_EQ(dehomogenise(dVector3(2, 4, 2)), dVector2(1, 2));
  EXPECT_EQ(dehomogenise(dVector3(1, 1, -1)), dVector2(-1, -1));
  // The limit on w is one epsilon in magnitude: epsilon itself still counts as finite, half of it
  // does not, whatever its sign.
  EXPECT_FALSE(isInfinitePoint(dVector3(1, 1, eps)));
  EXPECT_TRUE(isInfinitePoint(dVector3(1, 1, eps / 2)));
  EXPECT_TRUE(isInfinitePoint(dVector3(1, 1, -eps / 2)));
  EXPECT_EQ(failureOf([] { dehomogenise(dVector3(1, 1, 1e-17)); }).message,
            preconditionText("!isInfinitePoint(point)"));
}

TEST(Centring, CentroidAndCentredPoints)
{
  EXPECT_EQ(detail::centroid(std::vector<dVector3>{dVector3(1, 2, 3)}), dVector3(1, 2, 3));
  EXPECT_EQ(detail::centroid(std::vector<dVector2>{dVector2(0, 0), dVector2(2, 4)}),
            dVector2(1, 2));
  EXPECT_EQ(failureOf([] { detail::centroid(std::vector<dVector3>{}); }).message,
            preconditionText("!points.empty()"));
  EXPECT_EQ(failureOf([] { detail::centroid(std::vector<dVector2>{}); }).message,
            preconditionText("!points.empty()"));

  std::vector<dVector3> centred(7); // resized to the input's length
  // The coordinate sums are (3, 3, 0), so the centroid is (1, 1, 0), which is subtracted from the
  // points and also returned.
  const dVector3 c = detail::centerPoints(
      std::vector<dVector3>{dVector3(0, 0, 0), dVector3(2, 0, 0), dVector3(1, 3, 0)}, centred);
  EXPECT_EQ(c, dVector3(1, 1, 0));
  ASSERT_EQ(centred.size(), 3u);
  EXPECT_EQ(centred[0], dVector3(-1, -1, 0));
  EXPECT_EQ(centred[2], dVector3(0, 2, 0));

  std::vector<dVector2> c2;
  EXPECT_EQ(detail::centerPoints(std::vector<dVector2>{dVector2(4, 4), dVector2(6, 8)}, c2),
            dVector2(5, 6));
  EXPECT_EQ(c2[1], dVector2(1, 2));
}

TEST(IsotropicNormalisation, TwoPoints)
{
  const std::vector<dVector3> points{dVector3(0, 0, 0), dVector3(2, 0, 0)};
  Similarity3D T;
  std::vector<dVector3> out;
  ASSERT_TRUE(detail::normalizePoints(points, T, out));
  // The centroid is (1, 0, 0) and the mean distance 1, which makes the scale sqrt(3) / 1.
  EXPECT_EQ(T.scale(), kSqrt3);
  EXPECT_EQ(T.rotation(), RotationQuaternion<double>());
  // The translation is in scaled units, as scaling comes before it: x = 2 goes to 2 * sqrt(3) -
  // sqrt(3) = sqrt(3).
  EXPECT_EQ(T.translation(), dVector3(-kSqrt3, 0, 0));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], dVector3(-kSqrt3, 0, 0));
  EXPECT_EQ(out[1], dVector3(kSqrt3, 0, 0));
  EXPECT_EQ(T.transformPoint(points[1]), out[1]);
}

TEST(IsotropicNormalisation, RandomSetsEndCentredWithMeanDistanceSqrt3)
{
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  for (int n = 0; n < 50; ++n) {
    std::vector<dVector3> points;
    // Sets grow from 3 to 52 points and are nearly flat, since z spans 1 either way against 1000
    // for x and y.
    for (int k = 0; k < 3 + n; ++k)
      points.emplace_back(u(rng), u(rng), u(rng) * 1e-3);
    Similarity3D T;
    std::vector<dVector3> out;
    ASSERT_TRUE(detail::normalizePoints(points, T, out));
    const dVector3 c = detail::centroid(out);
    double mean = 0;
    for (const auto& p : out)
      mean += p.length();
    mean /= static_cast<double>(out.size());
    EXPECT_NEAR(mean, kSqrt3, 1e-12);
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_NEAR(c[i], 0.0, 1e-12);
  }
}

TEST(IsotropicNormalisation, CoincidentPointsAreReportedAndLeaveTheOutputs)
{
  const std::vector<dVector3> same(3, dVector3(4, 5, 6));
  // A similarity unlike the identity, so that a reset of T would be noticed as well as a partial
  // update.
  const Similarity3D before(2.0, RotationQuaternion<double>(0, 1, 0, 0), dVector3(1, 1, 1));
  Similarity3D T = before;
  std::vector<dVector3> out{dVector3(9, 9, 9)};
  EXPECT_FALSE(detail::normalizePoints(same, T, out));
  EXPECT_EQ(T, before);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], dVector3(9, 9, 9));

  double s = -1;
  dVector3 t(7.0);
  EXPECT_FALSE(detail::isotropicNormalization(same, s, t));
  EXPECT_EQ(s, -1);
  // A single point coincides with its own centroid, so it has no spread to scale and is refused
  // too.
  EXPECT_FALSE(detail::isotropicNormalization(std::vector<dVector3>{dVector3(0.0)}, s, t));
}

} // namespace normalizing_transforms_test
