// The head model mesh on the synthetic model data: landmarks, the re-centred frame, shapes
// and poses, the derived meshes and registration; and the shipped model data.

#include "HeadTrackerTestSupport.h"
#include "support/SyntheticHeadModel.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/facefeatures/FaceModelTables.h"
#include "posekit/headmodel/FaceModelUtils.h"
#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/rendering/tests/support/RecordingRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace head_model_mesh_test {

using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;
using ov::vector::fVector3;
using RenderPack::HeadModelMesh;

// Mesh vertices are floats and landmarks doubles. Every float has an exact double, so widening
// lets the tests compare the two with EXPECT_EQ.
dVector3 widened(const fVector3& v)
{
  return dVector3(v.x(), v.y(), v.z());
}

TEST(HeadModelMeshTest, LandmarksComeFromTheVertexMap)
{
  const HeadModelMesh mesh;
  const auto& v = mesh.faceMesh()->vertices();
  EXPECT_EQ(mesh.hLandmark(3), widened(v[headmodel_test::coreLandmarkVertex(3)]));
  // Landmark 100 lies halfway between two vertices. Each half is widened before the sum, because
  // adding in float could round the last bit and break the exact comparison.
  const auto [a, b] = headmodel_test::landmark100Vertices();
  const dVector3 mid = mesh.hLandmark(100);
  for (unsigned k = 0; k < 3; ++k)
    EXPECT_EQ(mid[k], double(0.5f * v[a][k]) + double(0.5f * v[b][k]));

  // In the two list calls a known id stands before 999, so a single unknown id must fail the whole
  // call. std::function gives the three lambdas one common type for the list.
  for (const auto& call :
       {std::function<void()>([&] { (void)mesh.hLandmark(999); }), std::function<void()>([&] {
          (void)mesh.hLandmarks({0, 999});
        }),
        std::function<void()>([&] {
          (void)mesh.referencePointPCAModel(2, {1, 999});
        })}) {
    const testing_support::LogCapture log;
    try {
      call();
      // ADD_FAILURE does not leave the test, so the log check below still runs. An exception of
      // another type is not caught here and fails the test by itself.
      ADD_FAILURE() << "999 was found";
    } catch (const Debug::FatalProgramError& e) {
      EXPECT_EQ(e.title(), "Fatal Error");
      EXPECT_EQ(e.message(), "Cannot find vertex in map: ");
      EXPECT_EQ(e.details(), "999");
    }
    EXPECT_TRUE(log.contains("Cannot find 999 in vertex map"));
  }
  // The valid indices are 0 to 7. An index past the end gives std::out_of_range, not the fatal
  // error of an unknown landmark id.
  EXPECT_THROW((void)mesh.referencePoint(8), std::out_of_range);
}

