#include "posekit/facedetection/DiscretisedPoseGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace discretised_pose_grid_test {

using namespace ov_ks_fsv2::facedetector;
using ov::projgeom::dEuclidean3D;
using ov::projgeom::dRotationQuaternion;
using ov::vector::dVector3;

constexpr double kDeg = 0.017453292519943295;
const double kHalf = std::sqrt(0.5);

// Poses rolled by exactly 0, +90 and -90 degrees about the camera axis (their rolls come out
// exact), at depth 1.
dEuclidean3D rolled(int quarter_turns)
{
  const double sign = quarter_turns > 0 ? 1.0 : -1.0;
  const dRotationQuaternion q =
      quarter_turns == 0 ? dRotationQuaternion() : dRotationQuaternion(kHalf, 0, 0, sign * kHalf);
  return dEuclidean3D(q, dVector3(0, 0, 1));
}

bool samePose(const dEuclidean3D& a, const dEuclidean3D& b)
{
  return a.rotation() == b.rotation() && a.translation() == b.translation();
}

// The number of grid values each pose is listed under, in the order of `poses`.
std::vector<int> listings(const std::vector<dEuclidean3D>& poses, const PosesByGridValue& map)
{
  std::vector<int> counts;
  for (const dEuclidean3D& p : poses) {
    int count = 0;
    for (const auto& entry : map)
      count += static_cast<int>(std::count_if(entry.second.begin(), entry.second.end(),
                                              [&](const auto& q) { return samePose(p, q); }));
    counts.push_back(count);
  }
  return counts;
}

TEST(DiscretisedPoseGridTest, OnePoseLiesOnThreeGridRollsCentredOnIt)
{
  // A cascade turned 90 degrees, and a pose that turns it back: the face's roll is 0.
  const dRotationQuaternion reference(kHalf, 0, 0, kHalf);
  const dEuclidean3D pose(dRotationQuaternion(kHalf, 0, 0, -kHalf), dVector3(0.1, 0, 1));
  PosesByGridValue map = {{9.0, {}}};
  std::vector<double> rolls = {9.0};
  computeCDiscretisedRoll({pose}, 15.0, reference, map, rolls);
  ASSERT_EQ(rolls.size(), 3u);
  EXPECT_NEAR(rolls[0], -7.5 * kDeg, 1e-12);
  EXPECT_NEAR(rolls[1], 0.0, 1e-12);
  EXPECT_NEAR(rolls[2], 7.5 * kDeg, 1e-12);
  ASSERT_EQ(map.size(), 3u);
  for (const auto& [key, listed] : map) {
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(samePose(listed[0], pose));
  }
}

TEST(DiscretisedPoseGridTest, APoseMidwayBetweenGridRollsLiesOnFour)
{
  // Rolls -90, 0 and 90 with grid steps of 25 degrees: the grid runs from -112.5 to 112.5,
  // so 0 lies midway between -12.5 and 12.5 and exactly 1.5 steps from -37.5 and 37.5.
  const std::vector<dEuclidean3D> poses = {rolled(1), rolled(0), rolled(-1)};
  PosesByGridValue map;
  std::vector<double> rolls;
  computeCDiscretisedRoll(poses, 50.0, dRotationQuaternion(), map, rolls);
  ASSERT_EQ(rolls.size(), 10u);
  for (std::size_t k = 0; k < rolls.size(); ++k)
    EXPECT_DOUBLE_EQ(rolls[k], (-112.5 + 25.0 * static_cast<double>(k)) * kDeg);
  EXPECT_EQ(listings(poses, map), (std::vector<int>{3, 4, 3}));
}

TEST(DiscretisedPoseGridTest, APoseLookingAlongTheCameraAxisHasNoRoll)
{
  // Tilted 90 degrees about x: the up axis points along the camera axis.
  const dEuclidean3D tilted(dRotationQuaternion(kHalf, kHalf, 0, 0), dVector3(0, 0, 1));
  PosesByGridValue map;
  std::vector<double> rolls;
  computeCDiscretisedRoll({tilted}, 15.0, dRotationQuaternion(), map, rolls);
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(rolls.empty());
  computeCDiscretisedRoll({tilted, rolled(0)}, 15.0, dRotationQuaternion(), map, rolls);
  EXPECT_EQ(rolls.size(), 3u);
  EXPECT_EQ(listings({tilted, rolled(0)}, map), (std::vector<int>{0, 3}));
  computeCDiscretisedRoll({}, 15.0, dRotationQuaternion(), map, rolls);
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(rolls.empty());
}

dEuclidean3D atDepth(double z)
{
  return dEuclidean3D(dRotationQuaternion(), dVector3(0, 0, z));
}

TEST(DiscretisedPoseGridTest, OnePoseLiesOnThreeGridDepthsAroundIt)
{
  const dEuclidean3D pose = atDepth(0.8);
  PosesByGridValue map = {{3.0, {}}};
  std::vector<double> zs = {3.0};
  computeCDiscretisedZ({pose}, 1.21, map, zs);
  ASSERT_EQ(zs.size(), 3u);
  EXPECT_NEAR(zs[0], 0.8 / 1.1, 1e-12);
  EXPECT_NEAR(zs[1], 0.8, 1e-12);
  EXPECT_NEAR(zs[2], 0.8 * 1.1, 1e-12);
  EXPECT_EQ(listings({pose}, map), (std::vector<int>{3}));
}

TEST(DiscretisedPoseGridTest, TheDepthGridIsGeometricAndCentredOnTheDepths)
{
  const std::vector<dEuclidean3D> poses = {atDepth(1.7), atDepth(0.5), atDepth(0.9), atDepth(0.51)};
  const double s = std::sqrt(1.1);
  PosesByGridValue map;
  std::vector<double> zs;
  computeCDiscretisedZ(poses, 1.1, map, zs);
  ASSERT_GE(zs.size(), 3u);
  // Grid depths that no pose is near are left out: the rest are whole powers of s apart.
  for (const double c : zs) {
    const double steps = std::log(c / zs.front()) / std::log(s);
    EXPECT_NEAR(steps, std::round(steps), 1e-9) << c;
  }
  // As far below the nearest depth as above the farthest, on a logarithmic scale.
  EXPECT_NEAR(0.5 / zs.front(), zs.back() / 1.7, 1e-12);
  EXPECT_LT(zs.front(), 0.5);
  EXPECT_GT(zs.back(), 1.7);
  // Every pose under exactly the grid depths within a ratio of s^1.5, nearest first.
  for (const dEuclidean3D& p : poses) {
    const double z = p.translation().z();
    for (const double c : zs) {
      const auto& listed = map.at(c);
      const bool near = std::max(z, c) / std::min(z, c) <= s * std::sqrt(s);
      EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                              [&](const auto& q) { return samePose(p, q); }),
                near ? 1 : 0)
          << z << " at " << c;
    }
  }
  const auto& lowest = map.at(zs.front());
  ASSERT_EQ(lowest.size(), 2u);
  EXPECT_EQ(lowest[0].translation().z(), 0.5);
  EXPECT_EQ(lowest[1].translation().z(), 0.51);
}

} // namespace discretised_pose_grid_test
