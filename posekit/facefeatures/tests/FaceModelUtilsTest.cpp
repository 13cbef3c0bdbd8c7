/*
 * Checks three transforms computed from facial reference points: a 3D adjustment of the head
 * frame, a 2D face frame in the image, and a similarity from pixels to normalised face
 * coordinates. The inputs are simple enough for the expected angle, shift and scale to be worked
 * out by hand. Each function is also given too few points and must refuse them with its
 * precondition message.
 */
#include "posekit/facefeatures/FaceModelUtils.h"

#include "ExpectNear.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace face_model_utils_test {

using namespace ov_ks_fsv2::facemodel::facemodelutils;
using ov::vector::dVector2;
using ov::vector::dVector3;
using posekit::test::expectNear;
using ov::facedetection::test::messageOf;
using ov::facedetection::test::preconditionFailed;

constexpr double kTilt = 11.0 * std::numbers::pi / 180.0;

// With the points already in place nothing is left to shift, and only a turn of 11 degrees about x
// remains. A quaternion holds half the angle, so w is cos(5.5°), about 0.9954, and x is sin(5.5°),
// about 0.0958.
TEST(FaceModelUtils, adjustmentOfPointsAlreadyInTheFrameIsTheTiltAlone)
{
  // Eye midpoints (±0.03, 0, 0), mouth middle (0, -0.07, 0).
  const std::vector<dVector3> h{{0.04, 0, 0},  {0.02, 0, 0},     {-0.02, 0, 0},
                                {-0.04, 0, 0}, {0.02, -0.07, 0}, {-0.02, -0.07, 0}};
  ov::projgeom::Euclidean3D<double> T;
  computeReferencePointsAdjustmentTransform(h, T);
  expectNear(T.translation(), {0, 0, 0});
  const auto& q = T.rotation();
  EXPECT_NEAR(q.w(), std::cos(kTilt / 2), 1e-12);
  EXPECT_NEAR(q.x(), std::sin(kTilt / 2), 1e-12);
  EXPECT_NEAR(q.y(), 0, 1e-12);
  EXPECT_NEAR(q.z(), 0, 1e-12);

  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] {
              computeReferencePointsAdjustmentTransform({h.begin(), h.begin() + 5}, T);
            }),
            preconditionFailed("h_ref_points.size() >= 6"));
}

TEST(FaceModelUtils, faceCoordinatesRunTowardsPointThree)
{
  const dVector2 centre(100, 50);
  ov::projgeom::Euclidean2D E;
  computeFaceCoordinatesTransform(centre, {{70, 50}, {90, 50}, {110, 50}, {130, 50}}, E);
  EXPECT_NEAR(E.angle(), 0.0, 1e-12);
  EXPECT_EQ(E.translation(), centre);
  // Reversing the points turns the axis round. The angle may come out as +pi or -pi, which are the
  // same rotation, so its magnitude is compared.
  computeFaceCoordinatesTransform(centre, {{130, 50}, {110, 50}, {90, 50}, {70, 50}}, E);
  EXPECT_NEAR(std::abs(E.angle()), std::numbers::pi, 1e-12);
  // A tilted line: face x runs along it.
  computeFaceCoordinatesTransform(centre, {{70, 20}, {90, 40}, {110, 60}, {130, 80}}, E);
  EXPECT_NEAR(E.angle(), std::numbers::pi / 4, 1e-9);
  // Ten units along face x advance the image x by 10 * cos(45°), about 7.07, from the centre at
  // 100.
  const dVector2 along = E.transformPoint(dVector2(10, 0));
  EXPECT_NEAR(along.x(), 100 + 10 / std::sqrt(2.0), 1e-9);

  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] {
              computeFaceCoordinatesTransform(centre, {{1, 1}}, E);
            }),
            preconditionFailed("l_ref_points.size() >= 4"));
}

TEST(FaceModelUtils, normalisedCoordinatesPutTheEyeCentres64mmApart)
{
  // Focal length 1000 pixels, the head 1 m in front: 0.064 m between the eye centres
  // project to 64 pixels, so the scale is 0.001.
  const ov::image::coords::ImageTransformChain chain(
      ov::image::coords::LensParameters(1000, 1000, 320, 240, 0, 0, 640, 480));
  // The corners of each eye average to x = ±0.032, which makes the 0.064 between the centres.
  const std::vector<dVector3> h{{0.045, 0, 0}, {0.019, 0, 0}, {-0.019, 0, 0}, {-0.045, 0, 0}};
  const ov::projgeom::Euclidean3D<double> pose(ov::projgeom::RotationQuaternion<double>(),
                                               dVector3(0.01, 0.02, 1.0));
  ov::projgeom::Similarity2D S;
  computeNormalisedFaceCoordinatesTransform(h, pose, chain, S);
  EXPECT_NEAR(S.scale(), 0.001, 1e-12);
  // The projected eye-corner centre maps to the origin.
  dVector2 o;
  // The mean is taken over the projected corners. The sum relies on a default dVector2 being zero.
  for (const dVector3& p : h)
    o += 0.25 * chain.p_from_c(pose.transformPoint(p));
  const dVector2 origin = S.transformPoint(o);
  EXPECT_NEAR(origin.x(), 0, 1e-12);
  EXPECT_NEAR(origin.y(), 0, 1e-12);

  // Three points leave the second eye without one of its corners, so no centre can be formed for
  // it.
  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] {
              computeNormalisedFaceCoordinatesTransform({h.begin(), h.begin() + 3}, pose, chain, S);
            }),
            preconditionFailed("h_ref_points.size() >= 4"));
}

} // namespace face_model_utils_test
