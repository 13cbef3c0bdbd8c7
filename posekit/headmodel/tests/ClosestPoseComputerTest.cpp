// The closest-pose computers, both variants on one table: distances of translated and
// rotated poses, the tie orders, agreement on random poses, the capacity rules and the
// preconditions with each variant's text.

#include "HeadTrackerTestSupport.h"

#include "posekit/headmodel/ClosestPoseComputer.h"
#include "posekit/headmodel/ClosestPoseComputerNoSSE.h"
#include "posekit/headmodel/ClosestPoseComputerSSE.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace closest_pose_computer_test {

using HeadTrackerPack::ClosestPoseComputer;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;
using Quaternion = dEuclidean3D::Quaternion;

// Eight points, the exact number that setRefPoints accepts. Scaling them moves them all away from
// the head origin in proportion, which changes rotation distances but not translation distances.
std::vector<dVector3> refPoints(double scale = 1.0)
{
  return {dVector3(-0.04, 0.03, 0.01) * scale,  dVector3(0.04, 0.03, 0.01) * scale,
          dVector3(-0.02, -0.04, 0.02) * scale, dVector3(0.02, -0.04, 0.02) * scale,
          dVector3(0.0, 0.0, 0.05) * scale,     dVector3(-0.06, 0.0, -0.03) * scale,
          dVector3(0.06, 0.0, -0.03) * scale,   dVector3(0.0, 0.08, -0.02) * scale};
}

dEuclidean3D translated(double x, double y = 0.0, double z = 0.0)
{
  return dEuclidean3D(Quaternion(), dVector3(x, y, z));
}

// A rotation by `angle` radians about the z axis through the head origin.
dEuclidean3D rotatedZ(double angle)
{
  // The quaternion takes w first and uses half the angle.
  return dEuclidean3D(Quaternion(std::cos(angle / 2), 0.0, 0.0, std::sin(angle / 2)),
                      dVector3(0.0, 0.0, 0.0));
}

// Test parameter: the name becomes the suffix of the test's name, and the flag selects the
// implementation.
struct Variant
{
  const char* name;
  bool sse;
};

std::shared_ptr<ClosestPoseComputer> make(const Variant& v, unsigned capacity)
{
  if (v.sse)
    return std::make_shared<HeadTrackerPack::ClosestPoseComputerSSE>(capacity);
  return std::make_shared<HeadTrackerPack::ClosestPoseComputerNoSSE>(capacity);
}

// Runs each test once per variant, so both implementations must meet the same expectations except
// where a test asks for GetParam().sse.
class ClosestPoseComputerTest : public ::testing::TestWithParam<Variant>
{
protected:
  std::shared_ptr<ClosestPoseComputer> computer(unsigned capacity,
                                                const std::vector<dVector3>& points = refPoints())
  {
    auto c = make(GetParam(), capacity);
    // Must come before the first addPose, which fails as long as there are no reference points.
    c->setRefPoints(points);
    return c;
  }
};

TEST_P(ClosestPoseComputerTest, TranslationIsItsLengthWhateverThePoints)
{
  // A translation moves every point by the same vector, so tripling the point set must leave the
  // distance at 0.01.
  for (double scale : {1.0, 3.0}) {
    auto c = computer(4, refPoints(scale));
    ASSERT_TRUE(c->addPose(dEuclidean3D()));
    double d = 0.0;
    EXPECT_EQ(c->closestPose(translated(0.01), d), 0u);
    EXPECT_NEAR(d, 0.01, 1e-6);
    EXPECT_NEAR(c->distance(0, translated(0.01)), 0.01, 1e-6);
  }
}

