#include "posekit/facedetection/FaceMotionModel.h"

#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace face_motion_model_test {

using ov::image::coords::ImageTransformChain;
using ov::image::coords::LensParameters;
using ov::timer::PreciseTimeValue;
using ov_ks_fsv2::facedetector::FaceMotionModel;

// A camera with skew and an off-centre principal point, so that a ray through a pixel is not
// the trivial one.
ImageTransformChain camera()
{
  return ImageTransformChain(LensParameters(520.0, 480.0, 330.0, 250.0, 2.0, 0.0, 640, 480));
}

TEST(FaceMotionModelTest, StillModelPlacesTheFaceOnThePixelsRayAtItsDepth)
{
  const ImageTransformChain chain = camera();
  FaceMotionModel model;
  model.t0 = PreciseTimeValue(10.0);
  model.x = {100.0, 0.0, 0.0};
  model.y = {300.0, 0.0, 0.0};
  model.log_z = {std::log(0.6), 0.0, 0.0};
  for (const double time : {10.0, 3.5, 42.25}) {
    const auto pose = model.poseAt(PreciseTimeValue(time), chain);
    EXPECT_EQ(pose.rotation(), ov::projgeom::dRotationQuaternion());
    EXPECT_NEAR(pose.translation().z(), 0.6, 1e-12);
    const auto pixel = chain.p_from_c(pose.translation());
    EXPECT_NEAR(pixel.x(), 100.0, 1e-9);
    EXPECT_NEAR(pixel.y(), 300.0, 1e-9);
  }
}

TEST(FaceMotionModelTest, RollTurnsAboutTheOpticalAxis)
{
  FaceMotionModel model;
  model.x = {320.0, 0.0, 0.0};
  model.y = {240.0, 0.0, 0.0};
  model.roll = {std::numbers::pi / 2, 0.0, 0.0};
  const auto q = model.poseAt(PreciseTimeValue(), camera()).rotation();
  EXPECT_NEAR(q.w(), std::cos(std::numbers::pi / 4), 1e-15);
  EXPECT_EQ(q.x(), 0.0);
  EXPECT_EQ(q.y(), 0.0);
  EXPECT_NEAR(q.z(), std::sin(std::numbers::pi / 4), 1e-15);
}

TEST(FaceMotionModelTest, QuadraticMotionIsEvaluatedAtNegativeTimesAlike)
{
  const ImageTransformChain chain = camera();
  FaceMotionModel model;
  model.t0 = PreciseTimeValue::fromSecondsAndMicroseconds(5, 500000);
  model.x = {200.0, 10.0, 4.0};
  model.y = {100.0, -6.0, 2.0};
  model.log_z = {std::log(0.8), 0.1, 0.0};
  model.roll = {0.1, 0.2, 0.05};
  // 1.5 s before the reference time: t = -1.5.
  const double t = -1.5;
  const auto pose = model.poseAt(PreciseTimeValue(4.0), chain);
  const auto pixel = chain.p_from_c(pose.translation());
  EXPECT_NEAR(pixel.x(), 200.0 + 10.0 * t + 4.0 * t * t, 1e-9);
  EXPECT_NEAR(pixel.y(), 100.0 - 6.0 * t + 2.0 * t * t, 1e-9);
  EXPECT_NEAR(pose.translation().z(), std::exp(std::log(0.8) + 0.1 * t), 1e-12);
  const double roll = 0.1 + 0.2 * t + 0.05 * t * t;
  EXPECT_NEAR(pose.rotation().w(), std::cos(roll / 2), 1e-15);
  EXPECT_NEAR(pose.rotation().z(), std::sin(roll / 2), 1e-15);
}

TEST(FaceMotionModelTest, TheConjugateOfTheCascadeOrientationTiltsTheFace)
{
  // The cascade's face frame is turned -15 degrees about x against the head frame, so a face
  // of roll 0 comes out tilted +15 degrees about the camera's x axis.
  const double half = -15.0 * std::numbers::pi / 180.0 / 2;
  FaceMotionModel model;
  model.reference_rotation =
      ov::projgeom::dRotationQuaternion(std::cos(half), std::sin(half), 0.0, 0.0);
  model.x = {320.0, 0.0, 0.0};
  model.y = {240.0, 0.0, 0.0};
  const auto pose = model.poseAt(PreciseTimeValue(), camera());
  EXPECT_NEAR(pose.rotation().w(), std::cos(-half), 1e-15);
  EXPECT_NEAR(pose.rotation().x(), std::sin(-half), 1e-15);
  EXPECT_EQ(pose.rotation().y(), 0.0);
  EXPECT_EQ(pose.rotation().z(), 0.0);
  // The head's y axis turns 15 degrees from the camera's y toward its z.
  const auto up = pose.rotation().rotate(ov::vector::dVector3(0.0, 1.0, 0.0));
  EXPECT_NEAR(up.z(), std::sin(15.0 * std::numbers::pi / 180.0), 1e-12);
}

} // namespace face_motion_model_test
