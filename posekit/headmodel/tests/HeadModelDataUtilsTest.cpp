// The embedded generic head mesh: its contents, one load per process (also when many
// threads ask at once, and again after a failed one), and fitted copies of it.

#include "posekit/headmodel/HeadModelDataUtils.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/headmodel/HeadMesh.h"
#include "posekit/headmodel/SymmetricMesh.h"
#include "posekit/headmodel/detail/DefaultHeadMeshResource.h"

#include <QtCore/QResource>
#include <QtCore/QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <thread>

// The resource tree of the library, unregistered and registered again by the test of a
// failed first load.
static void unregisterDefaultMesh() { Q_CLEANUP_RESOURCE(headmesh_default); }
// Both wrappers stand outside any namespace because the Qt resource macros declare functions that
// must be found at global scope.
static void registerDefaultMesh() { Q_INIT_RESOURCE(headmesh_default); }

namespace head_model_data_utils_test {

using FaceMeshPack::HeadMesh;
using FaceMeshPack::SymmetricMesh;
using HeadModel::HeadModelDataUtils;
using ov::vector::dVector3;

// The cached mesh as its real type. The first call in a process triggers the load, and the cast to
// a reference throws std::bad_cast if the mesh is not a symmetric one.
const SymmetricMesh& shipped()
{
  return dynamic_cast<const SymmetricMesh&>(*HeadModelDataUtils::loadMesh().mesh);
}

// Positions of the six reference vertices, in the order in which the mesh lists their indices. The
// fit pairs points by position in the list, so the order matters.
std::vector<dVector3> referencePositions()
{
  return {{-2.5458, 0.6438, 1.1530},   {-1.0563, 0.0812, 1.2517},   {1.0565, 0.0810, 1.2521},
          {2.5458, 0.6438, 1.1530},    {-1.4634, -0.4212, -2.0809}, {1.4634, -0.4212, -2.0809}};
}

// Compares by distance between matching vertices, not by coordinate; a tolerance of 0 demands
// equality. The sizes are asserted first because the loop indexes both lists.
void expectVerticesNear(const std::vector<dVector3>& a, const std::vector<dVector3>& b, double tolerance)
{
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_LE((a[i] - b[i]).length(), tolerance) << i;
}

TEST(HeadModelDataUtils, theShippedMeshHasItsCountsCageAndReferenceVertices)
{
  const SymmetricMesh& mesh = shipped();
  EXPECT_EQ(mesh.numberOfVertices(), 125u);
  EXPECT_EQ(mesh.numberOfTriangles(), 216u);
  EXPECT_EQ(mesh.numberOfControlPoints(), 28u);
  // Plane points and pairs together account for the control points: 8 + 2 * 10 = 28.
  EXPECT_EQ(mesh.planeControlPoints().size(), 8u);
  EXPECT_EQ(mesh.freeControlPointPairs().size(), 10u);
  for (std::size_t i = 0; i < mesh.numberOfVertices(); ++i) {
    EXPECT_GE(mesh.neighbours()[i].size(), 8u) << i;
    EXPECT_LE(mesh.neighbours()[i].size(), 16u) << i;
    // Equal up to the rounding of the weighted sums that made the file.
    EXPECT_LE((mesh.vertex(i) - mesh.interpolatedPoint(i)).length(), 1e-14) << i;
  }
  // These are indices into the vertices; the loop below looks each one up and compares its
  // position exactly.
  EXPECT_EQ(mesh.referenceVertices(), (std::vector<int>{82, 99, 31, 14, 71, 2}));
  const auto positions = referencePositions();
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_EQ(mesh.vertex(static_cast<std::size_t>(mesh.referenceVertices()[k])), positions[k]) << k;
  // The mesh is symmetric about a plane across the x axis. The sign of the normal is left open.
  EXPECT_NEAR(std::fabs(mesh.symmetryPlane().normal().x()), 1, 1e-12);
}

TEST(HeadModelDataUtils, theShippedRegionsHaveTheirTriangleCounts)
{
  const HeadMesh& head = HeadModelDataUtils::loadMesh();
  // The regions overlap: left and right make up 2 * 108 = 216 triangles, lower and upper 106 + 110
  // = 216, and the quarters add up to their halves, as in 53 + 55 = 108.
  const std::map<std::string, std::size_t> sizes{{"left", 108},     {"lower", 106}, {"lowerleft", 53},
                                                 {"lowerright", 53}, {"right", 108}, {"upper", 110},
                                                 {"upperleft", 55},  {"upperright", 55}};
  // Equal sizes, with each expected name found below, rule out any further region.
  ASSERT_EQ(head.regions.size(), sizes.size());
  for (const auto& [name, size] : sizes)
    EXPECT_EQ(head.regions.at(name).size(), size) << name;
  EXPECT_TRUE(head.points.empty());

  // The mesh file stored as it is, the region file compressed.
  const QResource msh(QStringLiteral(":/resource_zezarededuzuzi_headmesh_default/default_mesh.msh"));
  // QResource gives access to the stored entry itself, so the compression can be checked without
  // unpacking the data.
  const QResource rgn(QStringLiteral(":/resource_zezarededuzuzi_headmesh_default/default_mesh.rgn"));
  EXPECT_EQ(msh.compressionAlgorithm(), QResource::NoCompression);
  EXPECT_EQ(rgn.compressionAlgorithm(), QResource::ZlibCompression);
  EXPECT_EQ(rgn.uncompressedSize(), 2380);
}

TEST(HeadModelDataUtils, loadsTheResourceOnce)
{
  const HeadMesh& first = HeadModelDataUtils::loadMesh();
  const HeadMesh& second = HeadModelDataUtils::loadMesh();
  EXPECT_EQ(&first, &second);
  // Holds in whatever order the tests run, because the tests that need a failed or a first load do
  // so in processes of their own.
  EXPECT_EQ(HeadModel::detail::defaultHeadMeshLoadCount(), 1);
}

TEST(HeadModelDataUtils, fitsCopiesToReferencePoints)
{
  // A copy, not a reference, so that the check at the end can tell whether fitting changed the
  // cached mesh.
  const auto cached = shipped().vertices();
  HeadMesh same;
  // The targets are where the reference vertices already lie, so the fit must come out as the
  // identity, up to rounding.
  HeadModelDataUtils::loadAndFitMeshToReferencePoints(referencePositions(), same);
  expectVerticesNear(same.mesh->vertices(), cached, 1e-12);

  // Eight points: the first six count.
  auto eight = referencePositions();
  for (dVector3& p : eight)
    p *= 2;
  HeadMesh doubled;
  HeadModelDataUtils::loadAndFitMeshToReferencePoints(eight, doubled);
  // Two far-off points after the first six; had they any part in the fit, the result would differ
  // from the doubled mesh, which is compared with a tolerance of 0.
  eight.push_back(dVector3(50, 0, 0));
  eight.push_back(dVector3(0, 50, 0));
  HeadMesh withExtra;
  HeadModelDataUtils::loadAndFitMeshToReferencePoints(eight, withExtra);
  expectVerticesNear(withExtra.mesh->vertices(), doubled.mesh->vertices(), 0);
  EXPECT_EQ(withExtra.regions, HeadModelDataUtils::loadMesh().regions);

  // Copies are independent of each other and of the cache.
  auto shifted = referencePositions();
  for (dVector3& p : shifted)
    p += dVector3(0, 0, 10);
  HeadMesh moved;
  HeadModelDataUtils::loadAndFitMeshToReferencePoints(shifted, moved);
  // Expected results worked out from the cached vertices: scaling the targets by 2 scales the
  // whole mesh, and shifting them by 10 along z shifts it by as much.
  std::vector<dVector3> twice, up;
  for (const dVector3& v : cached) {
    twice.push_back(2.0 * v);
    up.push_back(v + dVector3(0, 0, 10));
  }
  expectVerticesNear(doubled.mesh->vertices(), twice, 1e-11);
  expectVerticesNear(moved.mesh->vertices(), up, 1e-11);
  EXPECT_EQ(shipped().vertices(), cached);
  EXPECT_NE(doubled.mesh, HeadModelDataUtils::loadMesh().mesh);
}

TEST(HeadModelDataUtils, fewerThanSixPointsFailTheirPrecondition)
{
  auto five = referencePositions();
  five.pop_back();
  // Tripled so that a fit to these five points would visibly change the mesh; the last check then
  // tells an unfitted copy from a fitted one.
  for (dVector3& p : five)
    p *= 3;
  HeadMesh head;
  try {
    HeadModelDataUtils::loadAndFitMeshToReferencePoints(five, head);
    ADD_FAILURE() << "no error";
  } catch (const ov::debug::detail::PreconditionException& e) {
    // The message contains the text of the checked condition, so renaming the parameter or the
    // constant in it changes the expected string.
    EXPECT_EQ(e.message().toStdString(),
              "An internal error has occured: Precondition failed: h_reference_points.size() >= NUM_REF_POINTS");
  }
  // The copy of the cached mesh is already in place when the check fails, so the caller is left
  // with the unfitted mesh.
  ASSERT_TRUE(head.mesh);
  EXPECT_EQ(head.mesh->vertices(), shipped().vertices());
}

TEST(HeadModelDataUtils, coincidingEyeMidpointsAreASingularTransform)
{
  auto targets = referencePositions();
  // Points 0 and 1 have their midpoint at x = -1.80105, points 2 and 3 at x = 1.80115. After these
  // two assignments the midpoints coincide, the axis between them has no length, and the transform
  // cannot be inverted.
  targets[2] = targets[0];
  targets[3] = targets[1];
  HeadMesh head;
  try {
    HeadModelDataUtils::loadAndFitMeshToReferencePoints(targets, head);
    ADD_FAILURE() << "no error";
  } catch (const ov::exception::detail::Exception<HeadModelDataUtils>& e) {
    EXPECT_EQ(e.message().toStdString(),
              "An internal error has occured: InterpolatedTriangularMesh::transform() - singular matrix");
    EXPECT_EQ(e.code(), 1);
  }
  // The error comes before any vertex is moved, so the copy still equals the cached mesh.
  EXPECT_EQ(head.mesh->vertices(), shipped().vertices());
}

// The first load of a process, in a process of its own.
class HeadModelDataUtilsFirstLoad : public testing::Test
{
protected:
  // In this style the child runs the test program afresh instead of continuing a fork. A forked
  // child would inherit a mesh that an earlier test had already loaded, and its load count with
  // it.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HeadModelDataUtilsFirstLoad, aFailedLoadIsTriedAgain)
{
  // Results inside the child do not reach the parent's test report, so the whole verdict is packed
  // into the exit code. The expected count of 2 includes the failed attempt.
  EXPECT_EXIT(
      {
        HeadModel::detail::registerDefaultHeadMeshResource();
        unregisterDefaultMesh();
        bool failed = false;
        try {
          HeadModelDataUtils::loadMesh();
        } catch (const Debug::Error<IO::AbstractSaveable>& e) {
          // The text is compared too, so that a load failing for another reason does not count as
          // the missing resource.
          failed = e.message() == "Mesh file does not exist: ";
        }
        registerDefaultMesh();
        const bool loaded = HeadModelDataUtils::loadMesh().mesh->numberOfVertices() == 125;
        std::exit(failed && loaded && HeadModel::detail::defaultHeadMeshLoadCount() == 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(HeadModelDataUtilsFirstLoad, manyThreadsAskingAtOnceShareOneLoad)
{
  EXPECT_EXIT(
      {
        constexpr int n = 8;
        std::latch start(n);
        std::vector<const HeadMesh*> seen(n, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
          threads.emplace_back([&, i] {
            // Holds each thread until all eight have arrived, so that their first calls overlap as
            // closely as possible.
            start.arrive_and_wait();
            // Each thread writes its own element of a vector that is not resized, so no lock is
            // needed; the results are read after the joins.
            seen[static_cast<std::size_t>(i)] = &HeadModelDataUtils::loadMesh();
          });
        for (std::thread& t : threads)
          t.join();
        bool same = true;
        for (const HeadMesh* p : seen)
          same = same && p == seen[0] && p->mesh && p->mesh->numberOfTriangles() == 216;
        std::exit(same && HeadModel::detail::defaultHeadMeshLoadCount() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

} // namespace head_model_data_utils_test
