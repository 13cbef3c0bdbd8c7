// The geometry of the output records: vector arithmetic and its size checks,
// gaze directions, the closest approach of two rays, and the Euler and
// quaternion conversions.

#include "posekit/outputdata/GeomUtils.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace geom_utils_test {

using namespace ov::eod::utils;
using posekit::test::argumentRefusal;

using Floats = std::vector<float>;
using Doubles = std::vector<double>;

TEST(GeomUtils, SizeChecksAndTheirTexts)
{
  const Floats two{1, 2};
  const Floats three{1, 2, 3};
  struct Case
  {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"addVectors", [&] { addVectors(two, three); }, "vectors of different dimensions"},
      {"subtractVectors", [&] { subtractVectors(three, two); }, "vectors of different dimensions"},
      {"strictDotProduct", [&] { strictDotProduct(two, three); }, "vectors of different lengths"},
      {"vectorAngle", [&] { vectorAngle(three, two); }, "vectors of different lengths"},
      // b shorter than a used to be read past its end.
      {"dotProduct, b shorter", [&] { dotProduct(three, two); }, "vectors of different lengths"},
      {"gazeDirection of 3", [&] { gazeDirection(three); }, "expected vector of size 2"},
      {"eulerToQuaternion of 2", [&] { eulerToQuaternion({1, 2}); }, "expected 3D euler_angles"},
      {"quaternionToEuler of 3", [&] { quaternionToEuler({1, 0, 0}); },
       "expected q to be a 4 dimensions"},
      // Two-dimensional rays pass the ray checks but have no third component.
      {"rayMidpoint of 2D rays", [&] { rayMidpoint(two, {1, 0}, {0, 5}, {0, -1}); },
       "expected 3D rays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(argumentRefusal(c.call), c.message);
  }
}

TEST(GeomUtils, VectorArithmetic)
{
  // A longer b is allowed: the sum runs over a.
  EXPECT_EQ(dotProduct({1, 2}, {3, 4, 100}), 11.0);
  EXPECT_EQ(dotProduct({}, {}), 0.0);
  EXPECT_FLOAT_EQ(vectorNorm({3, 4}), 5.0f);
  EXPECT_EQ(subtractVectors({5, 7}, {1, 2}), (Floats{4, 5}));
  EXPECT_EQ(negateVector({1, -2}), (Floats{-1, 2}));
  EXPECT_EQ(scaleVector(2, {1, -2}), (Floats{2, -4}));

  const float pi = std::numbers::pi_v<float>;
  EXPECT_FLOAT_EQ(vectorAngle({1, 0, 0}, {0, 1, 0}), pi / 2);
  EXPECT_FLOAT_EQ(vectorAngle({1, 0, 0}, {-1, 0, 0}), pi);
  // Rounding puts the cosine of these just above 1; unclamped, arccos is NaN.
  const Floats a{0.1f, 0.07f, 0.3f};
  EXPECT_EQ(vectorAngle(a, a), 0.0f);
  EXPECT_EQ(vectorAngle(a, scaleVector(-1, a)), pi);
}

TEST(GeomUtils, GazeDirection)
{
  EXPECT_EQ(gazeDirection({0, 0}), (Floats{-0.0f, 0, -1}));
  const Floats right = gazeDirection({0, 0.3f});
  EXPECT_LT(right[0], 0);
  const Floats up = gazeDirection({0.3f, 0});
  EXPECT_GT(up[1], 0);
  EXPECT_FLOAT_EQ(vectorNorm(gazeDirection({0.4f, -0.7f})), 1.0f);
}

TEST(GeomUtils, ClosestApproachOfRays)
{
  // Crossing at (1, 1, 0), in front of both origins.
  const Floats p0{0, 0, 0}, d0{1, 1, 0}, p1{2, 0, 0}, d1{-1, 1, 0};
  float t0 = 0, t1 = 0;
  rayIntersectionPoint(p0, d0, p1, d1, t0, t1);
  EXPECT_FLOAT_EQ(t0, 1);
  EXPECT_FLOAT_EQ(t1, 1);
  EXPECT_EQ(rayMidpoint(p0, d0, p1, d1), (Floats{1, 1, 0}));

  // Skew rays: the midpoint of the two closest points.
  EXPECT_EQ(rayMidpoint({0, 0, 0}, {1, 0, 0}, {1, -1, 2}, {0, 1, 0}), (Floats{1, 0, 1}));

  struct Case
  {
    const char* what;
    Floats p1, d1;
    const char* error;
  };
  const Case failures[] = {
      {"parallel", {0, 1, 0}, {2, 2, 0}, "ov::eod::utils::rayIntersectionPoint : rays are parallel"},
      {"meeting behind the second origin", {2, 0, 0}, {1, -1, 0},
       "ov::eod::utils::rayIntersectionPoint : rays are diverging"},
      {"meeting behind the first origin", {-2, 0, 0}, {1, -1, 0},
       "ov::eod::utils::rayIntersectionPoint : rays are diverging"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.what);
    Floats q0{7}, q1{8};
    try {
      closestPoints(p0, d0, c.p1, c.d1, q0, q1);
      ADD_FAILURE() << "no GeomUtilsError";
    } catch (const GeomUtilsError& e) {
      EXPECT_STREQ(e.what(), c.error);
      EXPECT_STREQ(e.errorName(), "GeomUtilsError");
    }
    EXPECT_EQ(q0, Floats{7});
    EXPECT_EQ(q1, Floats{8});
  }
}

TEST(GeomUtils, EulerAndQuaternion)
{
  EXPECT_EQ(eulerToQuaternion({0, 0, 0}), (Doubles{1, 0, 0, 0}));
  const Doubles half_turn = eulerToQuaternion({std::numbers::pi, 0, 0});
  EXPECT_GE(half_turn[0], 0);
  EXPECT_NEAR(half_turn[0], 0, 1e-15);
  EXPECT_NEAR(half_turn[1], 1, 1e-15);

  // The sign rule: a turn beyond π gives w < 0 before the rule flips it.
  const Doubles flipped = eulerToQuaternion({0, 0, 1.5 * std::numbers::pi});
  EXPECT_GE(flipped[0], 0);
  EXPECT_NEAR(flipped[3], -std::sqrt(0.5), 1e-15);

  const Doubles back = quaternionToEuler(eulerToQuaternion({0.1, 0.2, 0.3}));
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(back[i], 0.1 * (i + 1), 1e-15) << i;
  // The order is Rx · Ry · Rz: about z alone and about x alone.
  const Doubles about_z = eulerToQuaternion({0, 0, 0.5});
  EXPECT_NEAR(about_z[3], std::sin(0.25), 1e-15);
  EXPECT_EQ(about_z[1], 0.0);

  // At the poles e0 is 0 and the turn about the pole goes to e2.
  const double h = std::sqrt(0.5);
  const double half_pi = std::numbers::pi / 2;
  EXPECT_EQ(quaternionToEuler({h, 0, h, 0}), (Doubles{0, half_pi, 0}));
  EXPECT_EQ(quaternionToEuler({h, 0, -h, 0}), (Doubles{0, -half_pi, 0}));
}

} // namespace geom_utils_test
