/*
 * Pins down the two states in which a TrackedFeature holds no finding: fresh from its constructor
 * and after clearLocation. Both have zero positions, zero scores, no inlier mark and an empty
 * history. They differ in the covariances, which are {1, 0, 1} in a new record and {DBL_MAX, 0,
 * DBL_MAX} in a cleared one.
 */
#include "posekit/headmodel/TrackingFeature.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace tracking_feature_test {

using Covariance = std::array<double, 3>;

void expectZero(const ov::vector::fVector2& v)
{
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 0.0f);
}

TEST(TrackingFeature, NewRecordHasTheDefaults)
{
  const TrackedFeature f(17, ov::vector::fVector2(3.0f, 4.0f), ov::vector::fVector2(5.0f, 6.0f),
                         ov::vector::fVector3(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(f.vertex, 17);
  EXPECT_EQ(f.projected[0], 3.0f);
  EXPECT_EQ(f.rendered[1], 6.0f);
  EXPECT_EQ(f.position[2], 0.3f);
  EXPECT_FALSE(f.inlier);
  EXPECT_EQ(f.location_covariance, (Covariance{1.0, 0.0, 1.0}));
  EXPECT_EQ(f.motion_covariance, (Covariance{1.0, 0.0, 1.0}));
  expectZero(f.located);
  expectZero(f.motion);
  expectZero(f.moved);
  EXPECT_EQ(f.location_score, 0.0f);
  EXPECT_EQ(f.motion_score, 0.0f);
  EXPECT_TRUE(f.history.empty());
}

TEST(TrackingFeature, ClearLocationForgetsTheFindingOnly)
{
  TrackedFeature f(3, ov::vector::fVector2(1.0f, 2.0f), ov::vector::fVector2(7.0f, 8.0f),
                   ov::vector::fVector3(1.0f, 1.0f, 1.0f));
  f.located = ov::vector::fVector2(9.0f, 9.0f);
  // Together with the lines around it, this gives the fields that clearLocation resets a value
  // other than the cleared one, so that a forgotten reset shows.
  f.moved = f.motion = f.located;
  f.inlier = true;
  f.location_score = f.motion_score = 0.9f;
  f.history.push_back(f.located);
  f.clearLocation();
  EXPECT_EQ(f.location_covariance, (Covariance{DBL_MAX, 0.0, DBL_MAX}));
  EXPECT_EQ(f.motion_covariance, (Covariance{DBL_MAX, 0.0, DBL_MAX}));
  expectZero(f.located);
  expectZero(f.motion);
  expectZero(f.moved);
  EXPECT_FALSE(f.inlier);
  EXPECT_EQ(f.location_score, 0.0f);
  EXPECT_EQ(f.motion_score, 0.0f);
  EXPECT_TRUE(f.history.empty());
  // What describes the model side of the record must outlive the clearing.
  EXPECT_EQ(f.vertex, 3);
  EXPECT_EQ(f.projected[1], 2.0f);
  EXPECT_EQ(f.rendered[0], 7.0f);
  EXPECT_EQ(f.position[0], 1.0f);
}

} // namespace tracking_feature_test
