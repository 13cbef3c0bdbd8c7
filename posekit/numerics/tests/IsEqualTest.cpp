/*
 * Checks a floating-point comparison whose tolerance is counted in representable steps (ulps). The
 * argument k is an exponent: two doubles match when they are fewer than 2^k steps apart, so k = 2
 * accepts 3 steps and refuses 4, while k = 0 accepts equal values alone. A helper builds
 * neighbours an exact number of steps away, and the table is run in both argument orders.
 */
#include "posekit/numerics/IsEqual.h"

#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace is_equal_test {

using ov::math::isEqual;

// The double n steps above (or below, for negative n) v.
double ulpsFrom(double v, int n)
{
  // The sign of n sets the direction on the number line, not the change in magnitude: from -2.5,
  // four steps down lead to a value of larger magnitude.
  const double towards = n >= 0 ? std::numeric_limits<double>::infinity()
                                : -std::numeric_limits<double>::infinity();
  for (int i = 0; i < std::abs(n); ++i)
    v = std::nextafter(v, towards);
  return v;
}

TEST(IsEqual, UlpDistancesAcrossZeroAndNaN)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case
  {
    const char* what;
    double a, b;
    int k;
    bool equal;
  };
  const Case cases[] = {
      {"NaN never equals, not even itself", nan, nan, 2, false},
      {"NaN against a number", nan, 1.0, 63, false},
      {"the two zeros", 0.0, -0.0, 0, true},
      {"3 ulps within the default", 1.0, ulpsFrom(1.0, 3), 2, true},
      {"4 ulps outside it", 1.0, ulpsFrom(1.0, 4), 2, false},
      {"3 ulps below", 1.0, ulpsFrom(1.0, -3), 2, true},
      {"negative values, 4 ulps", -2.5, ulpsFrom(-2.5, -4), 2, false},
      {"across zero: the two smallest subnormals are 2 apart", tiny, -tiny, 1, false},
      {"... and within 3", tiny, -tiny, 2, true},
      {"k = 0 admits only equal values", 1.0, ulpsFrom(1.0, 1), 0, false},
      {"k = 0 with equal values", 7.0, 7.0, 0, true},
      {"k = 1 admits one ulp", 1.0, ulpsFrom(1.0, 1), 1, true},
      {"infinity is one ulp above the largest double", inf, std::numeric_limits<double>::max(), 1,
       true},
      {"the two infinities are far apart", inf, -inf, 63, false},
      {"far apart values", 1.0, 2.0, 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isEqual(c.a, c.b, c.k), c.equal) << c.what;
    EXPECT_EQ(isEqual(c.b, c.a, c.k), c.equal) << c.what << " (swapped)";
  }
  // Without k the limits are those of k = 2.
  EXPECT_TRUE(isEqual(1.0, ulpsFrom(1.0, 3)));
  EXPECT_FALSE(isEqual(1.0, ulpsFrom(1.0, 4)));
}

TEST(IsEqual, RefusesAnExponentOutsideTheIntegerRange)
{
  using posekit::test::failureOf;
  // The arguments are equal, so the check on k must come before any early answer for equal values.
  // The largest exponent accepted is 63, which the table above uses.
  EXPECT_EQ(failureOf([] { isEqual(1.0, 1.0, 64); }).message,
            posekit::test::preconditionText("k >= 0 && k < 64"));
  EXPECT_EQ(failureOf([] { isEqual(1.0, 1.0, -1); }).message,
            posekit::test::preconditionText("k >= 0 && k < 64"));
}

} // namespace is_equal_test
