// The head model's reference frame and the frontal face texture projection.

#include "HeadTrackerTestSupport.h"

#include "posekit/headmodel/FaceModelUtils.h"
#include "posekit/headmodel/FaceTextureProjection.h"
#include "posekit/headmodel/HeadModelInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace reference_frame_test {

using HeadModelPack::FaceModelUtils::computeReferencePointsAdjustmentTransform;
using ov::vector::dVector2;
using ov::vector::dVector3;

// Eye corners on the x axis around the origin, the mouth corners below on -y: the
// frame before the tilt is the model frame itself.
std::vector<dVector3> untiltedPoints()
{
  // The order matters: two corners of one eye, two of the other, then the two mouth corners. The
  // eye middles are (0.04, 0, 0) and (-0.04, 0, 0), so their midpoint is the origin and the line
  // between them is the x axis; the mouth middle (0, -0.07, 0) fixes the y direction.
  return {dVector3(0.05, 0.0, 0.0),  dVector3(0.03, 0.0, 0.0),    dVector3(-0.03, 0.0, 0.0),
          dVector3(-0.05, 0.0, 0.0), dVector3(-0.02, -0.07, 0.0), dVector3(0.02, -0.07, 0.0)};
}

TEST(ReferenceFrameTest, PointsInTheUntiltedFrameGiveTheInverseTilt)
{
  const auto t = computeReferencePointsAdjustmentTransform(untiltedPoints());
  // The tilt is 11 degrees in radians. A rotation by an angle about x has the quaternion
  // (cos(angle/2), sin(angle/2), 0, 0), hence the half.
  const double half = 0.19198621771937624 / 2;
  EXPECT_NEAR(t.rotation().w(), std::cos(half), 1e-15);
  EXPECT_NEAR(t.rotation().x(), std::sin(half), 1e-15);
  EXPECT_NEAR(t.rotation().y(), 0.0, 1e-15);
  EXPECT_NEAR(t.rotation().z(), 0.0, 1e-15);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(t.translation()[i], 0.0, 1e-15);
}

TEST(ReferenceFrameTest, MovedAndTurnedPointsMapIntoTheFrameAndBothFormsAgree)
{
  // The components have a squared length of 0.95 and are normalized to give a proper rotation.
  const ov::projgeom::dEuclidean3D pose(ov::projgeom::RotationQuaternion<double>(
                                            0.9, 0.1, -0.3, 0.2, ov::projgeom::normalizeComponents),
                                        dVector3(0.1, -0.2, 0.6));
  std::vector<dVector3> points;
  for (const dVector3& p : untiltedPoints())
    points.push_back(pose.transformPoint(p));
  // Points beyond the sixth change nothing.
  std::vector<dVector3> more = points;
  more.push_back(dVector3(5.0, 6.0, 7.0));
  more.push_back(dVector3(-1.0, 0.0, 2.0));

  // One overload writes to an argument and the other returns its result. The first gets the longer
  // list, so this comparison also shows that the extra points are ignored.
  ov::projgeom::dEuclidean3D written;
  computeReferencePointsAdjustmentTransform(more, written);
  const auto returned = computeReferencePointsAdjustmentTransform(points);
  const auto reference = computeReferencePointsAdjustmentTransform(untiltedPoints());
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(written.rotation()[i], returned.rotation()[i]);
  }
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_DOUBLE_EQ(written.translation()[i], returned.translation()[i]);
  // The frame is a property of the points, whatever pose they were moved by.
  for (const dVector3& p : untiltedPoints()) {
    // Moving the points by the pose and then applying their own adjustment must give the same
    // place as adjusting the unmoved points, so the pose cancels out.
    const dVector3 a = returned.transformPoint(pose.transformPoint(p));
    const dVector3 b = reference.transformPoint(p);
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_NEAR(a[i], b[i], 1e-12);
  }
}

TEST(ReferenceFrameTest, TooFewOrDegeneratePointsFail)
{
  std::vector<dVector3> five = untiltedPoints();
  five.pop_back();
  const auto few =
      headtracking_test::fatalOf([&] { computeReferencePointsAdjustmentTransform(five); });
  EXPECT_TRUE(few.thrown);
  EXPECT_EQ(few.title, "Fatal Error");
  EXPECT_EQ(few.message, "Precondition failure: h_ref_points.size() >= 6");

  // Both eye pairs share one middle.
  std::vector<dVector3> coincident = untiltedPoints();
  // The second pair becomes the first in reverse order. Both middles are then (0.04, 0, 0), the
  // vector between them has length zero, and it cannot be normalized to an axis.
  coincident[2] = dVector3(0.03, 0.0, 0.0);
  coincident[3] = dVector3(0.05, 0.0, 0.0);
  try {
    computeReferencePointsAdjustmentTransform(coincident);
    // FAIL() records the failure and returns from the test without throwing, so the handler below
    // sees just the exception from the call.
    FAIL() << "coincident pair middles were accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("this_length != 0"), std::string::npos) << e.what();
  }
}

TEST(FaceTextureProjectionTest, FrontalProjection)
{
  const HeadModelPack::FaceTextureAffineProjection projection;
  const HeadModelPack::FaceTextureProjection& p = projection;
  struct Case
  {
    dVector3 X;
    dVector2 t;
  };
  // The projection is t = (-2.5 x, 2.5 y), so x is mirrored: (-0.4, 0.1) gives (1, 0.25). A width
  // of 0.4 covers one unit of texture, as 1 / 2.5 = 0.4.
  const Case cases[] = {
      {dVector3(0.2, -0.2, 0.5), dVector2(-0.5, -0.5)},
      {dVector3(0.0, 0.0, 0.0), dVector2(0.0, 0.0)},
      {dVector3(0.2, -0.2, -3.0), dVector2(-0.5, -0.5)}, // any z alike
      {dVector3(-0.4, 0.1, 1e9), dVector2(1.0, 0.25)},
  };
  for (const Case& c : cases) {
    dVector2 t;
    const dVector2& r = p.project(c.X, t);
    // project() returns a reference to its own output argument, so a call can be used inside an
    // expression.
    EXPECT_EQ(&r, &t);
    EXPECT_DOUBLE_EQ(t.x(), c.t.x());
    EXPECT_DOUBLE_EQ(t.y(), c.t.y());
  }
  EXPECT_DOUBLE_EQ(p.width(), 0.4);
  EXPECT_DOUBLE_EQ(p.height(), 0.4);
  EXPECT_DOUBLE_EQ(projection.projectionMatrix()(0, 0), -2.5);
  EXPECT_DOUBLE_EQ(projection.projectionMatrix()(1, 1), 2.5);
  // The constant 1 in the homogeneous row means no division by depth, which is why z has no
  // effect.
  EXPECT_DOUBLE_EQ(projection.projectionMatrix()(2, 3), 1.0);
}

TEST(HeadModelInterfaceTest, HeaderIs83)
{
  // Fixes the numeric value, so any change to the constant has to be made here as well.
  EXPECT_EQ(HeadTrackerPack::HeadModelInterface::Header, 83u);
}

} // namespace reference_frame_test
