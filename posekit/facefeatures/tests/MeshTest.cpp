/*
 * Checks triangle meshes and PCA meshes read from text: normals, refused input, deformation by
 * weighted modes, rigid motion and the reference point model. The PCA text wraps the small
 * triangle mesh as its mean, so expected numbers can be followed by hand. Reading yields a mesh
 * with its normals ready, while a mesh filled through the setters gets them from a separate update
 * call. Failures are caught as InternalException and told apart by their message.
 */
#include "posekit/facefeatures/PCAMesh.h"
#include "posekit/facefeatures/TriMesh.h"

#include "ExpectNear.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/foundation/InternalException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <string>

namespace face_mesh_test {

using namespace ov_ks_fsv2::kelp;
using ov::vector::dVector3;
using posekit::test::expectNear;
using ov::facedetection::test::messageOf;
using ov::facedetection::test::preconditionFailed;

const std::string kCannotParse = "File load failed: Cannot parse input file";

/// One triangle (0, 1, 2) in the xy plane plus a vertex 3 that no triangle uses, with two
/// texture coordinates and a texture triangle.
std::string triangleText(const std::string& header = "TexturedMeshV001",
                         const std::string& winding = "0 1 2")
{
  // After the header line come the triangle count and indices, 4 vertices, 3 texture coordinate
  // pairs and 1 texture triangle.
  return header + "\n1\n" + winding + "\n4\n0 0 0 1 0 0 0 1 0 5 5 5\n3\n0 0 1 0 0 1\n1\n0 1 2\n";
}

/// The triangle mesh above as the mean of a PCA mesh with two modes.
std::string pcaText()
{
  // The embedded mesh keeps its own header line. "2 4" gives the number of modes and of vertices
  // per mode, followed by 3 numbers per vertex. Mode 0 moves the vertices differently and so
  // changes the shape; mode 1 shifts them together by 2 along z.
  return "TexturedPCAMeshV001\n" + triangleText() +
         "\n2 4\n"
         "1 0 0  0 1 0  0 0 1  1 1 1\n"
         "0 0 2  0 0 2  0 0 2  0 0 2\n";
}

TriMesh readTriMesh(const std::string& text)
{
  std::istringstream in(text);
  TriMesh mesh;
  in >> mesh;
  return mesh;
}

PCAMesh readPCAMesh(const std::string& text)
{
  std::istringstream in(text);
  PCAMesh mesh;
  in >> mesh;
  return mesh;
}

TEST(TriMesh, singleTriangleNormalsCentreAndWinding)
{
  const TriMesh mesh = readTriMesh(triangleText());
  ASSERT_EQ(mesh.triangleNormals().size(), 1u);
  // The edges from vertex 0 give (1, 0, 0) x (0, 1, 0) = (0, 0, 1). Swapping the last two corners,
  // as flipped does below, reverses the sign.
  expectNear(mesh.triangleNormals()[0], {0, 0, 1});
  expectNear(mesh.triangleCentres()[0], {1.0 / 3, 1.0 / 3, 0});
  for (int i = 0; i < 3; ++i)
    expectNear(mesh.vertexNormals()[static_cast<unsigned>(i)], {0, 0, 1});
  // The unused vertex keeps the zero normal.
  EXPECT_EQ(mesh.vertexNormals()[3], dVector3(0, 0, 0));
  EXPECT_EQ(mesh.indices(), (std::vector<std::uint32_t>{0, 1, 2}));

  const TriMesh flipped = readTriMesh(triangleText("TexturedMeshV001", "0 2 1"));
  expectNear(flipped.triangleNormals()[0], {0, 0, -1});
  for (int i = 0; i < 3; ++i)
    expectNear(flipped.vertexNormals()[static_cast<unsigned>(i)], {0, 0, -1});
}

TEST(TriMesh, sharedVertexNormalIsTheAngleWeightedMean)
{
  // Triangle 0 in the xy plane (normal +z), triangle 1 in the xz plane (normal +y) sharing
  // the edge 0-1 along x. At vertex 0 the corner angles are 90° and 45°.
  TriMesh mesh;
  // Triangle 1 has the edges (1, 0, 1) and (1, 0, 0) from vertex 0, with cross product (0, 1, 0).
  // Both triangles have area 0.5, so weighting by area would give equal shares and fail the last
  // check.
  mesh.setVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 1}});
  mesh.setTriangles({{0, 1, 2}, {0, 3, 1}});
  // Normals depend on both vertices and triangles, so this has to follow the two setters.
  mesh.updateTriangleAndVertexNormals();
  expectNear(mesh.triangleNormals()[1], {0, 1, 0});
  const double a = std::numbers::pi / 2, b = std::numbers::pi / 4;
  // The unit normals times their angles add up to (0, pi/4, pi/2); divided by the length 1.756
  // this is about (0, 0.447, 0.894).
  const double n = std::hypot(a, b);
  expectNear(mesh.vertexNormals()[0], {0, b / n, a / n});
}

