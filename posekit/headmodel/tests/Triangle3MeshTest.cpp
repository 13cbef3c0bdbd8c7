// The triangle face mesh: neighbour maps and their refusals, one winding per connected
// piece (also over a strip deeper than any call stack), edges, nearest triangles,
// transforms and smooth normals.

#include "posekit/headmodel/Triangle3Mesh.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace triangle3_mesh_test {

using FaceMeshPack::dTriangle3Mesh;
using FaceMeshPack::MeshError;
using mesh_test::MeshFile;
using mesh_test::messageOf;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector3;

// Loads small hand-made meshes and checks what the face mesh derives from them: winding, neighbour
// maps, edges, nearest triangles and normals. Vertices and index triples go into a file record
// here, mesh_test::readInto turns that record into a mesh, and the tests then query the mesh or
// catch its error message. Loading may reorder a triangle's indices, so tests read them back from
// the mesh instead of trusting their input. Later tests change a loaded mesh and check which
// derived data is marked stale or follows the change.
MeshFile base(std::vector<dVector3> vertices, std::vector<std::array<std::int64_t, 3>> triangles)
{
  MeshFile m;
  m.vertices = std::move(vertices);
  m.triangles = std::move(triangles);
  m.references = {0};
  m.interpolation = false;
  return m;
}

std::array<std::uint32_t, 3> indices(dTriangle3Mesh& mesh, std::size_t j)
{
  const auto& t = mesh.triangle(j);
  return {t.index(0), t.index(1), t.index(2)};
}

/// Every directed edge at most once: neighbours run their shared edge opposite ways.
bool consistentlyWound(dTriangle3Mesh& mesh)
{
  // Two triangles (0, 1, 2) and (1, 2, 3) both contain the step 1 to 2, so the second insert
  // fails. With the second stored as (2, 1, 3) the step is 2 to 1 and both fit.
  std::set<std::pair<std::uint32_t, std::uint32_t>> directed;
  for (std::size_t j = 0; j < mesh.numberOfTriangles(); ++j) {
    const auto t = indices(mesh, j);
    for (unsigned k = 0; k < 3; ++k)
      if (!directed.insert({t[k], t[(k + 1) % 3]}).second)
        return false;
  }
  return true;
}

dMatrix3x3 diag(double a, double b, double c) { return dMatrix3x3(a, 0, 0, 0, b, 0, 0, 0, c); }

TEST(Triangle3Mesh, rewindsANeighbourThatRunsTheSharedEdgeTheSameWay)
{
  dTriangle3Mesh mesh;
  // Both input triangles run edge 1-2 from 1 to 2. Triangle 0 sets the winding, so triangle 1 must
  // come back with its first two indices swapped, as (2, 1, 3).
  mesh_test::readInto(mesh, base({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 2, 3}}));
  EXPECT_EQ(indices(mesh, 0), (std::array<std::uint32_t, 3>{0, 1, 2}));
  EXPECT_EQ(indices(mesh, 1), (std::array<std::uint32_t, 3>{2, 1, 3}));
  EXPECT_EQ(mesh.triangleNeighbours()[0], std::set<int>{1});
  EXPECT_EQ(mesh.triangleNeighbours()[1], std::set<int>{0});
  EXPECT_EQ(mesh.vertexTriangles()[1], (std::set<int>{0, 1}));
  EXPECT_TRUE(mesh.trianglesValid());
  EXPECT_TRUE(consistentlyWound(mesh));
}

TEST(Triangle3Mesh, refusesMalformedMeshesBeforeMakingTriangleRecords)
{
  // The first case uses all six vertices, so the repeated index 4 is its one fault and it cannot
  // be refused for an unused vertex instead.
  const std::vector<dVector3> six{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}};
  const struct
  {
    const char* what;
    MeshFile file;
    const char* message;
  } cases[] = {
      {"a triangle using a vertex twice", base(six, {{0, 1, 2}, {1, 3, 2}, {4, 4, 5}}),
       "dTriangle3Mesh::computeNeighbourMaps() - malformed mesh"},
      {"a vertex in no triangle", base({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}}),
       "dTriangle3Mesh::computeNeighbourMaps() - malformed mesh"},
      {"an edge of three triangles",
       base({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}),
       "dTriangle3Mesh::computeNeighbourMaps() - malformed mesh"},
      {"three distinct collinear vertices", base({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}),
       "dTriangle3::computeGeometry() - triangle is degenerate."},
  };
  // The collinear case passes the neighbour maps, since each vertex is used and no edge is shared.
  // It fails later, when the triangle's geometry is computed, hence the different message.
  for (const auto& c : cases) {
    dTriangle3Mesh mesh;
    EXPECT_EQ(messageOf<MeshError>([&] { mesh_test::readInto(mesh, c.file); }), c.message) << c.what;
  }
}