TEST_P(ClosestPoseComputerTest, RotationDependsOnThePointsDistanceFromTheAxis)
{
  const double angle = 0.1;
  // A point at radius r turned by the angle moves along a chord of 2 r sin(angle / 2), here about
  // 0.05 × 0.09996 = 0.005.
  const double chord = 2.0 * std::sin(angle / 2);
  // Every point at radius r from the z axis moves by r × chord.
  std::vector<dVector3> ring;
  // All eight points have radius 0.05 about z. Their heights differ, which must not matter for a
  // rotation about that axis.
  for (int i = 0; i < 8; ++i)
    ring.push_back(dVector3(0.05 * std::cos(i * 0.7), 0.05 * std::sin(i * 0.7), 0.01 * i));
  auto c = computer(2, ring);
  ASSERT_TRUE(c->addPose(dEuclidean3D()));
  EXPECT_NEAR(c->distance(0, rotatedZ(angle)), 0.05 * chord, 1e-6);

  // Doubling the points doubles every displacement, and so the distance.
  auto far = computer(2, refPoints(2.0));
  auto near = computer(2, refPoints(1.0));
  ASSERT_TRUE(far->addPose(dEuclidean3D()));
  ASSERT_TRUE(near->addPose(dEuclidean3D()));
  EXPECT_NEAR(far->distance(0, rotatedZ(angle)), 2.0 * near->distance(0, rotatedZ(angle)), 1e-6);
}

TEST_P(ClosestPoseComputerTest, TiesFollowTheVariantsOrder)
{
  // Poses 1 and 2 equal to the query, 0 and 3 farther: the scalar variant takes the
  // lower index, the SSE one the lane order 0, 2, 1, 3 of its first block.
  auto c = computer(8);
  // Four poses fill exactly one SSE block.
  for (double x : {0.05, 0.0, 0.0, 0.07})
    ASSERT_TRUE(c->addPose(translated(x)));
  // Starts away from 0 so that the check for 0 proves the call wrote it.
  double d = 1.0;
  EXPECT_EQ(c->closestPose(dEuclidean3D(), d), GetParam().sse ? 2u : 1u);
  EXPECT_EQ(d, 0.0);

  // A pose past the last full block loses a tie to the block.
  ASSERT_TRUE(c->addPose(translated(0.0)));
  EXPECT_EQ(c->closestPose(dEuclidean3D(), d), GetParam().sse ? 2u : 1u);
  // And wins when strictly closer.
  c->setPose(1, translated(0.001));
  c->setPose(2, translated(0.001));
  EXPECT_EQ(c->closestPose(dEuclidean3D(), d), 4u);
}

TEST_P(ClosestPoseComputerTest, FindsTheClosestAmongManyAndAgreesWithTheOtherVariant)
{
  // The fixed seed makes the random poses repeatable from run to run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto random_pose = [&] {
    return dEuclidean3D(Quaternion(1.0, 0.2 * u(rng), 0.2 * u(rng), 0.2 * u(rng),
                                   ov::projgeom::normalizeComponents),
                        dVector3(0.05 * u(rng), 0.05 * u(rng), 0.6 + 0.1 * u(rng)));
  };
  // 37 is nine blocks of four and one pose over, so the SSE variant's block loop and its remainder
  // are both used.
  auto c = computer(37);
  // Builds the opposite variant; its name is not used. Both tables receive the same poses in the
  // same order, so their indices can be compared.
  auto other = make(Variant{"other", !GetParam().sse}, 37);
  other->setRefPoints(refPoints());
  for (int k = 0; k < 37; ++k) {
    const dEuclidean3D p = random_pose();
    ASSERT_TRUE(c->addPose(p));
    ASSERT_TRUE(other->addPose(p));
  }
  for (int trial = 0; trial < 50; ++trial) {
    const dEuclidean3D q = random_pose();
    double d = 0.0, d_other = 0.0;
    const unsigned k = c->closestPose(q, d);
    const unsigned k_other = other->closestPose(q, d_other);
    EXPECT_NEAR(d, d_other, 1e-6);
    EXPECT_NEAR(c->distance(k, q), d, 1e-6);
    // Rounding may make the variants choose different poses that are almost equally close. That is
    // accepted as long as the other choice has the same distance.
    if (k != k_other) {
      EXPECT_NEAR(c->distance(k_other, q), d, 1e-6);
    }
    // A search over all poses confirms that none is closer than the reported one, within rounding.
    for (unsigned j = 0; j < c->numPoses(); ++j)
      EXPECT_GE(c->distance(j, q), d - 1e-6);
  }
}

