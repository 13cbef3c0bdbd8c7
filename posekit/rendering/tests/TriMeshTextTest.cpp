// The triangle mesh's text form: the written bytes, round trips, the older form, and
// every failure leaving the mesh as it was.

#include "posekit/foundation/String.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"
#include "posekit/rendering/tests/support/RecordingRenderer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <locale>
#include <sstream>

namespace tri_mesh_text_test {

using namespace RenderPack;
using RenderPack::testing::RecordingRenderer;
using rendering_test::failureOf;
using rendering_test::isLoadSave;
using ov::vector::fVector3;

// The fixture most tests share: three vertices, one face and one texture coordinate per vertex. It
// never asks for normals, so a test that compares them calls updateTriangleAndVertexNormals itself
// first.
TriMesh oneTriangle()
{
  TriMesh mesh;
  mesh.setVertices(std::vector<fVector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  mesh.setTriangles({Triangle(0, 1, 2)});
  // One half is exact in binary and needs a decimal mark, so the written text shows which locale
  // formatted it: 0.5 or 0,5.
  mesh.setTexcoords(std::vector<fVector3>{{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}});
  return mesh;
}

/// A decimal comma, as some process locales have.
struct CommaDecimals : std::numpunct<char>
{
  char do_decimal_point() const override { return ','; }
  // Groups of three digits: an integer such as 1234 put through this locale reads 1.234, which a
  // reader would take for a fraction.
  std::string do_grouping() const override { return "\3"; }
  char do_thousands_sep() const override { return '.'; }
};

// Writes the mesh through a stream whose locale uses decimal commas, so output that followed the
// caller's locale would fail the byte comparison.
std::string written(const TriMesh& mesh)
{
  std::ostringstream out;
  // The locale owns the facet and deletes it with its last reference, so the plain new needs no
  // matching delete.
  out.imbue(std::locale(std::locale::classic(), new CommaDecimals));
  out << mesh;
  EXPECT_EQ(std::use_facet<std::numpunct<char>>(out.getloc()).decimal_point(), ',')
      << "the caller's locale is put back";
  return out.str();
}

// Reads into an empty mesh and catches nothing, so it suits only texts that must parse; a refused
// text ends the test with the exception.
TriMesh readFrom(const std::string& text)
{
  std::istringstream in(text);
  TriMesh mesh;
  in >> mesh;
  return mesh;
}

TEST(TriMeshText, TheWrittenBytesOfOneTriangle)
{
  // The first count is of vertex ids, not of triangles: one triangle gives 3. The vertex and
  // texture-coordinate counts are of whole vectors, so 3 stands before nine numbers. Each number
  // is followed by a space, including the last before a line break.
  EXPECT_EQ(written(oneTriangle()),
            "TexturedMeshV002\n3\n0 1 2 \n3\n0 0 0 1 0 0 0 1 0 \n3\n0 0 0 1 0 0 0.5 1 0 \n");
}

TEST(TriMeshText, SaveThenLoadGivesTheSameMeshExactly)
{
  const ov::test::TestDirectory dir("rendering_");
  TriMesh mesh;
  // Values such as 1/3 and 1/7 have no short decimal form, and the comparison after loading is
  // exact. A writer that used the stream's default six digits would turn -123456.789f into -123457
  // and fail here.
  const std::vector<fVector3> vertices = {{0.1f, -1.0f / 3.0f, 1e-7f},
                                          {-123456.789f, 2.5f, 3.0e10f},
                                          {0.7f, 0.3f, -0.9f},
                                          {1.0f / 7.0f, 5.0f, 6.0f}};
  mesh.setVertices(vertices);
  mesh.setTriangles({Triangle(0, 1, 2), Triangle(0, 2, 3)});
  // The last entry has a non-zero third component, so dropping that component on the way out or in
  // would be noticed.
  mesh.setTexcoords(std::vector<fVector3>{{0.1f, 0.2f, 0.0f}, {0.3f, 0.4f, 0.0f},
                                          {1.0f / 3.0f, 0.6f, 0.0f}, {0.7f, 0.8f, 0.9f}});
  // Colours and a texture are set only to show that the text does not carry them: the loaded mesh
  // starts without either and must still have none.
  mesh.setColours(std::vector<ov::vector::fVector4>(4, ov::vector::fVector4(1, 0, 0, 1)));
  mesh.setTexture(0, std::make_shared<TextureObject>(ov::image::GRAY_8U, ov::vector::iVector2(2, 2)));
  const std::string file = dir.path("mesh.txt");
  mesh.save(ov::string::String(file));

  TriMesh loaded;
  loaded.load(ov::string::String(file));
  EXPECT_EQ(loaded.triangles(), mesh.triangles());
  EXPECT_EQ(loaded.indices(), mesh.indices());
  EXPECT_EQ(loaded.vertices(), vertices);
  EXPECT_EQ(loaded.texcoords(), mesh.texcoords());
  // Normals of the saved mesh are computed only now, while the loaded mesh is compared as load
  // left it. The match therefore shows that loading computes both kinds of normals itself.
  mesh.updateTriangleAndVertexNormals();
  EXPECT_EQ(loaded.normals(), mesh.normals());
  EXPECT_EQ(loaded.triangleNormals(), mesh.triangleNormals());
  EXPECT_TRUE(loaded.colours().empty());
  EXPECT_TRUE(loaded.textures().empty());
}

TEST(TriMeshText, CarriageReturnsAndAnyWhiteSpaceReadAlike)
{
  const TriMesh mesh = readFrom(
      "TexturedMeshV002\r\n3\r\n0 1 2 \r\n3\r\n0 0 0\t1 0 0\n\n0 1 0 \r\n3\r\n0 0 0 1 0 0 0.5 1 0 \r\n");
  EXPECT_EQ(mesh.triangles(), oneTriangle().triangles());
  EXPECT_EQ(mesh.vertices(), oneTriangle().vertices());
  EXPECT_EQ(mesh.texcoords(), oneTriangle().texcoords());
  // The text holds no normals; reading has derived one for each of the three vertices.
  EXPECT_EQ(mesh.normals().size(), 3u);
}

TEST(TriMeshText, TheOlderFormConsumesItsTrailingLists)
{
  TriMesh mesh;
  mesh.setTexcoords(std::vector<fVector3>{});
  // In this form the first count is of triangles: 3 stands before nine ids. After the four
  // vertices come two more lists, two pairs and one triple, whose values are not kept. They must
  // still be read to their end, or the next extraction would give one of their numbers instead of
  // END.
  std::istringstream in("TexturedMeshV001\n3\n0 1 2\n0 2 3\n0 3 1\n4\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n"
                        "2\n0.5 0.5\n0.25 0.75\n1\n0 1 0\nEND");
  in >> mesh;
  EXPECT_EQ(mesh.triangles(),
            (std::vector<Triangle>{Triangle(0, 1, 2), Triangle(0, 2, 3), Triangle(0, 3, 1)}));
  EXPECT_EQ(mesh.vertices().size(), 4u);
  EXPECT_EQ(mesh.vertices()[3], fVector3(0, 0, 1));
  EXPECT_EQ(mesh.normals().size(), 4u);
  EXPECT_TRUE(mesh.texcoords().empty()) << "the older form leaves texture coordinates alone";
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "END");
}

// Each case reads a bad text into a mesh that already has contents, then checks the kind of
// failure, its exact message, and that neither the geometry nor the renderer's modified mark has
// changed.
TEST(TriMeshText, RefusedTextsLeaveTheMeshAndItsMarksAlone)
{
  struct Case
  {
    const char* what;
    const char* text;
    rendering_test::Family family;
    const char* message;
  };
  // Texts that cannot be parsed fail as LoadSave. Those that parse but break a rule of the mesh
  // fail with that rule's own family: two texture coordinates for three vertices, id 7 or -1 where
  // only 0 to 2 exist, or corners at x = 0, 1 and 2 on one line, whose normal has length zero.
  const Case cases[] = {
      {"no first line", "", rendering_test::Family::LoadSave, "Couldn't parse input file"},
      {"negative count", "TexturedMeshV002\n-3\n0 1 2\n", rendering_test::Family::LoadSave,
       "Couldn't parse input file"},
      {"count not a number", "TexturedMeshV002\nthree\n", rendering_test::Family::LoadSave,
       "Couldn't parse input file"},
      {"count beyond the text", "TexturedMeshV002\n2000000000\n0 1 2\n",
       rendering_test::Family::LoadSave, "End of file while reading container elements"},
      {"ends inside a list", "TexturedMeshV002\n3\n0 1 2\n3\n0 0 0 1 0 0 0 1",
       rendering_test::Family::LoadSave, "End of file while reading container elements"},
      {"bad value", "TexturedMeshV002\n3\n0 x 2 \n", rendering_test::Family::LoadSave,
       "Error reading value from file while reading container elements"},
      {"older form ends inside a list", "TexturedMeshV001\n1\n0 1 2\n3\n0 0 0 1 0 0 0 1 0\n2\n0.5",
       rendering_test::Family::LoadSave, "End of file while reading container elements"},
      {"missing texture-coordinate list", "TexturedMeshV002\n3\n0 1 2 \n3\n0 0 0 1 0 0 0 1 0 \n",
       rendering_test::Family::LoadSave, "Couldn't parse input file"},
      {"texture coordinates for other vertices",
       "TexturedMeshV002\n3\n0 1 2 \n3\n0 0 0 1 0 0 0 1 0 \n2\n0 0 0 1 1 1 \n",
       rendering_test::Family::Internal,
       "An internal error has occured: Precondition failed: texcoords.size() == _vertices.size()"},
      {"no triangles", "TexturedMeshV002\n0\n\n3\n0 0 0 1 0 0 0 1 0 \n3\n0 0 0 1 0 0 0 1 0 \n",
       rendering_test::Family::Fatal, "Precondition failure: _triangles.size() > 0"},
      {"vertex id beyond the vertices",
       "TexturedMeshV002\n3\n0 1 7 \n3\n0 0 0 1 0 0 0 1 0 \n3\n0 0 0 1 0 0 0 1 0 \n",
       rendering_test::Family::OutOfRange, "invalid vector<T> subscript"},
      {"negative vertex id", "TexturedMeshV002\n3\n0 1 -1 \n3\n0 0 0 1 0 0 0 1 0 \n3\n0 0 0 1 0 0 0 1 0 \n",
       rendering_test::Family::OutOfRange, "invalid vector<T> subscript"},
      {"degenerate triangle", "TexturedMeshV001\n1\n0 1 2\n3\n0 0 0 1 0 0 2 0 0\n0\n0\n",
       rendering_test::Family::Internal,
       "An internal error has occured: Precondition failed: this_length != 0"},
  };
  for (const Case& c : cases) {
    RecordingRenderer renderer;
    TriMesh mesh = oneTriangle();
    // Normals are computed before the copy is taken, so the later comparison has real values to
    // protect rather than two empty lists.
    mesh.updateTriangleAndVertexNormals();
    const TriMesh before = mesh;
    // Registered only after the set-up, so the setters above cannot be what marks the mesh as
    // modified for this renderer.
    mesh.addRenderer(&renderer);
    std::istringstream in(c.text);
    const auto f = failureOf([&] { in >> mesh; });
    EXPECT_EQ(f.family, c.family) << c.what << ": " << f.message;
    EXPECT_EQ(f.message, c.message) << c.what;
    if (c.family == rendering_test::Family::LoadSave) {
      EXPECT_EQ(f.title, "LoadSaveError") << c.what;
    }
    // Several cases fail only after all lists have been read, so a reader that stored each list as
    // it went would be caught by these comparisons.
    EXPECT_EQ(mesh.triangles(), before.triangles()) << c.what;
    EXPECT_EQ(mesh.vertices(), before.vertices()) << c.what;
    EXPECT_EQ(mesh.texcoords(), before.texcoords()) << c.what;
    EXPECT_EQ(mesh.normals(), before.normals()) << c.what;
    EXPECT_FALSE(renderer.isObjectModified(mesh)) << c.what;
  }
}

TEST(TriMeshText, FilesThatCannotBeOpenedLeaveTheMeshAlone)
{
  const ov::test::TestDirectory dir("rendering_");
  TriMesh mesh = oneTriangle();
  EXPECT_TRUE(isLoadSave(failureOf([&] { mesh.load(ov::string::String(dir.path("missing.txt"))); }),
                         "Couldn't open input file"));
  // The parent folders do not exist, and save is expected to fail rather than create them.
  EXPECT_TRUE(isLoadSave(failureOf([&] { mesh.save(ov::string::String(dir.path("no/such/folder.txt"))); }),
                         "Couldn't open output file"));
  EXPECT_EQ(mesh.vertices(), oneTriangle().vertices());
  EXPECT_EQ(mesh.triangles(), oneTriangle().triangles());
}

TEST(TriMeshText, AFailedWriteIsReported)
{
  // On Linux this device opens normally but refuses written data with a "no space" error. So few
  // bytes may sit in the stream's buffer until it is flushed, so save has to check the stream
  // after that, not just after opening. Systems without the device skip the test.
  if (!std::ifstream("/dev/full"))
    GTEST_SKIP() << "no /dev/full here";
  EXPECT_TRUE(isLoadSave(failureOf([] { oneTriangle().save(ov::string::String("/dev/full")); }),
                         "Couldn't write output file"));
}

} // namespace tri_mesh_text_test
