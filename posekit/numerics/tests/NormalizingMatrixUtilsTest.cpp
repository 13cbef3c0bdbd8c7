/*
 * Checks the conditioning of homogeneous 2D points, in which normalizingMatrix derives a 3 x 3
 * transform from a point set and normalize applies it to that set. Two-point sets have matrices
 * that can be worked out by hand, while a larger set is judged by its centroid and mean distance
 * after the transform. Failures come in two kinds: normalizingMatrix throws an InternalException
 * with a code, normalize a FatalProgramError with a title.
 */
#include "posekit/numerics/NormalizingMatrixUtils.h"

#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"
#include "posekit/numerics/tests/OlderFailure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace normalizing_matrix_utils_test {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector3;
using posekit::test::failureOf;
using posekit::test::olderFailureOf;
using ProjGeom::NormalizingMatrixUtils::normalize;
using ProjGeom::NormalizingMatrixUtils::normalizingMatrix;

TEST(NormalizingMatrixUtils, CentresAndScales)
{
  const double r2 = std::sqrt(2.0);
  // The centroid is (1, 0) and both points lie 1 away from it, so the scale is sqrt(2) / 1 and the
  // x translation -sqrt(2) * 1.
  const dMatrix3x3 expected(r2, 0, -r2, 0, r2, 0, 0, 0, 1);
  // The same two points, once with w = 2.
  EXPECT_EQ(normalizingMatrix({dVector3(0, 0, 1), dVector3(2, 0, 1)}), expected);
  EXPECT_EQ(normalizingMatrix({dVector3(0, 0, 2), dVector3(4, 0, 2)}), expected);

  // The distances are single-precision values: 0.05 enters as 0.05f, which
  // moves the scale by 1.5e-8 relative to the double computation.
  const dMatrix3x3 coarse = normalizingMatrix({dVector3(0, 0, 1), dVector3(0.1, 0, 1)});
  EXPECT_NEAR(coarse(0, 0), r2 / double(0.05f), 1e-12);
  EXPECT_GT(std::fabs(coarse(0, 0) - r2 / 0.05), 1e-7);
  EXPECT_EQ(coarse(1, 1), coarse(0, 0));
  // The centroid stays in double precision: the translation is the scale times 0.05, not times
  // 0.05f.
  EXPECT_EQ(coarse(0, 2), -coarse(0, 0) * 0.05);

  // After conditioning, the centroid is the origin and the mean distance sqrt(2).
  const std::vector<dVector3> points{dVector3(10, 20, 1), dVector3(300, 25, 1),
                                     dVector3(290, 400, 1), dVector3(-40, 380, 2),
                                     dVector3(150, 200, 0.5)};
  // Weights need not be 1: (-40, 380, 2) stands for (-20, 190) and (150, 200, 0.5) for (300, 400).
  const dMatrix3x3 T = normalizingMatrix(points);
  std::vector<dVector3> out(points.size());
  normalize(T, points, out);
  double cx = 0, cy = 0, distance = 0;
  for (const dVector3& p : out) {
    cx += p[0] / p[2];
    cy += p[1] / p[2];
  }
  cx /= 5;
  cy /= 5;
  for (const dVector3& p : out)
    distance += std::hypot(p[0] / p[2] - cx, p[1] / p[2] - cy);
  EXPECT_NEAR(cx, 0.0, 1e-12);
  EXPECT_NEAR(cy, 0.0, 1e-12);
  // The distances are summed from single-precision values.
  EXPECT_NEAR(distance / 5, std::sqrt(2.0), 1e-6);
  for (std::size_t i = 0; i < points.size(); ++i)
    EXPECT_EQ(out[i], T * points[i]);
}

TEST(NormalizingMatrixUtils, DegenerateSetsAreRefused)
{
  const std::string degenerate =
      "Matrix error: ProjGeom::basicDLT() - The set of four points is degenerate";
  // The third set repeats one point, as all three reduce to (3, 4); its mean distance is zero, so
  // no finite scale exists.
  const std::vector<std::vector<dVector3>> cases{
      {},
      {dVector3(3, 4, 1)},
      {dVector3(3, 4, 1), dVector3(6, 8, 2), dVector3(1.5, 2, 0.5)},
      {dVector3(0, 0, 1), dVector3(1, 0, 0)}, // a point at infinity
      {dVector3(0, 0, 1), dVector3(std::numeric_limits<double>::quiet_NaN(), 0, 1)},
  };
  for (const auto& points : cases) {
    const auto failure = failureOf([&] { normalizingMatrix(points); });
    EXPECT_EQ(failure.code, 1051) << points.size();
    EXPECT_EQ(failure.message, degenerate) << points.size();
  }
}

TEST(NormalizingMatrixUtils, NormalizeNeedsAnOutputOfTheInputsLength)
{
  const std::vector<dVector3> points{dVector3(1, 2, 1), dVector3(3, 4, 1)};
  // One element for two points, filled with 9 so that a write before the size check would show.
  std::vector<dVector3> out{dVector3(9, 9, 9)};
  const auto failure = olderFailureOf([&] { normalize(dMatrix3x3(), points, out); });
  EXPECT_EQ(failure.message, "Precondition failure: normalized_data.size() == data.size()");
  EXPECT_EQ(failure.title, "Fatal Error");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], dVector3(9, 9, 9)) << "nothing is written";
}

} // namespace normalizing_matrix_utils_test