TEST_P(ClosestPoseComputerTest, CapacityRules)
{
  auto c = computer(2);
  EXPECT_TRUE(c->addPose(translated(0.0)));
  EXPECT_TRUE(c->addPose(translated(0.1)));
  EXPECT_FALSE(c->addPose(translated(0.2)));
  EXPECT_EQ(c->numPoses(), 2u);
  // The refused third pose must not have overwritten the last stored one.
  EXPECT_NEAR(c->distance(1, translated(0.1)), 0.0, 1e-7);

  // Setting the capacity it already has keeps the poses, while a different capacity discards them.
  c->setMaxNumPoses(2);
  EXPECT_EQ(c->numPoses(), 2u);
  c->setMaxNumPoses(5);
  EXPECT_EQ(c->maxNumPoses(), 5u);
  EXPECT_EQ(c->numPoses(), 0u);
  // Succeeds only because the reference points outlive the change of capacity.
  EXPECT_TRUE(c->addPose(translated(0.3)));
  // Clearing drops the poses but not the capacity.
  c->clear();
  EXPECT_EQ(c->numPoses(), 0u);
  EXPECT_EQ(c->maxNumPoses(), 5u);

  // A capacity of zero is valid: addPose reports a full table by returning false and does not
  // fail.
  auto none = computer(0);
  EXPECT_FALSE(none->addPose(dEuclidean3D()));
  EXPECT_EQ(none->numPoses(), 0u);
}

TEST_P(ClosestPoseComputerTest, WrongReferencePointCountsFailAndKeepTheOldPoints)
{
  auto c = computer(2);
  for (std::size_t n : {7u, 9u}) {
    // Uses doubled points, so that even a partial takeover would differ from the old set. The
    // resize then drops the last point for 7 or appends a zero point for 9.
    std::vector<dVector3> points = refPoints(2.0);
    points.resize(n, dVector3(0.0, 0.0, 0.0));
    const auto f = headtracking_test::fatalOf([&] { c->setRefPoints(points); });
    EXPECT_TRUE(f.thrown);
    EXPECT_EQ(f.title, "Fatal Error");
    EXPECT_EQ(f.message, "Precondition failure: h_ref_points.size()==NUM_REF_POINTS");
    EXPECT_EQ(c->hRefPoints(), refPoints());
  }
}

TEST_P(ClosestPoseComputerTest, PreconditionsCarryEachVariantsText)
{
  const bool sse = GetParam().sse;
  // Has capacity but no reference points, which is the state addPose must reject.
  auto bare = make(GetParam(), 2);
  EXPECT_EQ(headtracking_test::fatalOf([&] { bare->addPose(dEuclidean3D()); }).message,
            "Precondition failure: !hRefPoints().empty()");

  // Has reference points but no poses, so closestPose has nothing to choose from.
  auto c = computer(2);
  double d = 0.0;
  EXPECT_EQ(headtracking_test::fatalOf([&] { c->closestPose(dEuclidean3D(), d); }).message,
            sse ? "Precondition failure: _num_poses>0"
                : "Precondition failure: !_c_ref_points.empty()");
  // With one pose stored, index 1 is the first invalid index, which tests the exact bound.
  ASSERT_TRUE(c->addPose(dEuclidean3D()));
  EXPECT_EQ(headtracking_test::fatalOf([&] { c->setPose(1, dEuclidean3D()); }).message,
            sse ? "Precondition failure: index<_num_poses"
                : "Precondition failure: index<_c_ref_points.size()");
  EXPECT_EQ(headtracking_test::fatalOf([&] { c->distance(1, dEuclidean3D()); }).message,
            sse ? "Precondition failure: pose_index<_num_poses"
                : "Precondition failure: pose_index<_c_ref_points.size()");
}

// The last argument names the test instances. gtest requires these names to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Variants, ClosestPoseComputerTest,
                         ::testing::Values(Variant{"NoSSE", false}, Variant{"SSE", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClosestPoseComputerFactory, PicksSseUnlessForced)
{
  // The second argument forces the scalar variant. The concrete type is visible only through
  // dynamic_cast, as create returns the base type.
  auto sse = ClosestPoseComputer::create(3, false);
  auto scalar = ClosestPoseComputer::create(3, true);
  EXPECT_NE(dynamic_cast<HeadTrackerPack::ClosestPoseComputerSSE*>(sse.get()), nullptr);
  EXPECT_NE(dynamic_cast<HeadTrackerPack::ClosestPoseComputerNoSSE*>(scalar.get()), nullptr);
  EXPECT_EQ(sse->maxNumPoses(), 3u);
  EXPECT_EQ(scalar->numPoses(), 0u);
  EXPECT_TRUE(sse->hRefPoints().empty());
}

} // namespace closest_pose_computer_test
