/*
 * Checks that a chain of rigid 3D members can be folded into one world-to-camera pose, and that
 * head poses can be carried through it both ways. The fixed poses are stacked into a chain, and
 * points sent through the folded pose are compared with the same points sent through the chain
 * itself. A second test covers chains that cannot be folded, where the pose must come back
 * unchanged.
 */
#include "posekit/image/ChainPoses.h"

#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/tests/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace chain_poses_test {

using namespace ov::image::coords;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;
using posekit::test::maxAbsDiff;

// Builds the unit quaternion, scalar part first, from half the angle in radians. The axis indexes
// a three-element array, so it must be 0, 1 or 2.
ov::projgeom::RotationQuaternion<double> about(unsigned axis, double angle)
{
  double c[3] = {0, 0, 0};
  c[axis] = std::sin(angle / 2);
  return {std::cos(angle / 2), c[0], c[1], c[2]};
}

// Three poses whose rotations do not commute, so any wrong order shows.
const dEuclidean3D kFirst(about(0, 0.4), dVector3(0.1, -0.2, 2.0));
const dEuclidean3D kSecond(about(1, -0.7), dVector3(0.5, 0.0, -0.3));
const dEuclidean3D kThird(about(2, 1.1), dVector3(-1.0, 0.25, 0.5));
const dVector3 kPoints[] = {dVector3(0.0, 0.0, 0.0), dVector3(1.0, -2.0, 3.0),
                            dVector3(-0.5, 0.7, 10.0)};

// A chain whose world-to-camera list is kFirst, kSecond, kThird, applied in that order.
ImageTransformChain threeMemberChain()
{
  ImageTransformChain chain;
  // Each prepend goes in front of the members already there, so the poses are added in reverse to
  // leave kFirst at the head.
  chain.prependTransform3D(EuclideanTransform3D(kThird), false);
  chain.prependTransform3D(EuclideanTransform3D(kSecond), false);
  chain.prependTransform3D(EuclideanTransform3D(kFirst), false);
  return chain;
}

TEST(ChainPoses, ComposeEveryRigidMemberInListOrder)
{
  const ImageTransformChain chain = threeMemberChain();
  dEuclidean3D c;
  ASSERT_TRUE(chainWorldToCamera(chain, c));
  for (const dVector3& w : kPoints)
    EXPECT_LT(maxAbsDiff(c.transformPoint(w), chain.c_from_w(w)), 1e-12);

  // A head pose (head to world) becomes head to camera and back.
  const dEuclidean3D head(about(1, 0.2), dVector3(0.0, 0.1, 0.6));
  const dEuclidean3D inCamera = worldToCameraPose(chain, head);
  const dEuclidean3D back = cameraToWorldPose(chain, inCamera);
  for (const dVector3& h : kPoints) {
    EXPECT_LT(maxAbsDiff(inCamera.transformPoint(h), chain.c_from_w(head.transformPoint(h))), 1e-12);
    EXPECT_LT(maxAbsDiff(back.transformPoint(h), head.transformPoint(h)), 1e-12);
    EXPECT_LT(maxAbsDiff(cameraToWorldPose(chain, head).transformPoint(h),
                         chain.w_from_c(head.transformPoint(h))),
              1e-12);
  }
}

TEST(ChainPoses, WithoutARigidListThePoseStays)
{
  const dEuclidean3D head(about(0, 0.5), dVector3(1.0, 2.0, 3.0));
  ImageTransformChain empty;
  ImageTransformChain scaled = threeMemberChain();
  // The scale sits ahead of three rigid members, so even a mostly rigid chain must be refused.
  scaled.prependTransform3D(posekit::test::Scale3D(2.0), false); // non-rigid first
  ImageTransformChain scaledLater;
  scaledLater.prependTransform3D(posekit::test::Scale3D(2.0), false);
  scaledLater.prependTransform3D(EuclideanTransform3D(kFirst), false); // non-rigid second

  for (const ImageTransformChain* chain : {&empty, &scaled, &scaledLater}) {
    dEuclidean3D c;
    // The false return is what tells a caller that c holds no usable pose.
    EXPECT_FALSE(chainWorldToCamera(*chain, c));
    EXPECT_EQ(worldToCameraPose(*chain, head), head);
    EXPECT_EQ(cameraToWorldPose(*chain, head), head);
  }
}

} // namespace chain_poses_test
