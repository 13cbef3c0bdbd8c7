// The two-segment map of the brightness controls.

#include "posekit/cameras/PiecewiseLinearMap.h"

#include <gtest/gtest.h>

namespace piecewise_linear_map_test {

TEST(PiecewiseLinearMapTest, MapsEachHalfOntoItsHalfAndExtrapolates)
{
  struct Case
  {
    double v, a, b, c, d, expected;
  };
  const Case cases[] = {
      {50, 0, 100, 0, 1000, 500},   // the midpoints meet
      {250, 0, 1000, 0, 100, 25},   // and back
      {0, 0, 100, 0, 1000, 0},      // the ends
      {100, 0, 100, 0, 1000, 1000},
      {120, 0, 100, 0, 1000, 1200}, // outside: extrapolated
      {7, 3, 3, 0, 10, 5},          // no input range: the output's midpoint
      {25, 0, 100, 10, 0, 7.5},     // a falling output range
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(GainControllerPack::piecewiseLinearMap(c.v, c.a, c.b, c.c, c.d), c.expected) << c.v;
}

} // namespace piecewise_linear_map_test
