// The textured PCA mesh: its text form, shapes from coefficients, its transform and
// the reference-point shape model; and the committed face and head shape models.

#include "posekit/facefeatures/PCAMesh.h"
#include "posekit/rendering/TexturedPCAMesh.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"
#include "posekit/rendering/tests/support/RecordingRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

namespace textured_pca_mesh_test {

using namespace RenderPack;
using rendering_test::failureOf;
using ov::vector::dVector3;
using ov::vector::fVector3;

// A tetrahedron with two components: the first moves vertex k by (k, 0, 0) / 10, the
// second by (0, 0, 1) / 100 for every vertex.
const char* const kText =
    "TexturedPCAMeshV001\n"
    "TexturedMeshV002\n"
    "12\n0 2 1 0 1 3 0 3 2 1 2 3 \n"
    "4\n0 0 0 1 0 0 0 1 0 0 0 1 \n"
    "4\n0 0 0 1 0 0 0 1 0 0 0 1 \n"
    "2 4\n"
    "0 0 0 0.1 0 0 0.2 0 0 0.3 0 0\n"
    "0 0 0.01 0 0 0.01 0 0 0.01 0 0 0.01\n";

// Parses a mesh from its text form. An error thrown by the extraction passes through to the
// caller, so tests of refused texts stream into an existing mesh instead.
TexturedPCAMesh read(const std::string& text)
{
  std::istringstream in(text);
  TexturedPCAMesh mesh;
  in >> mesh;
  return mesh;
}

TEST(TexturedPCAMesh, ReadsItsMeshAndComponents)
{
  const TexturedPCAMesh mesh = read(kText);
  EXPECT_EQ(mesh.triangles().size(), 4u);
  EXPECT_EQ(mesh.vertices().size(), 4u);
  EXPECT_EQ(mesh.texcoords().size(), 4u);
  // The text holds only two blocks of four triples, yet vertices, texture coordinates and normals
  // must come out with four entries apiece.
  EXPECT_EQ(mesh.normals().size(), 4u);
  ASSERT_EQ(mesh.components().size(), 2u);
  // The first index picks the component, the second the vertex: component 0 moves vertex 3 by 3 /
  // 10 in x.
  EXPECT_EQ(mesh.components()[0][3], dVector3(0.3, 0, 0));
  EXPECT_EQ(mesh.components()[1][2], dVector3(0, 0, 0.01));
}

TEST(TexturedPCAMesh, ComputeShapeAddsTheWeightedComponents)
{
  const TexturedPCAMesh mesh = read(kText);
  TriMesh output;
  // The output has no vertices yet, so an empty list passes the size check of setTexcoords. It
  // stays empty below although the output then receives four vertices.
  output.setTexcoords(std::vector<fVector3>{});
  mesh.computeShape({0.0, 0.0}, output);
  EXPECT_EQ(output.vertices(), mesh.vertices());
  EXPECT_EQ(output.triangles(), mesh.triangles());
  EXPECT_EQ(output.normals(), mesh.normals());
  EXPECT_TRUE(output.texcoords().empty()) << "the output's texture coordinates stay";

  // Fewer weights than components are accepted, and the missing ones add nothing: z stays put
  // although the second component would move it. Vertex 3 goes 2 * 0.3 = 0.6 along x. The expected
  // value is summed in double and narrowed once, because the comparison is exact.
  mesh.computeShape({2.0}, output);
  for (std::size_t k = 0; k < 4; ++k) {
    const fVector3& v = mesh.vertices()[k];
    EXPECT_EQ(output.vertices()[k],
              fVector3(static_cast<float>(v.x() + 2.0 * mesh.components()[0][k].x()), v.y(), v.z()))
        << k;
  }
  // The shape starts again from the mesh, not from the previous output: z of vertex 1 is 0 + 3 *
  // 0.01 = 0.03.
  mesh.computeShape({1.0, 3.0}, output);
  EXPECT_EQ(output.vertices()[1].z(), static_cast<float>(0.0f + 3.0 * 0.01));

  // Three weights for two components are out of range, and the check must come before the output's
  // vertices are touched.
  const TriMesh before = output;
  EXPECT_TRUE(rendering_test::isOutOfRange(failureOf([&] { mesh.computeShape({1, 2, 3}, output); })));
  EXPECT_EQ(output.vertices(), before.vertices());
}

TEST(TexturedPCAMesh, WithoutComponentsTheShapeIsTheMesh)
{
  std::string text = kText;
  // Cuts the text just before the line with the component and vector counts and puts zero counts
  // there. A vector count of 0 is accepted here although the mesh has four vertices.
  text = text.substr(0, text.find("2 4\n")) + "0 0\n";
  const TexturedPCAMesh mesh = read(text);
  EXPECT_TRUE(mesh.components().empty());
  TriMesh output;
  mesh.computeShape({}, output);
  EXPECT_EQ(output.vertices(), mesh.vertices());
  EXPECT_EQ(output.normals(), mesh.normals());
}

TEST(TexturedPCAMesh, TransformMovesTheMeshAndTurnsTheComponents)
{
  TexturedPCAMesh mesh = read(kText);
  const auto components = mesh.components();
  // The default quaternion is the identity, so this is a pure shift: vertex 1 goes from (1, 0, 0)
  // to (2, 2, 3). Components are offsets between positions, so a shift must leave them exactly as
  // they were.
  mesh.transform(ov::projgeom::dEuclidean3D(ov::projgeom::RotationQuaternion<double>(),
                                            dVector3(1, 2, 3)));
  EXPECT_EQ(mesh.vertices()[1], fVector3(2, 2, 3));
  EXPECT_EQ(mesh.components(), components);
  EXPECT_TRUE(mesh.modified());

  // With h as both the scalar and the z part, the quaternion is a quarter turn about z, taking x
  // to y. The offset (0.3, 0, 0) becomes (0, 0.3, 0), and vertex 1, already shifted to (2, 2, 3),
  // becomes (-2, 2, 3).
  const double h = std::sqrt(0.5);
  mesh.transform(ov::projgeom::dEuclidean3D(ov::projgeom::RotationQuaternion<double>(h, 0, 0, h),
                                            dVector3(0, 0, 0)));
  const dVector3 turned = mesh.components()[0][3];
  EXPECT_NEAR(turned.x(), 0.0, 1e-15);
  EXPECT_NEAR(turned.y(), 0.3, 1e-15);
  EXPECT_NEAR(mesh.vertices()[1].x(), -2.0f, 1e-6);
  EXPECT_NEAR(mesh.vertices()[1].y(), 2.0f, 1e-6);
}

TEST(TexturedPCAMesh, ReferencePointModelIsTheWeightedSums)
{
  const TexturedPCAMesh mesh = read(kText);
  // The first argument is the number of components to use, the second a list of points, each given
  // as pairs of vertex index and weight. With the full weight on vertex 3, the mean is that vertex
  // and the bases are its own offsets.
  const auto single = mesh.referencePointPCAModel(2, {{{3, 1.0}}});
  ASSERT_EQ(single.mean().size(), 1u);
  EXPECT_EQ(single.mean()[0], dVector3(0, 0, 1));
  ASSERT_EQ(single.numBases(), 2u);
  // Bases are indexed by component first, then by reference point.
  EXPECT_EQ(single.bases()[0][0], mesh.components()[0][3]);
  EXPECT_EQ(single.bases()[1][0], mesh.components()[1][3]);
  EXPECT_EQ(single.modeValues(), (std::vector<double>{1.0, 1.0}));

  // Point 0 halfway between vertices 1 and 2; point 1 a quarter of vertex 3 and three
  // quarters of vertex 1; one component.
  const auto model = mesh.referencePointPCAModel(1, {{{1, 0.5}, {2, 0.5}}, {{3, 0.25}, {1, 0.75}}});
  ASSERT_EQ(model.numBases(), 1u);
  EXPECT_EQ(model.mean()[0], dVector3(0.5, 0.5, 0));
  EXPECT_EQ(model.mean()[1], dVector3(0.75, 0, 0.25));
  // The same weights apply to the offsets as to the positions: 0.05 + 0.1 for point 0 and 0.075 +
  // 0.075 for point 1, both 0.15.
  EXPECT_NEAR(model.bases()[0][0].x(), 0.5 * 0.1 + 0.5 * 0.2, 1e-15);
  EXPECT_NEAR(model.bases()[0][1].x(), 0.25 * 0.3 + 0.75 * 0.1, 1e-15);

  // A point without vertices is refused even when a valid point comes before it.
  EXPECT_TRUE(rendering_test::isFatal(
      failureOf([&] { mesh.referencePointPCAModel(1, {{{1, 1.0}}, {}}); }),
      "Condition failure: !weighted_vertices.empty()"));
  // Three components are asked of a mesh that has two.
  EXPECT_TRUE(rendering_test::isOutOfRange(
      failureOf([&] { mesh.referencePointPCAModel(3, {{{1, 1.0}}}); })));
  // The vertices are numbered 0 to 3, so 4 is the first index past the end.
  EXPECT_TRUE(rendering_test::isOutOfRange(
      failureOf([&] { mesh.referencePointPCAModel(1, {{{4, 1.0}}}); })));
}

TEST(TexturedPCAMesh, RefusedTextsLeaveTheMeshAlone)
{
  // Everything before the component counts, so that a case built on it has a valid mesh and fails
  // in the component part.
  const std::string mesh_part = std::string(kText).substr(0, std::string(kText).find("2 4\n"));
  const struct
  {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"negative component count", mesh_part + "-1 4\n", "Couldn't parse input file"},
      {"negative vector count", mesh_part + "1 -4\n", "Couldn't parse input file"},
      {"vectors for other vertices", mesh_part + "1 3\n0 0 0 0 0 0 0 0 0\n",
       "Couldn't parse input file"},
      {"more components than the text holds", mesh_part + "100000 4\n0 0 0\n",
       "End of file while reading container elements"},
      {"ends inside a component", mesh_part + "1 4\n0 0 0 1 1 1 2 2",
       "End of file while reading container elements"},
      {"bad value", mesh_part + "1 4\n0 0 0 1 1 1 2 z 2 3 3 3\n",
       "Error reading value from file while reading container elements"},
      {"no counts", mesh_part, "Couldn't parse input file"},
      {"broken mesh", "TexturedPCAMeshV001\nTexturedMeshV002\n-1\n", "Couldn't parse input file"},
  };
  // The refused text is read into a mesh that already holds valid data. Its old components and
  // vertices must survive, even where the new mesh part parsed well before the failure, and its
  // renderer must not be told of a change.
  for (const auto& c : cases) {
    RenderPack::testing::RecordingRenderer renderer;
    TexturedPCAMesh mesh = read(kText);
    // Attached after the first read, so the successful read cannot be what marks the mesh.
    mesh.addRenderer(&renderer);
    std::istringstream in(c.text);
    const auto f = failureOf([&] { in >> mesh; });
    EXPECT_TRUE(rendering_test::isLoadSave(f, c.message)) << c.what << ": " << f.message;
    EXPECT_EQ(mesh.components().size(), 2u) << c.what;
    EXPECT_EQ(mesh.vertices().size(), 4u) << c.what;
    EXPECT_FALSE(renderer.isObjectModified(mesh)) << c.what;
  }
}