TEST(Triangle3Mesh, keepsTheWindingOfAPieceWithoutTriangleZero)
{
  dTriangle3Mesh mesh;
  // Triangles 1 and 2 both run edge 4-5 from 4 to 5, which would be rewound in the piece of
  // triangle 0. Here they must keep their order and still be listed as neighbours.
  mesh_test::readInto(mesh, base({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {6, 1, 0}},
                  {{0, 1, 2}, {3, 4, 5}, {4, 5, 6}}));
  EXPECT_EQ(indices(mesh, 1), (std::array<std::uint32_t, 3>{3, 4, 5}));
  EXPECT_EQ(indices(mesh, 2), (std::array<std::uint32_t, 3>{4, 5, 6}));
  EXPECT_EQ(mesh.triangleNeighbours()[1], std::set<int>{2});
}

TEST(Triangle3Mesh, orientsAStripDeeperThanTheCallStack)
{
  std::vector<dVector3> vertices;
  // Integer division and remainder lay the vertices out as a zigzag: (0, 0), (0, 1), (1, 0), (1,
  // 1) and so on.
  for (int i = 0; i < 100000; ++i)
    vertices.emplace_back(i / 2, i % 2, 0);
  std::vector<std::array<std::int64_t, 3>> triangles;
  // Each triangle shares an edge only with the one before and the one after, so the walk from
  // triangle 0 is a single chain of 99998 steps. A walk that recursed per neighbour would nest
  // that deep.
  for (std::int64_t i = 0; i + 2 < 100000; ++i)
    triangles.push_back({i, i + 1, i + 2});
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, base(vertices, triangles));
  ASSERT_EQ(mesh.numberOfTriangles(), 99998u);
  EXPECT_TRUE(consistentlyWound(mesh));
  EXPECT_EQ(indices(mesh, 0), (std::array<std::uint32_t, 3>{0, 1, 2}));
  EXPECT_EQ(indices(mesh, 1), (std::array<std::uint32_t, 3>{2, 1, 3}));
}

TEST(Triangle3Mesh, listsEachEdgeOnceInAscendingOrder)
{
  dTriangle3Mesh mesh;
  // The triangle starts at its highest index, so the expected list shows that pairs are put lower
  // index first and then sorted.
  mesh_test::readInto(mesh, base({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{2, 0, 1}}));
  EXPECT_EQ(mesh.edges(), (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 2}}));
}

TEST(Triangle3Mesh, closestTriangleBreaksTiesToTheLowerIndex)
{
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, base({{0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {3, 4, 5}}));
  dVector3 offset;
  // The point at z = 1 is one unit from both triangles, so index 0 wins. The offset is the point
  // minus its nearest surface point: 1 - 2 = -1 here, and 0.5 - 0 = 0.5 below.
  EXPECT_EQ(mesh.closestTriangle(dVector3(0.2, 0.2, 1), offset), 0);
  EXPECT_EQ(offset, dVector3(0, 0, -1));
  EXPECT_EQ(mesh.closestTriangle(dVector3(0.2, 0.2, 0.5), offset), 1);
  EXPECT_EQ(offset, dVector3(0, 0, 0.5));

  dTriangle3Mesh empty;
  // A value no query would produce shows that an empty mesh returns -1 without writing the offset.
  offset = dVector3(7, 7, 7);
  EXPECT_EQ(empty.closestTriangle(dVector3(0, 0, 0), offset), -1);
  EXPECT_EQ(offset, dVector3(7, 7, 7));
  EXPECT_EQ(messageOf<std::out_of_range>([&] { empty.normalAt(dVector3(0, 0, 0)); }),
            "invalid vector<T> subscript");
}