TEST(TriMesh, headerLineEndsAndTextureDataLeaveNoTrace)
{
  const TriMesh reference = readTriMesh(triangleText());
  std::string crlf = triangleText("anything at all");
  // Inserting at p moves the newline to p + 1, so the search resumes at p + 2; from p + 1 it would
  // find the same newline again and not end.
  for (std::size_t p = crlf.find('\n'); p != std::string::npos; p = crlf.find('\n', p + 2))
    crlf.insert(p, "\r");
  // The header may be empty or any text. The last entry puts the numbers on one line, so line
  // breaks after the header are plain white space, and its closing "0 0" are the two texture
  // counts.
  for (const std::string& text : {triangleText(""), crlf,
                                  // no texture data at all
                                  std::string("h\n1 0 1 2 4 0 0 0 1 0 0 0 1 0 5 5 5 0 0")}) {
    const TriMesh mesh = readTriMesh(text);
    EXPECT_EQ(mesh.triangles(), reference.triangles()) << text;
    EXPECT_EQ(mesh.vertices(), reference.vertices()) << text;
    EXPECT_EQ(mesh.vertexNormals(), reference.vertexNormals()) << text;
  }
}

TEST(TriMesh, badTextsAreRefusedBeforeAnythingIsSizedByThem)
{
  const struct
  {
    const char* what;
    std::string text;
  } cases[] = {
      {"no triangle count", "h\nx"},
      {"negative triangle count", "h\n-1\n"},
      {"huge triangle count", "h\n2000000000\n0 1 2"},
      {"cut inside the vertices", "h\n1\n0 1 2\n3\n0 0 0 1 0"},
      {"triangle index not below V", "h\n1\n0 1 3\n3\n0 0 0 1 0 0 0 1 0\n0\n0\n"},
      {"negative triangle index", "h\n1\n0 -1 2\n3\n0 0 0 1 0 0 0 1 0\n0\n0\n"},
      {"texture index not below C", "h\n1\n0 1 2\n3\n0 0 0 1 0 0 0 1 0\n2\n0 0 1 1\n1\n0 1 2\n"},
      {"huge vertex count", "h\n1\n0 1 2\n1999999999\n0 0 0"},
  };
  // The huge counts must give the same parse error as the other cases, not an allocation failure:
  // 2000000000 triangles would mean 6000000000 indices.
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    TriMesh mesh;
    EXPECT_EQ(messageOf<ov::exception::InternalException>([&] { in >> mesh; }), kCannotParse) << c.what;
  }
  // A count of 0 triangles parses, and the text is otherwise complete; a precondition refuses the
  // empty mesh afterwards, hence the different message.
  std::istringstream none("h\n0\n3\n0 0 0 1 0 0 0 1 0\n0\n0\n");
  TriMesh mesh;
  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] { none >> mesh; }), preconditionFailed("!_triangles.empty()"));
}

TEST(PCAMesh, computeMeshAddsWeightedModesAndRecomputesNormals)
{
  const PCAMesh mesh = readPCAMesh(pcaText());
  ASSERT_EQ(mesh.modes().size(), 2u);

  TriMesh out;
  // Without weights the result is the mean mesh, normals included.
  mesh.computeMesh({}, out);
  EXPECT_EQ(out.vertices(), mesh.vertices());
  EXPECT_EQ(out.vertexNormals(), mesh.vertexNormals());

  // out still holds the normals of the mean, so stale ones would show. Vertices 0 to 2 become
  // (0.5, 0, 0), (1, 0.5, 0) and (0, 1, 0.5), which gives a normal with y of about -0.30, where
  // the mean has 0.
  mesh.computeMesh({0.5}, out);
  for (unsigned i = 0; i < 4; ++i)
    expectNear(out.vertices()[i], mesh.vertices()[i] + 0.5 * mesh.modes()[0][i]);
  // Vertex 2 now sits at z = 0.5: the triangle tilts.
  EXPECT_GT(std::abs(out.triangleNormals()[0].y()), 0.1);

  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] {
              mesh.computeMesh({1, 2, 3}, out);
            }),
            preconditionFailed("weights.size() <= _modes.size()"));
}

