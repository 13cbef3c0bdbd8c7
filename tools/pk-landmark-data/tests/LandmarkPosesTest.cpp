// The pose fit on synthetic labels: the head model's face mesh drawn at known poses, its
// vertices written as an annotation would hold them, and the pose fitted from the labels.

#include "LandmarkAnnotations.h"
#include "LandmarkPoses.h"

#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facefeatures/TriMesh.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace posekit::landmarkdata {
namespace {

using ov::vector::dVector2;
using ov::vector::dVector3;

constexpr double kDegree = std::numbers::pi / 180.0;

ov::projgeom::Euclidean3D<double> pose(double yaw, double pitch, double roll, const dVector3& t)
{
  return ov::projgeom::Euclidean3D<double>(
      ov::projgeom::ops::toRotationQuaternion(dVector3(yaw, pitch, roll), ov::geom::YXZ), t);
}

/// The angle of the rotation between two poses, from the trace of Ra^T Rb.
double rotationAngle(const ov::projgeom::Euclidean3D<double>& a,
                     const ov::projgeom::Euclidean3D<double>& b)
{
  double trace = 0.0;
  for (const dVector3& e : {dVector3(1, 0, 0), dVector3(0, 1, 0), dVector3(0, 0, 1)})
    trace += ov::vector::ops::dot(a.rotation().rotate(e), b.rotation().rotate(e));
  return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0));
}

/// Every face-mesh vertex of the mean head model projected under the pose, as one labelled
/// image of a 640 × 480 source.
AnnotationFile drawnFace(const ov::projgeom::Euclidean3D<double>& c_Rt_h)
{
  AnnotationFile file;
  file.source = "synthetic.png";
  file.width = 640;
  file.height = 480;
  const auto chain = pinholeCamera(file.width, file.height);
  const ov_ks_fsv2::kelp::HeadModelMesh head;
  const std::vector<dVector3>& vertices = head.mesh().vertices();
  AnnotatedImage image;
  image.labelled = true;
  image.score = 1.0;
  for (int v = 0; v < 468; ++v) {
    file.vertices.push_back(v);
    image.points.push_back(chain.p_from_c(c_Rt_h.transformPoint(vertices[v])));
  }
  file.images.push_back(image);
  return file;
}

TEST(LandmarkPoses, recoverTheDrawnPoseWithinADegreeAndFiveMillimetres)
{
  struct Case
  {
    const char* what;
    double yaw, pitch, roll;
    dVector3 t;
  };
  const Case cases[] = {
      {"frontal, near", 0, 0, 0, dVector3(0.0, 0.0, 0.5)},
      {"turned and tilted", 20, -10, 8, dVector3(0.05, 0.03, 0.6)},
      {"turned the other way, far and off centre", -25, 12, -10, dVector3(-0.15, -0.08, 1.2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto truth = pose(c.yaw * kDegree, c.pitch * kDegree, c.roll * kDegree, c.t);
    const AnnotationFile file = drawnFace(truth);
    const PoseFit fit = fitPose(file, file.images[0]);
    ASSERT_EQ(fit.outcome, PoseFitOutcome::Fitted) << toText(fit.outcome);
    EXPECT_LT(rotationAngle(fit.c_Rt_h, truth), 1.0 * kDegree);
    EXPECT_LT((fit.c_Rt_h.translation() - truth.translation()).length(), 0.005);
    EXPECT_LE(fit.eyeCornerError, kMaxEyeCornerError);
  }
}

TEST(LandmarkPoses, dropAFitThatMissesAnEyeCornerAndNameTheReason)
{
  const auto truth = pose(0.0, 0.0, 0.0, dVector3(0.0, 0.0, 0.5));
  AnnotationFile file = drawnFace(truth);
  // Moves the outer eye corner (vertex 33) by 30 pixels, some two fifths of the eye distance.
  file.images[0].points[33] = file.images[0].points[33] + dVector2(30.0, 0.0);
  const PoseFit off = fitPose(file, file.images[0]);
  EXPECT_EQ(off.outcome, PoseFitOutcome::EyeCornerOff);
  EXPECT_GT(off.eyeCornerError, kMaxEyeCornerError);

  file.vertices.erase(file.vertices.begin() + 1); // vertex 1, the nose tip
  file.images[0].points.erase(file.images[0].points.begin() + 1);
  EXPECT_EQ(fitPose(file, file.images[0]).outcome, PoseFitOutcome::MissingLandmark);
}

TEST(LandmarkPoses, fitOnlyTheTrainingImagesAndCountTheRest)
{
  AnnotationSet set;
  AnnotationFile file = drawnFace(pose(0.0, 0.0, 0.0, dVector3(0.0, 0.0, 0.5)));
  AnnotatedImage held = file.images[0];
  held.id = 1;
  AnnotatedImage none;
  none.id = 2;
  file.images.push_back(held);
  file.images.push_back(none);
  set.files.push_back(file);
  set.split.heldOut.push_back({"synthetic.png", 1, 1});

  const std::vector<SourcePoses> poses = fitTrainingPoses(set);
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_EQ(poses[0].labelled, 1);
  EXPECT_EQ(poses[0].fitted, 1);
  EXPECT_EQ(poses[0].unlabelled, 1);
  ASSERT_EQ(poses[0].poses.size(), 1u);
  EXPECT_EQ(poses[0].poses[0].id, 0);
  EXPECT_TRUE(poses[0].dropped.empty());
}

} // namespace
} // namespace posekit::landmarkdata