TEST(Triangle3Mesh, refusesASingularTransformAndLeavesTheMeshAsItWas)
{
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, base({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 2}}));
  const auto before = mesh.vertices();
  EXPECT_EQ(messageOf<MeshError>([&] { mesh.transform(diag(1, 1, 1e-9), dVector3(1, 2, 3)); }),
            "dTriangle3Mesh::transform() - singular matrix");
  EXPECT_EQ(mesh.vertices(), before);
  EXPECT_TRUE(mesh.trianglesValid());

  // The determinant 1e-9 was refused and 1e-7 is accepted, so the limit lies between them. Vertex
  // (0, 0, 1) is scaled first and then moved, giving z = 3 + 1e-7, and the cached triangles and
  // normals become stale.
  mesh.transform(diag(1, 1, 1e-7), dVector3(1, 2, 3));
  EXPECT_EQ(mesh.vertex(0), dVector3(1, 2, 3 + 1e-7));
  EXPECT_FALSE(mesh.trianglesValid());
  EXPECT_FALSE(mesh.vertexNormalsValid());
}

TEST(Triangle3Mesh, normalAtFollowsATransform)
{
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, base({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}}, {{0, 1, 2}, {2, 1, 3}}));
  const dVector3 n = mesh.normalAt(dVector3(0.5, 0.5, 3));
  EXPECT_NEAR(std::fabs(n.z()), 1, 1e-12);
  EXPECT_TRUE(mesh.vertexNormalsValid());

  // A quarter turn about x takes z to -y.
  mesh.transform(dMatrix3x3(1, 0, 0, 0, 0, -1, 0, 1, 0), dVector3(0, 0, 0));
  // The transform left the vertex normals stale, so this query has to rebuild them. The turned
  // sheet lies in y = 0, and a normal (0, 0, n) becomes (0, -n, 0).
  const dVector3 m = mesh.normalAt(dVector3(0.5, 3, 0.5));
  EXPECT_NEAR(m.x(), 0, 1e-12);
  EXPECT_NEAR(m.y(), -n.z(), 1e-12);
  EXPECT_NEAR(m.z(), 0, 1e-12);
}

TEST(Triangle3Mesh, normalsAreAreaWeightedAndInterpolated)
{
  // Two faces of a roof meeting at the ridge x = 0: the ridge's normal is their mean.
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, base({{0, 0, 1}, {0, 1, 1}, {-1, 0, 0}, {1, 0, 0}}, {{0, 2, 1}, {0, 1, 3}}));
  // The faces have equal areas and normals along (1, 0, -1) and (-1, 0, -1). Their sum has no x
  // part, which leaves a ridge normal along z.
  const dVector3 ridge = mesh.normalAt(dVector3(0, 0.25, 5));
  EXPECT_NEAR(ridge.x(), 0, 1e-12);
  EXPECT_NEAR(std::fabs(ridge.z()), 1, 1e-12);
  // This point has weight 0.9 at vertex 2, whose normal is the left face's alone. That gives an x
  // part of about 0.9 × 0.707 = 0.64 before the result is brought back to unit length.
  const dVector3 side = mesh.normalAt(dVector3(-0.9, 0.05, 0.1));
  EXPECT_NEAR(side.length(), 1, 1e-12);
  EXPECT_GT(std::fabs(side.x()), 0.5);
}

TEST(Triangle3Mesh, copiesOwnTheirVertices)
{
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, base({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
  auto copy = mesh.clone();
  // Moving vertex 1 from x = 1 to x = 3 must stretch edge 0 in this mesh only; the clone keeps
  // both its vertex and its edge length of 1.
  mesh.setVertex(1, 3, 0, 0);
  EXPECT_EQ(copy->vertex(1), dVector3(1, 0, 0));
  EXPECT_EQ(copy->triangle(0).edgeLength(0), 1);
  EXPECT_EQ(mesh.triangle(0).edgeLength(0), 3);
}

} // namespace triangle3_mesh_test