// Puts the triangle's three separate index members into an array, so that the comparison below can
// address them by corner number.
std::array<std::int32_t, 3> corners(const ov_ks_fsv2::kelp::TriMesh::Triangle& t)
{
  return {t.a, t.b, t.c};
}

TEST(CommittedShapeModels, ReadWithBothReadersAlike)
{
  for (const char* name : {"faceshapemodel.txt", "headshapemodel.txt"}) {
    const std::string path = std::string(PK_MESH_DATA_DIR) + "/" + name;
    std::ifstream file(path);
    ASSERT_TRUE(file) << path;
    TexturedPCAMesh mesh;
    file >> mesh;
    // The first reader has consumed its stream, so the second one opens the file anew.
    std::ifstream again(path);
    ov_ks_fsv2::kelp::PCAMesh other;
    again >> other;

    EXPECT_GT(mesh.triangles().size(), 0u) << name;
    EXPECT_EQ(mesh.triangles().size(), other.triangles().size()) << name;
    EXPECT_EQ(mesh.vertices().size(), other.vertices().size()) << name;
    EXPECT_EQ(mesh.normals().size(), mesh.vertices().size()) << name;
    EXPECT_EQ(mesh.components().size(), other.modes().size()) << name;
    for (const auto& component : mesh.components())
      EXPECT_EQ(component.size(), mesh.vertices().size()) << name;
    // Triangles must agree in order and in starting corner, not just as sets. The assertion ends
    // the test at the first difference, which avoids a report for every later index.
    for (std::size_t t = 0; t < mesh.triangles().size(); ++t)
      for (unsigned corner = 0; corner < 3; ++corner)
        ASSERT_EQ(mesh.triangles()[t][corner], static_cast<std::uint32_t>(corners(other.triangles()[t])[corner]))
            << name;
  }
}

} // namespace textured_pca_mesh_test