TEST(HeadModelMeshTest, ANewMeshIsReCentredOnItsReferencePoints)
{
  HeadModelMesh mesh;
  // Points that are already adjusted must need no further adjustment, so the result is the
  // identity. The w of a unit quaternion is the cosine of half the angle, so 1e-6 here still
  // admits a turn of about 0.003 rad.
  const dEuclidean3D T = HeadModelPack::FaceModelUtils::computeReferencePointsAdjustmentTransform(
      mesh.referencePoints());
  EXPECT_NEAR(T.rotation().w(), 1.0, 1e-6);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(T.translation()[i], 0.0, 1e-6);
  EXPECT_EQ(mesh.referencePoints(), mesh.hLandmarks({0, 1, 2, 3, 4, 5, 6, 7}));

  // The mean shape in that frame.
  const auto before = mesh.faceMesh()->vertices();
  // Plain auto copies the vertices, so both variables keep the old positions while setShape
  // changes the mesh.
  const auto head_before = mesh.vertices();
  // Both coefficients zero ask for the mean shape. If setShape rebuilt the vertices without the
  // re-centring, they would jump away from the positions copied above.
  mesh.setShape({0.0, 0.0});
  for (std::size_t i = 0; i < before.size(); ++i)
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_NEAR(mesh.faceMesh()->vertices()[i][k], before[i][k], 1e-6);
  for (std::size_t i = 0; i < head_before.size(); ++i)
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_NEAR(mesh.vertices()[i][k], head_before[i][k], 1e-6);
  // The reference points must be renewed along with the vertices, so the equality is exact again
  // after the shape change.
  EXPECT_EQ(mesh.referencePoints(), mesh.hLandmarks({0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(HeadModelMeshTest, TransformMovesMeshesAndTheShapeModelFollows)
{
  HeadModelMesh mesh;
  const auto faces = mesh.faceMesh()->vertices();
  const auto references = mesh.referencePoints();
  // The identity must leave every float as it was, hence exact comparisons and no tolerance.
  mesh.transform(dEuclidean3D());
  EXPECT_EQ(mesh.faceMesh()->vertices(), faces);
  EXPECT_EQ(mesh.referencePoints(), references);

  const auto model_before = mesh.referencePointPCAModel(2, {0, 1, 2, 3, 4, 5, 6, 7});
  // The squares of the four components add up to 0.95, so they have to be normalized to make a
  // rotation.
  const dEuclidean3D pose(ov::projgeom::RotationQuaternion<double>(
                              0.9, 0.1, 0.3, -0.2, ov::projgeom::normalizeComponents),
                          dVector3(0.1, -0.05, 0.5));
  mesh.transform(pose);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const dVector3 moved = pose.transformPoint(widened(faces[i]));
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_NEAR(mesh.faceMesh()->vertices()[i][k], moved[k], 1e-6);
  }
  const auto model = mesh.referencePointPCAModel(2, {0, 1, 2, 3, 4, 5, 6, 7});
  for (unsigned j = 0; j < 8; ++j) {
    // The mean holds positions and takes the whole pose. A basis holds displacements and takes
    // only the rotation: with the translation added, every shape coefficient would also shift the
    // points.
    const dVector3 m = pose.transformPoint(model_before.mean()[j]);
    const dVector3 b = pose.rotation().rotate(model_before.bases()[0][j]);
    for (unsigned k = 0; k < 3; ++k) {
      EXPECT_NEAR(model.mean()[j][k], m[k], 1e-6);
      EXPECT_NEAR(model.bases()[0][j][k], b[k], 1e-12);
    }
  }
}

TEST(HeadModelMeshTest, DerivedMeshes)
{
  HeadModelMesh mesh;
  mesh.setShape({1.0, -2.0});
  const std::size_t V = mesh.faceMesh()->vertices().size();
  const std::size_t T = mesh.faceMesh()->triangles().size();
  // The stitched mesh is the face mesh plus 17 vertices and 36 triangles, the same numbers as the
  // stitch tables of the shipped data.
  EXPECT_EQ(mesh.stitchedMesh()->vertices().size(), V + 17);
  EXPECT_EQ(mesh.stitchedMesh()->triangles().size(), T + 36);
  const auto& frame = mesh.faceFrameMesh()->vertices();
  // An assertion that ends the test, because the loops below index up to frame[49].
  ASSERT_EQ(frame.size(), 50u);
  EXPECT_EQ(mesh.faceFrameMesh()->triangles().size(), 50u);
  // The first 24 frame vertices set the depth: the other 26 lie in one plane at their mean z. The
  // sum is made in float and in index order, since another order could round differently and fail
  // the exact comparison.
  float z = 0.0f;
  for (unsigned i = 0; i < 24; ++i)
    z += frame[i].z();
  z /= 24.0f;
  for (unsigned i = 24; i < 50; ++i)
    EXPECT_EQ(frame[i].z(), z) << i;
  // Corners and a few steps along the border, right-top first.
  struct Point
  {
    unsigned index;
    double x, y;
  };
  // The limits are float literals widened to double. The steps are then computed in double and
  // cast to float only for the comparison.
  const double L = -0.12f, R = 0.12f, B = -0.15f, Tp = 0.09f;
  // The border runs from 24 to 30 in 6 steps, to 37 in 7, to 43 in 6 and back towards 24 in 7,
  // which makes 26 points. Point 25 has x = 0.12 - 0.24 / 6 = 0.08; point 49, one step before the
  // start, has y = -0.15 + 6 * 0.24 / 7, about 0.056.
  for (const Point& p : {Point{24, R, Tp}, Point{25, R + (L - R) / 6, Tp}, Point{30, L, Tp},
                         Point{31, L, Tp + (B - Tp) / 7}, Point{37, L, B}, Point{43, R, B},
                         Point{49, R, B + 6 * (Tp - B) / 7}}) {
    EXPECT_EQ(frame[p.index].x(), static_cast<float>(p.x)) << p.index;
    EXPECT_EQ(frame[p.index].y(), static_cast<float>(p.y)) << p.index;
  }
}

TEST(HeadModelMeshTest, RegistrationReachesBothMeshes)
{
  HeadModelMesh mesh;
  RenderPack::testing::RecordingRenderer renderer;
  mesh.addRenderer(&renderer);
  EXPECT_TRUE(renderer.isObjectRegistered(*mesh.faceMesh()));
  EXPECT_TRUE(renderer.isObjectRegistered(*mesh.object()));
  // The renderer knows the two part meshes, not the HeadModelMesh that passes the registration on
  // to them.
  EXPECT_FALSE(renderer.isObjectRegistered(mesh));
  mesh.removeRenderer(&renderer);
  EXPECT_FALSE(renderer.isObjectRegistered(*mesh.faceMesh()));

  // The mesh is set to false first, so its own flag can only come from the second call, which must
  // reach both parts as well.
  mesh.setModified(false);
  mesh.setModified(true);
  EXPECT_TRUE(mesh.modified());
  EXPECT_TRUE(mesh.faceMesh()->modified());
  EXPECT_TRUE(mesh.object()->modified());
  EXPECT_EQ(HeadModelMesh::trackingVertexIds().size(), 44u);
  EXPECT_EQ(HeadModelMesh::candidateVertexIds().size(), 65u);
}

TEST(HeadModelMeshTest, TheShippedModelsDecipherWithTheirTables)
{
  const RenderPack::HeadModelMeshData d = RenderPack::shippedHeadModelMeshData();
  EXPECT_GT(d.faceShapeModel.vertices().size(), 400u);
  EXPECT_GT(d.headShapeModel.vertices().size(), 0u);
  EXPECT_EQ(d.faceShapeModel.components().size(), 5u);
  EXPECT_EQ(d.vertexMap.size(), 38u);
  EXPECT_EQ(d.stitchVertexIds.size(), 17u);
  EXPECT_EQ(d.stitchTriangles.size(), 36u);
  EXPECT_EQ(d.frameVertexIds.size(), 24u);
  EXPECT_EQ(d.frameTriangles.size(), 50u);
  EXPECT_EQ(d.trackingVertexIds.size(), 44u);
  EXPECT_EQ(d.candidateVertexIds.size(), 65u);
  // Landmarks are looked up among the face vertices, so a vertex id at or above their number would
  // read past the end.
  for (const auto& [id, entry] : d.vertexMap)
    for (const auto& [vertex, weight] : entry)
      EXPECT_LT(vertex, d.faceShapeModel.vertices().size()) << id;
}

// The first making of the model data, in a process of its own: none is made there before
// the test body installs its provider.
class HeadModelMeshFirstMaking : public testing::Test
{
protected:
  // With this style the child process starts the test program afresh and runs just this test. A
  // plain fork would inherit model data that earlier tests had already made.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HeadModelMeshFirstMaking, AnEmptyVertexMapEntryFailsItsCondition)
{
  EXPECT_EXIT(
      {
        RenderPack::setHeadModelMeshDataProvider([] {
          // Unlike 999, id 101 is in the map but has no vertices, so the lookup succeeds and the
          // condition on the entry fails instead.
          RenderPack::HeadModelMeshData data = headmodel_test::syntheticHeadModelMeshData();
          data.vertexMap[101].clear();
          return data;
        });
        const HeadModelMesh mesh;
        const auto f = headtracking_test::fatalOf([&] { (void)mesh.hLandmark(101); });
        std::exit(f.thrown && f.message == "Condition failure: !j->second.empty()" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(HeadModelMeshFirstMaking, ManyThreadsMakingTheFirstMeshShareOneMaking)
{
  EXPECT_EXIT(
      {
        static std::atomic<int> makings{0};
        RenderPack::setHeadModelMeshDataProvider([] {
          // The counter shows how often the data is made. The pause keeps the first making busy
          // long enough for the other threads to arrive during it.
          ++makings;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return headmodel_test::syntheticHeadModelMeshData();
        });
        constexpr int n = 8;
        std::latch start(n);
        std::vector<std::unique_ptr<HeadModelMesh>> meshes(n);
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
          threads.emplace_back([&, i] {
            // The latch holds all eight threads until the last has arrived, so they construct
            // their meshes at nearly the same time.
            start.arrive_and_wait();
            // Each thread writes its own slot of a vector that already has its full size, so no
            // lock is needed. The slots are read only after the joins.
            meshes[static_cast<std::size_t>(i)] = std::make_unique<HeadModelMesh>();
          });
        for (std::thread& t : threads)
          t.join();
        bool same = true;
        for (const auto& mesh : meshes)
          same = same && mesh->faceMesh()->vertices() == meshes[0]->faceMesh()->vertices() &&
                 mesh->referencePoints() == meshes[0]->referencePoints();
        std::exit(makings == 1 && same ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

} // namespace head_model_mesh_test
