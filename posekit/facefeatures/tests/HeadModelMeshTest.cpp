/*
 * Checks that a deformable head mesh reports its landmarks correctly in the neutral state, after a
 * shape change, after a rigid move and after a reset. Landmarks are looked up by id and read from
 * the current vertices, so the tests change the mesh and then compare the points with a second
 * route to the same result: vertex sums, a reduced linear shape model or a separately adjusted
 * mesh. Failures are compared by their message text. The last test compares the embedded resources
 * with the models that a constructed mesh holds.
 */
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/PCAMesh.h"
#include "posekit/facefeatures/TriMesh.h"

#include "ExpectNear.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/foundation/InternalException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace head_model_mesh_test {

using namespace ov_ks_fsv2::kelp;
using ov::facedetection::test::messageOf;
using ov::vector::dVector3;
using posekit::test::expectNear;

constexpr double kTilt = 11.0 * std::numbers::pi / 180.0;

TEST(HeadModelMesh, landmarksAreWeightedVerticesOfTheCurrentMesh)
{
  const HeadModelMesh head;
  const auto& v = head.mesh().vertices();
  const auto points = head.hLandmarks({0, 6});
  ASSERT_EQ(points.size(), 2u);
  // 0 is one vertex; 6 the weighted middle of three.
  expectNear(points[0], v[33]);
  // The weights sum to 1, so translating the mesh moves this point by the same amount as its
  // vertices.
  expectNear(points[1], 0.5 * v[60] + 0.25 * v[75] + 0.25 * v[99]);

  // Ids are keys of a map, not indices: 500 is found further down although 8 is not. One unknown
  // id fails the call even when a known one precedes it.
  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] {
              (void)head.hLandmarks({0, 8});
            }),
            "An internal error has occured: Cannot find 8 in vertex map");
  EXPECT_EQ(messageOf<ov::exception::InternalException>(
                [&] { (void)head.referencePointPCAModel(5, {8}); }),
            "An internal error has occured: Cannot find 8 in vertex map");
}

TEST(HeadModelMesh, neutralModelStandsInItsFaceFrame)
{
  const HeadModelMesh head;
  const auto& h = head.currentLandmarks();
  ASSERT_EQ(h.size(), 8u);
  // Landmarks 0 to 3 have their centroid at the origin, so the midpoints of the two pairs lie
  // opposite each other. The checks below put them on the x axis, with 0 and 1 on the positive
  // side.
  expectNear(0.25 * (h[0] + h[1] + h[2] + h[3]), {0, 0, 0});
  const dVector3 m01 = 0.5 * (h[0] + h[1]), m23 = 0.5 * (h[2] + h[3]);
  EXPECT_GT(m01.x(), 0.02);
  expectNear(m01, -1.0 * m23);
  EXPECT_NEAR(m01.y(), 0, 1e-12);
  EXPECT_NEAR(m01.z(), 0, 1e-12);
  const dVector3 mouth = 0.5 * (h[4] + h[5]);
  EXPECT_LT(mouth.y(), 0);
  // With the mouth 0.07 below the origin, z would be -0.07 * tan(11 degrees), about -0.0136.
  EXPECT_NEAR(mouth.z(), mouth.y() * std::tan(kTilt), 1e-11);
  // The face still looks towards -z, the nose tip in front.
  EXPECT_LT(head.hLandmarks({500})[0].z(), mouth.z());
}

