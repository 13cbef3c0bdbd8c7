/*
 * Tests means and variances on small sets whose results can be worked out by hand, mostly with
 * exact comparison. Fixed-size and run-time-sized vectors are both covered. Variance takes the
 * mean from the caller, and the final test checks that empty sets and vectors of unequal length
 * are refused.
 */
#include "posekit/numerics/PointStatistics.h"

#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace point_statistics_test {

using ov::vector::dVector;
using ov::vector::dVector2;
using ov::vector::dVector3;
using posekit::test::failureOf;
using posekit::test::preconditionText;

TEST(PointStatistics, Means)
{
  const dVector2 m2 = ov::stats::mean(std::vector<dVector2>{dVector2(0, 0), dVector2(2, 4)});
  EXPECT_EQ(m2[0], 1.0);
  EXPECT_EQ(m2[1], 2.0);

  const dVector2 one = ov::stats::mean(std::vector<dVector2>{dVector2(3.5, -1)});
  EXPECT_EQ(one[0], 3.5);
  EXPECT_EQ(one[1], -1.0);

  // The sum scaled by 1/3, not divided by 3.
  const std::vector<dVector3> p3 = {dVector3(0.1, 1, 5), dVector3(0.2, 2, 7),
                                    dVector3(0.4, 3, 11)};
  const dVector3 m3 = ov::stats::mean(p3);
  const double third = 1.0 / 3.0;
  // Exact equality is intended: multiplying by the rounded third can differ in the last bit from
  // dividing by 3, so changing the operation or the summation order may break this line.
  EXPECT_EQ(m3[0], (0.1 + 0.2 + 0.4) * third);
  EXPECT_EQ(m3[1], 2.0);
  EXPECT_DOUBLE_EQ(m3[2], 23.0 / 3.0);

  dVector a(3u), b(3u);
  for (unsigned i = 0; i < 3; ++i) {
    a[i] = i;
    b[i] = 10.0 + i;
  }
  // Vectors sized at run time: the components average to (0 + 10) / 2 = 5 and (2 + 12) / 2 = 7.
  const dVector md = ov::stats::mean(std::vector<dVector>{a, b});
  ASSERT_EQ(md.size(), 3u);
  EXPECT_EQ(md[0], 5.0);
  EXPECT_EQ(md[2], 7.0);
}

TEST(PointStatistics, Variances)
{
  const std::vector<dVector2> two = {dVector2(0, 0), dVector2(2, 4)};
  // The divisor is n - 1. Deviations from the mean (1, 2) are 1 and 2 in size, so the squared sums
  // 2 and 8 are divided by 1; dividing by n would give 1 and 4.
  const dVector2 v = ov::stats::variance(two, ov::stats::mean(two));
  EXPECT_EQ(v[0], 2.0);
  EXPECT_EQ(v[1], 8.0);

  // The off-diagonal sum is (-1)(-2) + (1)(2) = 4, again divided by 1.
  const auto C = ov::stats::detail::covariance(two, dVector2(1, 2));
  EXPECT_EQ(C(0, 1), 4.0);
  EXPECT_EQ(C(1, 0), 4.0);

  const std::vector<dVector2> one = {dVector2(1, 2)};
  // A single point gives 0 / 0, so the result is NaN and not an error.
  const dVector2 nan = ov::stats::variance(one, dVector2(1, 2));
  EXPECT_TRUE(std::isnan(nan[0]));
  EXPECT_TRUE(std::isnan(nan[1]));
}

TEST(PointStatistics, EmptyAndMismatchedSets)
{
  const std::string empty = preconditionText("!points.empty()");
  EXPECT_EQ(failureOf([] { ov::stats::mean(std::vector<dVector2>{}); }).message, empty);
  EXPECT_EQ(failureOf([] { ov::stats::mean(std::vector<dVector3>{}); }).message, empty);
  EXPECT_EQ(failureOf([] { ov::stats::mean(std::vector<dVector>{}); }).message, empty);
  EXPECT_EQ(failureOf([] { ov::stats::variance({}, dVector2(0, 0)); }).message, empty);
  // Searches for the condition inside the message instead of comparing the whole text, unlike the
  // checks above.
  EXPECT_NE(failureOf([] { ov::stats::mean(std::vector<dVector>{dVector(2u), dVector(3u)}); })
                .message.find("x.size() == y.size()"),
            std::string::npos);
}

} // namespace point_statistics_test