TEST(PCAMesh, translationMovesOnlyVerticesRotationTurnsEverything)
{
  const PCAMesh original = readPCAMesh(pcaText());
  using Q = ov::projgeom::RotationQuaternion<double>;
  PCAMesh moved = original;
  moved.transform(ov::projgeom::Euclidean3D<double>(Q(), dVector3(1, 2, 3)));
  // Modes are displacements, not positions, so a translation must leave them as they are.
  EXPECT_EQ(moved.modes(), original.modes());
  for (unsigned i = 0; i < 4; ++i) {
    expectNear(moved.vertices()[i], original.vertices()[i] + dVector3(1, 2, 3));
    expectNear(moved.vertexNormals()[i], original.vertexNormals()[i]);
  }

  // A quarter turn about x: y -> z, z -> -y.
  const double h = std::sqrt(0.5);
  PCAMesh turned = original;
  // The quaternion has its scalar part first: cos 45° = sin 45° = sqrt(0.5) about x is a turn of
  // 90°.
  turned.transform(ov::projgeom::Euclidean3D<double>(Q(h, h, 0, 0), dVector3(0, 0, 0)));
  expectNear(turned.vertices()[2], {0, 0, 1});
  expectNear(turned.triangleNormals()[0], {0, -1, 0});
  expectNear(turned.vertexNormals()[0], {0, -1, 0});
  // Mode 1 displaces by (0, 0, 2), which the turn takes to (0, -2, 0). Unturned modes would deform
  // the mesh along the old axes.
  expectNear(turned.modes()[1][0], {0, -2, 0});
}

TEST(PCAMesh, referencePointModelFollowsTheWeightedVerticesOfComputeMesh)
{
  const PCAMesh mesh = readPCAMesh(pcaText());
  // Point 0 is vertex 0 itself; point 1 blends vertices 1 and 2 as 0.25 and 0.75.
  const std::vector<PCAMesh::WeightedVertices> points{{{0, 1.0}}, {{1, 0.25}, {2, 0.75}}};
  const LinearShapeModel3D model = mesh.referencePointPCAModel(2, points);
  expectNear(model.mean()[0], mesh.vertices()[0]);
  expectNear(model.bases()[1][0], mesh.modes()[1][0]);
  // Unit variances keep the weights of the shape model on the same scale as those of computeMesh.
  EXPECT_EQ(model.variances(), (std::vector<double>{1, 1}));

  std::mt19937 random(7);
  std::uniform_real_distribution<double> weight(-2, 2);
  // Blending is linear, so blending the mean and modes once, then applying the weights, must match
  // deforming the mesh first and blending its vertices afterwards.
  for (int trial = 0; trial < 20; ++trial) {
    const std::vector<double> w{weight(random), weight(random)};
    TriMesh out;
    mesh.computeMesh(w, out);
    std::vector<dVector3> shape;
    model.computeShape(w, shape);
    expectNear(shape[0], out.vertices()[0]);
    expectNear(shape[1], 0.25 * out.vertices()[1] + 0.75 * out.vertices()[2]);
  }

  EXPECT_EQ(
      messageOf<ov::exception::InternalException>([&] { (void)mesh.referencePointPCAModel(3, points); }),
      preconditionFailed("numBases >= 0 && static_cast<std::size_t>(numBases) <= _modes.size()"));
  // Vertex 4 is the first index past the 4 vertices.
  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] {
              (void)mesh.referencePointPCAModel(1, {{{4, 1.0}}});
            }),
            preconditionFailed("h < _vertices.size()"));
  // A point without vertices is refused by a check condition, not by a precondition, so the whole
  // message is spelled out.
  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] { (void)mesh.referencePointPCAModel(1, {{}}); }),
            "An internal error has occured: Checkcondition failed: !weighted_vertices.empty()");
}

TEST(PCAMesh, badModesAreRefused)
{
  const std::string mean = "TexturedPCAMeshV001\n" + triangleText();
  // The first entry announces 4 vertices, thus 12 numbers, but supplies 6. The huge mode count
  // must end in the parse error too, and the last entry lacks the counts altogether.
  for (const std::string& modes :
       {std::string("\n1 4\n1 0 0  0 1 0"),        // cut inside
        std::string("\n1 3\n1 0 0  0 1 0  0 0 1"), // N != V
        std::string("\n-1 4\n"), std::string("\n900000000 4\n1 1 1"), std::string("\n")}) {
    std::istringstream in(mean + modes);
    PCAMesh mesh;
    // A failed read does not restore the target: a caller that catches the exception is left with
    // a mesh holding the new mean.
    EXPECT_EQ(messageOf<ov::exception::InternalException>([&] { in >> mesh; }), kCannotParse) << modes;
    // The mean mesh was read before the modes failed.
    EXPECT_EQ(mesh.vertices().size(), 4u) << modes;
  }
}

} // namespace face_mesh_test