TEST(HeadModelMesh, shapeAndTransformMoveTheLandmarksAndResetUndoesThem)
{
  HeadModelMesh head;
  const auto neutral = head.currentLandmarks();
  // The model's points follow the order of this list, not the ids: id 500 is at index 8, hence
  // shape[8] below.
  const LinearShapeModel3D model = head.referencePointPCAModel(5, {0, 1, 2, 3, 4, 5, 6, 7, 500});
  ASSERT_EQ(model.numberOfPoints(), 9u);
  ASSERT_EQ(model.numberOfBases(), 5u);

  const std::vector<double> w{1.0, -0.5, 0.3, 0.2, -1.0};
  head.setShape(w);
  std::vector<dVector3> shape;
  model.computeShape(w, shape);
  for (unsigned i = 0; i < 8; ++i)
    expectNear(head.currentLandmarks()[i], shape[i]);
  expectNear(head.hLandmarks({500})[0], shape[8]);

  const ov::projgeom::Euclidean3D<double> shift(ov::projgeom::RotationQuaternion<double>(),
                                                dVector3(0.1, 0, 0.5));
  // Empty weights bring back the neutral shape. Without this the deformation by w would remain and
  // the landmarks would not be neutral plus the shift.
  head.setShape({});
  head.transform(shift);
  for (unsigned i = 0; i < 8; ++i)
    expectNear(head.currentLandmarks()[i], neutral[i] + dVector3(0.1, 0, 0.5));

  head.reset();
  for (unsigned i = 0; i < 8; ++i)
    expectNear(head.currentLandmarks()[i], neutral[i]);
}

// The face searcher's model landmarks: the same bits as deforming, adjusting and moving the
// whole mesh, for the neutral face and a deformed one, and the mesh is left as it was.
TEST(HeadModelMesh, adjustedShapeLandmarksAreThoseOfTheAdjustedWholeMesh)
{
  const std::vector<std::int32_t> ids{0, 3, 4, 7, 100, 205, 300, 402, 500};
  const HeadModelMesh untouched;
  for (const std::vector<double>& w :
       {std::vector<double>{}, std::vector<double>{0.8, -1.2, 0.4, 2.0, -0.6}}) {
    HeadModelMesh whole;
    if (!w.empty())
      whole.setShape(w);
    // The adjustment is computed from the landmarks after setShape, so the order must stay deform,
    // measure, move.
    ov::projgeom::Euclidean3D<double> adjustment;
    ov_ks_fsv2::facemodel::facemodelutils::computeReferencePointsAdjustmentTransform(
        whole.currentLandmarks(), adjustment);
    whole.transform(adjustment);
    const std::vector<dVector3> expected = whole.hLandmarks(ids);

    const std::vector<dVector3> points = untouched.adjustedShapeLandmarks(w, ids);
    ASSERT_EQ(points.size(), ids.size());
    // Compared exactly, without a tolerance: even a reordered floating-point sum in the shortcut
    // could fail here.
    for (std::size_t i = 0; i < ids.size(); ++i)
      for (unsigned k = 0; k < 3; ++k)
        EXPECT_EQ(points[i][k], expected[i][k]) << ids[i] << " " << w.size();
  }
  EXPECT_EQ(untouched.currentLandmarks(), HeadModelMesh().currentLandmarks());
  EXPECT_EQ(messageOf<ov::exception::InternalException>(
                [&] { (void)untouched.adjustedShapeLandmarks({}, {0, 9999}); }),
            "An internal error has occured: Cannot find 9999 in vertex map");
  // One weight more than the face model has modes must be refused.
  EXPECT_ANY_THROW((void)untouched.adjustedShapeLandmarks(
      std::vector<double>(untouched.faceModel().modes().size() + 1, 0.0), {0}));
}

TEST(HeadModelMesh, missingResourceFailsWithItsPath)
{
  EXPECT_EQ(messageOf<ov::exception::InternalException>(
                [] { (void)detail::readShapeModelResource(":/facesearcherv2/none"); }),
            "File load failed: :/facesearcherv2/none does not exists");
  // The embedded ones are there once the first reset registered them.
  const HeadModelMesh head;
  EXPECT_EQ(detail::readShapeModelResource(":/facesearcherv2/headshapemodel").vertices().size(),
            head.headModel().vertices().size());
  EXPECT_EQ(head.faceModel().vertices().size(), 468u);
}

} // namespace head_model_mesh_test
