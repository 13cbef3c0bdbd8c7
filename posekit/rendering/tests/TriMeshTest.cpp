// The triangle mesh: normals, the setters and their checks, colour splitting and the
// transforms.

#include "posekit/image/Image.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"
#include "posekit/rendering/tests/support/RecordingRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace tri_mesh_test {

using namespace RenderPack;
using RenderPack::testing::RecordingRenderer;
using rendering_test::failureOf;
using rendering_test::isFatal;
using rendering_test::isPrecondition;
using ov::vector::dVector3;
using ov::vector::fVector2;
using ov::vector::fVector3;
using ov::vector::fVector4;

/// The unit tetrahedron with outward triangles, and an unused fifth vertex.
TriMesh tetrahedron()
{
  TriMesh mesh;
  // Five vertices against four triangles let setColours tell a per-vertex list from a per-triangle
  // one by its size. Vertex 4 is used by no triangle, which several tests rely on.
  mesh.setVertices(std::vector<fVector3>{
      {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {5.0f, 5.0f, 5.0f}});
  mesh.setTriangles({Triangle(0, 2, 1), Triangle(0, 1, 3), Triangle(0, 3, 2), Triangle(1, 2, 3)});
  return mesh;
}

// Compares coordinate by coordinate, so the tolerance bounds the error of a single coordinate, not
// the distance between the vectors.
void expectNear(const fVector3& actual, const dVector3& expected, double tolerance = 1e-6)
{
  EXPECT_NEAR(actual.x(), expected.x(), tolerance);
  EXPECT_NEAR(actual.y(), expected.y(), tolerance);
  EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

// The vector must not be zero, since it is divided by its own length.
dVector3 unit(const dVector3& v)
{
  return v / v.length();
}

TEST(TriMeshNormals, OfAKnownTetrahedron)
{
  TriMesh mesh = tetrahedron();
  mesh.updateTriangleAndVertexNormals();
  const double s = 1.0 / std::sqrt(3.0);
  // In the order of tetrahedron's triangles. For triangle (0, 2, 1) the edges (0, 1, 0) and (1, 0,
  // 0) have the cross product (0, 0, -1), which points out of the solid.
  const dVector3 faces[4] = {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {s, s, s}};
  ASSERT_EQ(mesh.triangleNormals().size(), 4u);
  for (int i = 0; i < 4; ++i)
    expectNear(mesh.triangleNormals()[i], faces[i]);
  expectNear(mesh.triangleCentres()[3], dVector3(1.0 / 3, 1.0 / 3, 1.0 / 3));

  // Angle-weighted: right angles at the origin; at (1, 0, 0) two 45-degree corners and
  // the equilateral face's 60 degrees.
  const double q = std::numbers::pi / 4, third = std::numbers::pi / 3;
  // At the origin the three weights are equal and drop out. For vertex 1 the sum is about (0.605,
  // -0.181, -0.181), which has the unit vector (0.921, -0.275, -0.275); unweighted normals would
  // give another direction.
  const dVector3 expected[4] = {
      unit(dVector3(-1, -1, -1)),
      unit(faces[0] * q + faces[1] * q + faces[3] * third),
      unit(faces[0] * q + faces[2] * q + faces[3] * third),
      unit(faces[1] * q + faces[2] * q + faces[3] * third),
  };
  // The unused vertex gets an entry too, so normals stay parallel to vertices. Its sum is zero and
  // must be left so instead of being divided by its length.
  ASSERT_EQ(mesh.normals().size(), 5u);
  for (int k = 0; k < 4; ++k)
    expectNear(mesh.normals()[k], expected[k]);
  EXPECT_EQ(mesh.normals()[4], fVector3(0.0f, 0.0f, 0.0f)) << "a vertex no triangle uses";
}

TEST(TriMeshNormals, RefusedMeshesChangeNothing)
{
  // Three points on a line span no area, so the triangle's normal has length zero and cannot be
  // normalised. Only the condition is searched for in the message, not the full wording.
  TriMesh collinear;
  collinear.setVertices(std::vector<fVector3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  collinear.setTriangles({Triangle(0, 1, 2)});
  const auto f = failureOf([&] { collinear.updateTriangleAndVertexNormals(); });
  EXPECT_NE(f.message.find("this_length != 0"), std::string::npos) << f.message;
  EXPECT_TRUE(collinear.normals().empty());

  TriMesh empty;
  empty.setVertices(std::vector<fVector3>{{0, 0, 0}});
  EXPECT_TRUE(isFatal(failureOf([&] { empty.updateTriangleAndVertexNormals(); }),
                      "Precondition failure: _triangles.size() > 0"));

  // Valid normals are computed first so that there is something to lose. setTriangles accepts
  // index 9 with only five vertices; the update finds it, after a valid first triangle, and must
  // still keep the old normals whole.
  TriMesh outside = tetrahedron();
  outside.updateTriangleAndVertexNormals();
  const auto normals = outside.normals();
  outside.setTriangles({Triangle(0, 1, 2), Triangle(0, 1, 9)});
  EXPECT_TRUE(rendering_test::isOutOfRange(failureOf([&] { outside.updateTriangleAndVertexNormals(); })));
  EXPECT_EQ(outside.normals(), normals);
}

TEST(TriMeshIndices, MultiplesOfThreeGiveTriangles)
{
  TriMesh mesh;
  // Starts with triangles present, so the empty index list has something to clear.
  mesh.setTriangles({Triangle(4, 5, 6), Triangle(7, 8, 9), Triangle(1, 1, 1)});
  mesh.setIndices({});
  EXPECT_TRUE(mesh.triangles().empty());
  EXPECT_TRUE(mesh.indices().empty());
  EXPECT_TRUE(isFatal(failureOf([&] { mesh.setIndices({0, 1}); }),
                      "Precondition failure: indices.size()%3==0"));
  mesh.setTriangles({Triangle(4, 5, 6), Triangle(7, 8, 9), Triangle(1, 1, 1)});
  // Six indices replace three triangles with two, so the list must shrink as well as take the new
  // values.
  mesh.setIndices({0, 1, 2, 2, 3, 0});
  EXPECT_EQ(mesh.triangles(), (std::vector<Triangle>{Triangle(0, 1, 2), Triangle(2, 3, 0)}));
  EXPECT_EQ(mesh.indices(), (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 0}));
  // The other direction: setting triangles rewrites the flat index list.
  mesh.setTriangles({Triangle(3, 2, 1)});
  EXPECT_EQ(mesh.indices(), (std::vector<std::uint32_t>{3, 2, 1}));
}

TEST(TriMeshColours, PerVertexColoursAreKept)
{
  TriMesh mesh = tetrahedron();
  const std::vector<fVector4> colours(5, fVector4(0.1f, 0.2f, 0.3f, 0.4f));
  // Five colours match the five vertices, not the four triangles, so they are stored as given and
  // no vertex is split.
  mesh.setColours(colours);
  EXPECT_EQ(mesh.colours(), colours);
  EXPECT_EQ(mesh.vertices().size(), 5u);
  EXPECT_EQ(mesh._appearance.front_mode, Smooth);
  EXPECT_EQ(mesh._appearance.back_mode, Smooth);
}

TEST(TriMeshColours, PerTriangleColoursSplitSharedVertices)
{
  TriMesh mesh = tetrahedron();
  // A back mode other than the default, to show that the switch to Smooth leaves a chosen point
  // mode alone.
  mesh._appearance.back_mode = Points;
  const std::vector<fVector3> original = mesh.vertices();
  std::vector<fVector3> texcoords;
  std::vector<fVector4> vertexColours;
  // Values depend on the vertex index, so a copy taken from the wrong vertex shows up below.
  for (std::size_t i = 0; i < original.size(); ++i) {
    texcoords.emplace_back(float(i), float(i) / 10, 0.0f);
    vertexColours.emplace_back(float(i), 0.0f, 0.0f, 1.0f);
  }
  mesh.setTexcoords(texcoords);
  mesh.updateTriangleAndVertexNormals();
  // Saved before the split: copies must carry the normal of the vertex they came from, not one
  // recomputed from their single triangle.
  const std::vector<fVector3> normals = mesh.normals();
  // Per-vertex colours are already present, and the per-triangle ones must replace them.
  mesh.setColours(vertexColours);
  const std::vector<Triangle> before = mesh.triangles();

  const std::vector<fVector4> colours = {
      {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
  // Four vertices shared by three triangles each, and the unused one.
  ASSERT_EQ(colours.size(), mesh.triangles().size());
  mesh.setColours(colours);
  // A vertex has one colour, so one shared by three differently coloured triangles needs two
  // copies: 5 + 4 * 2 = 13, which is a vertex for each of the 12 corners plus the unused one.
  ASSERT_EQ(mesh.vertices().size(), 3u * 4u + 1u);
  ASSERT_EQ(mesh.texcoords().size(), mesh.vertices().size());
  ASSERT_EQ(mesh.normals().size(), mesh.vertices().size());
  ASSERT_EQ(mesh.colours().size(), mesh.vertices().size());

  // Counts how often a vertex is used after the split, while the loop traces each corner back to
  // its old vertex through the triangles saved before.
  std::vector<int> uses(mesh.vertices().size(), 0);
  for (std::size_t t = 0; t < mesh.triangles().size(); ++t) {
    for (unsigned corner = 0; corner < 3; ++corner) {
      const std::uint32_t id = mesh.triangles()[t][corner];
      const std::uint32_t was = before[t][corner];
      ++uses[id];
      // The flat list must follow the split as well: corner 1 of triangle 2 is at position 3 * 2 +
      // 1 = 7.
      EXPECT_EQ(mesh.indices()[3 * t + corner], id);
      EXPECT_EQ(mesh.vertices()[id], original[was]);
      EXPECT_EQ(mesh.texcoords()[id], texcoords[was]);
      EXPECT_EQ(mesh.normals()[id], normals[was]);
      EXPECT_EQ(mesh.colours()[id], colours[t]);
    }
  }
  // One use per vertex means no two corners share a colour. Vertex 4 keeps its index, so indices
  // of existing vertices are not shifted by the copies.
  for (std::size_t id = 0; id < uses.size(); ++id)
    EXPECT_EQ(uses[id], id == 4 ? 0 : 1) << id;
  EXPECT_EQ(mesh.colours()[4], fVector4(0, 0, 0, 0)) << "the unused vertex";
  EXPECT_EQ(mesh._appearance.front_mode, Smooth);
  EXPECT_EQ(mesh._appearance.back_mode, Points);
}

TEST(TriMeshColours, ACountOfNeitherKindChangesNothing)
{
  RecordingRenderer renderer;
  TriMesh mesh = tetrahedron();
  mesh.addRenderer(&renderer);
  // Three colours match neither the four triangles nor the five vertices.
  const auto f = failureOf([&] { mesh.setColours(std::vector<fVector4>(3)); });
  EXPECT_TRUE(isPrecondition(
      f, "colours.size() == _triangles.size() || colours.size() == _vertices.size()"))
      << f.message;
  EXPECT_TRUE(mesh.colours().empty());
  EXPECT_EQ(mesh.vertices().size(), 5u);
  // Flat is the mode the mesh starts with; a successful setColours would have made it Smooth.
  EXPECT_EQ(mesh._appearance.front_mode, Flat);
  EXPECT_FALSE(renderer.isObjectModified(mesh));
}

TEST(TriMeshSetters, SizeChecksLeaveTheMeshAlone)
{
  TriMesh mesh = tetrahedron();
  const std::vector<fVector3> normals(5, fVector3(0, 0, 1));
  mesh.setNormals(normals);
  const std::vector<fVector3> texcoords(5, fVector3(0.5f, 0.5f, 0.0f));
  mesh.setTexcoords(texcoords);

  // One too few and one too many for five vertices, spread over the double and float overloads, so
  // that each overload's own check is exercised.
  const std::vector<std::function<void()>> normalSetters = {
      [&] { mesh.setNormals(std::vector<dVector3>(4)); },
      [&] { mesh.setNormals(std::vector<fVector3>(6)); }};
  for (const auto& call : normalSetters)
    EXPECT_TRUE(isPrecondition(failureOf(call), "normals.size() == _vertices.size()"));
  // The empty list is refused like any other wrong size, so it is no way to clear the coordinates
  // of a mesh with vertices.
  const std::vector<std::function<void()>> texcoordSetters = {
      [&] { mesh.setTexcoords(std::vector<ov::vector::dVector2>(4)); },
      [&] { mesh.setTexcoords(std::vector<fVector2>(4)); },
      [&] { mesh.setTexcoords(std::vector<dVector3>(0)); },
      [&] { mesh.setTexcoords(std::vector<fVector3>(6)); }};
  for (const auto& call : texcoordSetters)
    EXPECT_TRUE(isPrecondition(failureOf(call), "texcoords.size() == _vertices.size()"));
  EXPECT_EQ(mesh.normals(), normals);
  EXPECT_EQ(mesh.texcoords(), texcoords);

  // Two-dimensional coordinates are widened with a third value of 0. Both 0.25 and 0.75 are exact
  // in float, so an exact comparison works.
  mesh.setTexcoords(std::vector<ov::vector::dVector2>(5, ov::vector::dVector2(0.25, 0.75)));
  EXPECT_EQ(mesh.texcoords()[4], fVector3(0.25f, 0.75f, 0.0f));
}

TEST(TriMeshSetters, EachMarksTheMeshInItsRenderers)
{
  // Arguments are sized for the tetrahedron's five vertices, so the calls pass the size checks and
  // get as far as marking the mesh.
  const std::vector<std::pair<const char*, std::function<void(TriMesh&)>>> setters = {
      {"setTriangles", [](TriMesh& m) { m.setTriangles({Triangle(0, 1, 2)}); }},
      {"setIndices", [](TriMesh& m) { m.setIndices({0, 1, 2}); }},
      {"setColours", [](TriMesh& m) { m.setColours(std::vector<fVector4>(5)); }},
      {"setVertices double", [](TriMesh& m) { m.setVertices(std::vector<dVector3>(5)); }},
      {"setVertices float", [](TriMesh& m) { m.setVertices(std::vector<fVector3>(5)); }},
      {"setNormals double", [](TriMesh& m) { m.setNormals(std::vector<dVector3>(5)); }},
      {"setNormals float", [](TriMesh& m) { m.setNormals(std::vector<fVector3>(5)); }},
      {"setTexcoords 2D double",
       [](TriMesh& m) { m.setTexcoords(std::vector<ov::vector::dVector2>(5)); }},
      {"setTexcoords 2D float", [](TriMesh& m) { m.setTexcoords(std::vector<fVector2>(5)); }},
      {"setTexcoords 3D double", [](TriMesh& m) { m.setTexcoords(std::vector<dVector3>(5)); }},
      {"setTexcoords 3D float", [](TriMesh& m) { m.setTexcoords(std::vector<fVector3>(5)); }},
      {"removeVertex", [](TriMesh& m) { m.removeVertex(3); }},
      {"similarity transform", [](TriMesh& m) { m.transform(ov::projgeom::fSimilarity3D()); }},
      {"rigid transform", [](TriMesh& m) { m.transform(ov::projgeom::fEuclidean3D()); }},
  };
  for (const auto& [name, setter] : setters) {
    // New renderers and a new mesh for each setter, so a mark from an earlier one cannot hide a
    // missing mark. The renderers are declared before the mesh and therefore outlive it.
    RecordingRenderer first, second;
    TriMesh mesh = tetrahedron();
    // Attached once the mesh is built, so the setters used by tetrahedron cannot cause the marks.
    // With two renderers, telling only the first or the last would fail.
    mesh.addRenderer(&first);
    mesh.addRenderer(&second);
    setter(mesh);
    EXPECT_TRUE(first.isObjectModified(mesh)) << name;
    EXPECT_TRUE(second.isObjectModified(mesh)) << name;
  }
}

TEST(TriMeshSetters, RemoveVertexDropsItsTrianglesAndRebuildsTheIndices)
{
  TriMesh mesh = tetrahedron();
  mesh.updateTriangleAndVertexNormals();
  // Triangle 3 is the one without vertex 0; its normal must move from place 3 to place 0 when the
  // others go.
  const fVector3 lastNormal = mesh.triangleNormals()[3];
  mesh.removeVertex(0);
  EXPECT_EQ(mesh.triangles(), std::vector<Triangle>{Triangle(1, 2, 3)});
  EXPECT_EQ(mesh.indices(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(mesh.triangleNormals(), std::vector<fVector3>{lastNormal});
  EXPECT_EQ(mesh.triangleCentres().size(), 1u);
  // The vertex itself stays in the list, which is why the remaining triangle keeps its indices (1,
  // 2, 3) without renumbering.
  EXPECT_EQ(mesh.vertices().size(), 5u);
}

TEST(TriMeshTransform, MovesTheVerticesAndTurnsTheNormals)
{
  // A quarter turn about z: x goes to y.
  const float h = std::sqrt(0.5f);
  const ov::projgeom::RotationQuaternion<float> quarter(h, 0.0f, 0.0f, h);
  const fVector3 t(1.0f, 2.0f, 3.0f);
  for (bool similarity : {true, false}) {
    TriMesh mesh = tetrahedron();
    mesh.updateTriangleAndVertexNormals();
    if (similarity)
      mesh.transform(ov::projgeom::fSimilarity3D(2.0f, quarter, t));
    else
      mesh.transform(ov::projgeom::fEuclidean3D(quarter, t));
    // Vertex 1 at (1, 0, 0) is turned to (0, 1, 0), scaled by s and then shifted by t: (1, 4, 3)
    // with scale 2, (1, 3, 3) without. Vertex 2 likewise ends at (-1, 2, 3) or (0, 2, 3).
    const double s = similarity ? 2.0 : 1.0;
    expectNear(mesh.vertices()[1], dVector3(1, 2 + s, 3), 1e-6);
    expectNear(mesh.vertices()[2], dVector3(1 - s, 2, 3), 1e-6);
    // Normals are turned only. Neither the scale nor the shift may reach them, so they keep length
    // 1 in both rounds: (0, -1, 0) becomes (1, 0, 0).
    expectNear(mesh.triangleNormals()[1], dVector3(1, 0, 0), 1e-6);
    expectNear(mesh.triangleNormals()[2], dVector3(0, -1, 0), 1e-6);
    expectNear(mesh.normals()[0], unit(dVector3(1, -1, -1)), 1e-6);
    EXPECT_TRUE(mesh.modified());
  }
}

TEST(TriMeshTextures, SetByImageOrTextureWithoutMarking)
{
  RecordingRenderer renderer;
  TriMesh mesh = tetrahedron();
  mesh.addRenderer(&renderer);
  const auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(8, 8));
  mesh.setTexture(1, image);
  ASSERT_EQ(mesh.textures().count(1), 1u);
  EXPECT_EQ(mesh.textures().at(1)->type(), TextureTypes::Image);
  // The static cast relies on the type code just compared. The texture must refer to the very
  // image passed in, not to a copy.
  EXPECT_EQ(std::static_pointer_cast<ImageTexture>(mesh.textures().at(1))->image(), image);
  mesh.setTexture(2, std::make_shared<TextureObject>(ov::image::GRAY_32F, ov::vector::iVector2(4, 4)));
  EXPECT_EQ(mesh.textures().size(), 2u);
  // A null pointer removes the entry for that number instead of storing an empty one. The pointers
  // are typed because the type selects the image or the texture overload.
  mesh.setTexture(1, std::shared_ptr<ov::image::ImageBase>());
  mesh.setTexture(2, std::shared_ptr<Texture>());
  EXPECT_TRUE(mesh.textures().empty());
  // Setting and removing textures, unlike the geometry setters, leaves the mesh unmarked in its
  // renderer.
  EXPECT_FALSE(renderer.isObjectModified(mesh));
  mesh.setTexture(0, image);
  mesh.clearTextures();
  EXPECT_TRUE(mesh.textures().empty());
}

} // namespace tri_mesh_test
