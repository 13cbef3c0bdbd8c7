// Head mesh files: the three forms round trip, name resolution, the load errors and the
// checks of every field, region files, and the queries of a loaded head mesh.

#include "posekit/headmodel/HeadMesh.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/headmodel/SymmetricMesh.h"

#include "MeshTestSupport.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>

namespace head_mesh_file_test {

using FaceMeshPack::dTriangle3Mesh;
using FaceMeshPack::HeadMesh;
using FaceMeshPack::MeshError;
using FaceMeshPack::SymmetricMesh;
using FaceMeshPack::operator>>; // the region reader (its operands live in std and Qt)
using mesh_test::MeshFile;
using mesh_test::messageOf;
using ov::vector::dVector3;
using LoadError = Debug::Error<IO::AbstractSaveable>;

// Outcome of a call that may fail to load. The strings stay empty when nothing was thrown, so
// comparing message with an expected text also catches a call that wrongly succeeded.
struct Failure
{
  bool thrown = false;
  std::string message;
  std::string details;
  // Function named by the front entry of the error's trace, or empty when the error carries no
  // trace.
  std::string function;
};

// Runs the call and turns a LoadError into a Failure. Another exception type is not caught here
// and ends the calling test as a failure, so an error of the wrong class cannot pass for a load
// error.
template <class F> Failure loadFailure(F&& call)
{
  try {
    call();
  } catch (const LoadError& e) {
    EXPECT_EQ(e.title(), "LoadSaveError");
    // front() on an empty trace would be undefined, hence the test before it.
    return {true, e.message(), e.details(), e.trace().empty() ? std::string() : e.trace().front().function()};
  }
  return {};
}

// The ASSERT returns from this helper alone, not from the test that called it. The file is closed
// when the QFile goes out of scope, so its bytes are on disk before the caller loads it.
void writeFile(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// The length is passed along because binary mesh files contain zero bytes; built from a plain C
// string, the array would end at the first of them.
QByteArray bytesOf(const std::string& s) { return QByteArray(s.data(), static_cast<int>(s.size())); }

// Returns a value, so it can only use EXPECT: gtest's ASSERT macros need a void function. A file
// that does not open is reported, and the comparison in the caller then fails too.
QByteArray readBytes(const QString& path)
{
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

QString shippedMesh() { return QStringLiteral(PK_HEADMESH_DATA_DIR "/default_mesh.msh"); }

// Fills the caller's mesh through a reference because ASSERT_TRUE needs a void return type.
void loadShipped(SymmetricMesh& mesh)
{
  QFile file(shippedMesh());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QDataStream in(&file);
  mesh.load(in);
}

/// Every field of two meshes, the reals within `tolerance` relative.
void expectSameMesh(SymmetricMesh& a, SymmetricMesh& b, double tolerance)
{
  // The allowed difference scales with the coordinate of the first mesh: at 2.0 and a tolerance of
  // 5e-10 it is 1e-9. A coordinate of 0 must match exactly, and a tolerance of 0 demands equality
  // everywhere.
  const auto near = [&](const dVector3& p, const dVector3& q) {
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_LE(std::fabs(p[k] - q[k]), tolerance * std::fabs(p[k]));
  };
  // Sizes are asserted before each loop, since the loops index both meshes with the count of the
  // first.
  ASSERT_EQ(a.numberOfVertices(), b.numberOfVertices());
  for (std::size_t i = 0; i < a.numberOfVertices(); ++i)
    near(a.vertex(i), b.vertex(i));
  ASSERT_EQ(a.numberOfTriangles(), b.numberOfTriangles());
  for (std::size_t j = 0; j < a.numberOfTriangles(); ++j)
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_EQ(a.triangle(j).index(k), b.triangle(j).index(k));
  EXPECT_EQ(a.referenceVertices(), b.referenceVertices());
  ASSERT_EQ(a.numberOfControlPoints(), b.numberOfControlPoints());
  for (std::size_t i = 0; i < a.numberOfControlPoints(); ++i)
    near(a.controlPoint(i), b.controlPoint(i));
  ASSERT_EQ(a.neighbours().size(), b.neighbours().size());
  for (std::size_t i = 0; i < a.neighbours().size(); ++i) {
    ASSERT_EQ(a.neighbours()[i].size(), b.neighbours()[i].size());
    for (std::size_t e = 0; e < a.neighbours()[i].size(); ++e) {
      // An entry pairs a control point index with its weight. Indices must be equal; the weight's
      // tolerance needs no fabs because loading refuses negative weights.
      EXPECT_EQ(a.neighbours()[i][e].first, b.neighbours()[i][e].first);
      EXPECT_LE(std::fabs(a.neighbours()[i][e].second - b.neighbours()[i][e].second),
                tolerance * a.neighbours()[i][e].second);
    }
  }
  EXPECT_EQ(a.planeControlPoints(), b.planeControlPoints());
  EXPECT_EQ(a.freeControlPointPairs(), b.freeControlPointPairs());
}

TEST(HeadMeshFile, theThreeFormsRoundTrip)
{
  SymmetricMesh mesh;
  loadShipped(mesh);
  ASSERT_EQ(mesh.numberOfVertices(), 125u);

  // Writes and reads through one stream, so the reader has to accept exactly what the writer
  // produced. The text tolerance is the worst rounding of ten digits: for a value just above 1 the
  // last digit is worth 1e-9, and half of that is 5e-10.
  for (const int format : {dTriangle3Mesh::TextFormat, dTriangle3Mesh::BinaryFormat}) {
    std::stringstream s;
    mesh.write(s, format);
    SymmetricMesh back;
    back.read(s, format);
    // Ten significant digits in text, every bit in binary.
    expectSameMesh(mesh, back, format == dTriangle3Mesh::TextFormat ? 5e-10 : 0);
  }

  QByteArray saved;
  {
    // The inner scope ends the stream and the buffer before the array they write into is compared
    // and read again.
    QBuffer buffer(&saved);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    mesh.save(out);
  }
  // Saving must reproduce the shipped file byte for byte, so a change to the saved layout shows
  // here even if load is changed to match it.
  EXPECT_EQ(saved, readBytes(shippedMesh()));
  QDataStream in(saved);
  SymmetricMesh back;
  back.load(in);
  expectSameMesh(mesh, back, 0);
}

TEST(HeadMeshFile, theTextFormHasItsLayoutInAnyLocaleOfTheStream)
{
  SymmetricMesh mesh;
  mesh_test::readInto(mesh, mesh_test::diamond());
  std::ostringstream out;
  // A precision set by the caller; the check at the end of the test expects to find it again after
  // the write.
  out.precision(3);
  mesh.write(out, dTriangle3Mesh::TextFormat);
  // The order is header, vertices, triangles, reference indices, control points, then one weight
  // list per vertex, the plane control points and the mirrored pairs, each led by its count. The
  // list "1, 0 1" is one entry: control point 0 with weight 1. The sections close with 3 plane
  // points and 1 pair, which covers the 5 control points as 3 + 2 * 1.
  EXPECT_EQ(out.str(), "ASC.V01.\n5\n\n-1 0 0\n1 0 0\n0 1 0\n0 -1 0\n0 0 1\n\n4\n\n0 4 2\n4 1 2\n0 3 4\n4 3 1\n\n"
                       "3\n\n0 1 2 \n\n5\n\n-1 0 0\n1 0 0\n0 1 0\n0 -1 0\n0 0 1\n\n5\n\n1\n\n0 1\n\n1\n\n1 1\n"
                       "\n1\n\n2 1\n\n1\n\n3 1\n\n1\n\n4 1\n\n3\n\n2\n3\n4\n\n1\n0 1\n");
  EXPECT_EQ(out.precision(), 3);
}

TEST(HeadMeshFile, theCommittedResourceFileIsTheTestsRawBinaryDiamond)
{
  // Ties the stored file to the builder. When the diamond or the binary layout changes,
  // data/diamond.bin has to be written anew, or the resource test further down would read
  // something else.
  EXPECT_EQ(readBytes(QStringLiteral(PK_TEST_SOURCE_DIR "/data/diamond.bin")),
            bytesOf(mesh_test::binaryFile(mesh_test::diamond())));
}

// Gives each test an empty folder of its own: gtest constructs a new fixture per test, and
// QTemporaryDir removes the folder when it is destroyed.
class HeadMeshFiles : public testing::Test
{
protected:
  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
  void write(const char* name, const QByteArray& bytes) const { writeFile(path(name), bytes); }

  QTemporaryDir dir;
};

/// The diamond scaled by `s`, so that a test can tell which file was read.
MeshFile scaledDiamond(double s)
{
  MeshFile m = mesh_test::diamond();
  for (dVector3& v : m.vertices)
    v *= s;
  // The control points have to scale with the vertices. Loading compares each vertex with the
  // weighted sum of its control points, and scaling one side alone would end in "Invalid length".
  for (dVector3& c : m.controls)
    c *= s;
  return m;
}

TEST_F(HeadMeshFiles, resolvesNamesAndFindsTheRegionFileBesideThePath)
{
  // The rules behind the table: a path ending in ".bin" is used as it stands, and the suffix is
  // case sensitive. To other paths ".msh" is appended, or ".bin" when there is no such file, even
  // if the path already ends in ".msh". The region file is the given path plus ".rgn", whichever
  // mesh file was chosen.
  const struct
  {
    std::vector<std::pair<const char*, double>> files; // name and scale of the diamond
    const char* path;
    double scale;
    const char* regions; // the region file read
  } cases[] = {
      {{{"head.msh", 1}, {"head.bin", 2}}, "head", 1, "head.rgn"},
      {{{"head.bin", 2}}, "head", 2, "head.rgn"},
      {{{"head.bin", 2}, {"head.bin.msh", 3}}, "head.bin", 2, "head.bin.rgn"},
      {{{"head.BIN", 2}, {"head.BIN.bin", 3}}, "head.BIN", 3, "head.BIN.rgn"},
      {{{"head.msh", 2}, {"head.msh.msh", 3}}, "head.msh", 3, "head.msh.rgn"},
      {{{"head.msh", 2}, {"head.msh.bin", 4}}, "head.msh", 4, "head.msh.rgn"},
  };
  for (const auto& c : cases) {
    // A new folder per case, since files left by an earlier case would change which name is found.
    QTemporaryDir folder;
    for (const auto& [name, scale] : c.files) {
      const QString file = folder.filePath(QString::fromLatin1(name));
      const MeshFile m = scaledDiamond(scale);
      // The suffix decides the form written: the data-stream form for ".msh", the raw binary form
      // for the others.
      writeFile(file, QString::fromLatin1(name).endsWith(QLatin1String(".msh"))
                          ? mesh_test::dataStreamFile(m)
                          : bytesOf(mesh_test::binaryFile(m)));
    }
    // One region of one triangle. Index 3 is the last of the diamond's four triangles, so the
    // index check accepts it.
    writeFile(folder.filePath(QString::fromLatin1(c.regions)), "mrv1\r\n1\r\nfound 1\r\n3\r\n");
    HeadMesh head;
    head.load(folder.filePath(QString::fromLatin1(c.path)));
    // Vertex 1 of the unscaled diamond is (1, 0, 0), so its x is the scale and identifies the file
    // that was read.
    EXPECT_EQ(head.vertex(1), dVector3(c.scale, 0, 0)) << c.path;
    EXPECT_EQ(head.regions.count("found"), 1u) << c.path;
  }
}

TEST_F(HeadMeshFiles, loadErrorsCarryTheResolvedPath)
{
  const std::string text = mesh_test::textFile(mesh_test::diamond());
  // A well-formed text mesh under a ".msh" name: HeadMesh::load refuses it for its form, not for
  // its contents.
  write("text.msh", bytesOf(text));
  // Seven characters, one short of the eight-character header. The file "other.msh" has the full
  // length but a wrong first letter.
  write("seven.msh", "QBINV01");
  write("empty.msh", "");
  write("other.msh", "XBINV01.12345678");
  // When neither candidate exists, the error names the ".bin" one: "none" is reported as
  // "none.bin".
  const struct
  {
    const char* path;
    const char* message;
    const char* resolved;
  } cases[] = {
      {"none", "Mesh file does not exist: ", "none.bin"},
      {"none.bin", "Mesh file does not exist: ", "none.bin"},
      {"text", "Invalid Mesh file: ", "text.msh"},
      {"seven", "Invalid Mesh file: ", "seven.msh"},
      {"empty", "Invalid Mesh file: ", "empty.msh"},
      {"other", "Invalid Mesh file: ", "other.msh"},
  };
  for (const auto& c : cases) {
    HeadMesh head;
    const Failure f = loadFailure([&] { head.load(path(c.path)); });
    EXPECT_TRUE(f.thrown) << c.path;
    EXPECT_EQ(f.message, c.message) << c.path;
    EXPECT_EQ(f.details, path(c.resolved).toStdString()) << c.path;
    EXPECT_EQ(f.function, "FaceMeshPack::HeadMesh::load") << c.path;
    // A first load that fails must leave the mesh pointer null.
    EXPECT_FALSE(head.mesh) << c.path;
  }
  // The text form is read by a caller's own stream.
  SymmetricMesh mesh;
  std::istringstream in(text);
  mesh.read(in, dTriangle3Mesh::TextFormat);
  EXPECT_EQ(mesh.numberOfTriangles(), 4u);
}

/// A change to the diamond's fields and the message it gives.
struct Damage
{
  // Label for failure output. The test also compares it with "k more than the file holds" to
  // decide whether to cut the file, so that text must stay the same in both places.
  const char* what;
  // Edits the fields before they are written. Setting a count such as vertexCount leaves the list
  // alone, so the file can promise 200 vertices and hold five.
  std::function<void(MeshFile&)> change;
  const char* message;
};

// Shared by several checks: it also reports a vertex coordinate that is not finite, as the control
// point text below does for control points, plane counts and plane indices.
const char* const kVertexCount = "Invalid vertex count read from file";
const char* const kControlCount = "Invalid control point count read from file";

std::vector<Damage> damages()
{
  // Each entry keeps the other values valid so that the intended check is the one to fail. Six
  // weights of 1/6 still sum to 1, as do 1.5 and -0.5. The diamond has five vertices and five
  // control points, so 5 is the first index out of range. With two pairs the count becomes 3 + 2 *
  // 2 = 7 instead of 5.
  return {
      {"V = 0", [](MeshFile& m) { m.vertexCount = 0; }, kVertexCount},
      {"V = 100001", [](MeshFile& m) { m.vertexCount = 100001; }, kVertexCount},
      {"V more than the file holds", [](MeshFile& m) { m.vertexCount = 200; }, kVertexCount},
      {"T = 0", [](MeshFile& m) { m.triangleCount = 0; }, "Invalid index count read from file"},
      {"T = 100001", [](MeshFile& m) { m.triangleCount = 100001; }, "Invalid index count read from file"},
      {"a triangle index of V", [](MeshFile& m) { m.triangles[2][1] = 5; }, "Invalid index read from file"},
      {"R = 0", [](MeshFile& m) { m.referenceCount = 0; }, "Invalid ref vertex count read from file"},
      {"R = 100001", [](MeshFile& m) { m.referenceCount = 100001; }, "Invalid ref vertex count read from file"},
      {"a reference index of V", [](MeshFile& m) { m.references[1] = 5; }, "Invalid ref vertex read from file"},
      {"a reference index twice", [](MeshFile& m) { m.references[2] = 0; },
       "Ref indices don't match ref vertices in file"},
      {"a triangle using a vertex twice", [](MeshFile& m) { m.triangles[0] = {0, 0, 2}; },
       "dTriangle3Mesh::computeNeighbourMaps() - malformed mesh"},
      {"C = 100001", [](MeshFile& m) { m.controlCount = 100001; }, kControlCount},
      {"C more than the file holds", [](MeshFile& m) { m.controlCount = 40; }, kControlCount},
      {"a mesh vertex count of V + 1", [](MeshFile& m) { m.meshVertexCount = 6; },
       "Invalid mesh vertex count read from file"},
      {"C = 0", [](MeshFile& m) { m.controls.clear(); }, "Invalid neighbour count read from file"},
      {"k = 0", [](MeshFile& m) { m.weights[1].clear(); }, "Invalid neighbour count read from file"},
      {"k above C", [](MeshFile& m) { m.weights[1].assign(6, {1, 1.0 / 6}); }, "Invalid neighbour count read from file"},
      {"k more than the file holds",
       [](MeshFile& m) {
         // Five weights of 0.2 pass the limit on k and sum to 1. Without the symmetry part this
         // list ends the file, so the test can cut off its entries and leave the count standing.
         m.weights[4].assign(5, {4, 0.2});
         m.symmetry = false;
       },
       "Invalid neighbour count read from file"},
      {"a neighbour index of C", [](MeshFile& m) { m.weights[2] = {{5, 1.0}}; }, "Invalid neighbour value read from file"},
      {"a negative weight", [](MeshFile& m) { m.weights[2] = {{2, 1.5}, {3, -0.5}}; },
       "Invalid neighbour value read from file"},
      {"weights summing to 1.0002", [](MeshFile& m) { m.weights[4] = {{4, 1.0002}}; }, "Invalid neighbour sumw"},
      {"a vertex off its interpolated point", [](MeshFile& m) { m.vertices[4] = {0, 0, 1.0011}; }, "Invalid length"},
      {"P above C", [](MeshFile& m) { m.planeCount = 6; }, kControlCount},
      {"a plane index of C", [](MeshFile& m) { m.plane[1] = 5; }, kControlCount},
      {"P + 2 Q not C", [](MeshFile& m) { m.pairCount = 2; }, "Invalid free control point count read from file"},
      {"Q above C", [](MeshFile& m) { m.pairCount = 6; }, "Invalid free control point count read from file"},
      {"a pair index of C", [](MeshFile& m) { m.pairs[0].second = 5; }, "Invalid free control point index read from file"},
      {"a pair of one point", [](MeshFile& m) { m.pairs[0].second = 0; },
       "Invalid free control point index read from file"},
      {"a point on the plane and in a pair", [](MeshFile& m) { m.pairs[0].second = 2; },
       "Invalid index count doesn't match control points"},
      {"a vertex coordinate that is not a number",
       [](MeshFile& m) { m.vertices[1].y() = std::numeric_limits<double>::quiet_NaN(); }, kVertexCount},
      {"an infinite control point", [](MeshFile& m) { m.controls[3].z() = -HUGE_VAL; }, kControlCount},
      {"plane control points on a line",
       [](MeshFile& m) {
         // Plane points 2 and 3 lie at y = 1 and y = -1; moving point 4 to y = 0.5 puts all three
         // on the y axis, where they fix no plane. Vertex 4 follows its control point because the
         // interpolation check would otherwise fail first.
         m.controls[4] = {0, 0.5, 0};
         m.vertices[4] = {0, 0.5, 0};
       },
       "SymmetricMesh::computeSymmetryPlane() - Plane3::computeFromPoints() - point set is degenerate"},
  };
}

TEST_F(HeadMeshFiles, everyDamagedFieldGivesItsMessage)
{
  const QByteArray good = mesh_test::dataStreamFile(mesh_test::diamond());
  write("good.msh", good);
  for (const Damage& d : damages()) {
    MeshFile m = mesh_test::diamond();
    d.change(m);
    QByteArray bytes = mesh_test::dataStreamFile(m);
    // An entry takes 12 bytes, a 4-byte index and an 8-byte weight, so five entries make the 60
    // bytes removed.
    if (std::string(d.what) == "k more than the file holds")
      bytes.chop(60); // every entry of the last list
    write("damaged.msh", bytes);
    HeadMesh head;
    // Loads a good mesh first and adds a point and a region, so that there is state which a failed
    // load could damage.
    head.load(path("good"));
    head.points = {dVector3(1, 2, 3)};
    head.regions["kept"] = {1};
    const Failure f = loadFailure([&] { head.load(path("damaged")); });
    EXPECT_EQ(f.message, d.message) << d.what;
    // Errors in the contents carry no path, unlike those for a file that is absent or has the
    // wrong form.
    EXPECT_EQ(f.details, "") << d.what;
    // A failed load leaves the head mesh as it was.
    EXPECT_EQ(head.points.size(), 1u) << d.what;
    // Checks the mesh through a count and a coordinate; vertex 4 is one that several of the
    // damages move.
    EXPECT_EQ(head.mesh->numberOfTriangles(), 4u) << d.what;
    EXPECT_EQ(head.vertex(4), dVector3(0, 0, 1)) << d.what;
    EXPECT_EQ(head.regions.count("kept"), 1u) << d.what;
  }
}

TEST(HeadMeshStreams, planeControlPointsTooLargeToFitAreAMeshError)
{
  // Control points that no vertex uses, so far out that the plane's fit overflows.
  MeshFile m = mesh_test::diamond();
  // Squaring 1e300 gives 1e600, far beyond the largest double of about 1.8e308.
  m.controls.push_back({0, 1e300, 0});
  m.controls.push_back({0, 0, 1e300});
  m.controls.push_back({0, -1e300, -1e300});
  // The three new points must be on the plane list to keep the counts consistent: 6 plane points
  // and 2 * 1 paired ones make the 8 control points.
  m.plane = {2, 3, 4, 5, 6, 7};
  const QByteArray bytes = mesh_test::dataStreamFile(m);
  QDataStream in(bytes);
  SymmetricMesh mesh;
  // rfind with position 0 tests for a prefix, so the text after it is left open.
  EXPECT_EQ(messageOf<MeshError>([&] { mesh.load(in); }).rfind("SymmetricMesh::computeSymmetryPlane() - ", 0), 0u);
}

TEST_F(HeadMeshFiles, limitsAreInclusive)
{
  // V = 100000 passes its check (the read then stops at T = 0).
  MeshFile big = mesh_test::diamond();
  // The limit itself; 100001 is refused among the damages. The triangle count is the next one
  // checked, so its message shows that the vertices were accepted.
  big.vertices.assign(100000, dVector3(1, 2, 3));
  big.triangleCount = 0;
  write("big.msh", mesh_test::dataStreamFile(big));
  HeadMesh head;
  EXPECT_EQ(loadFailure([&] { head.load(path("big")); }).message, "Invalid index count read from file");

  // Weights summing to 1.00009 pass.
  MeshFile sum = mesh_test::diamond();
  // Just inside the limit that 1.0002 exceeds. The interpolated point moves to (0, 0, 1.00009),
  // and that distance of 0.00009 from the vertex is accepted as well.
  sum.weights[4] = {{4, 1.00009}};
  write("sum.msh", mesh_test::dataStreamFile(sum));
  head.load(path("sum"));
  EXPECT_EQ(head.mesh->numberOfVertices(), 5u);
}

TEST(HeadMeshStreams, theStreamFormsFailWithTheHeaderAndSectionTexts)
{
  // Here each part of the file has one message for its failures: the base mesh up to the reference
  // indices, then control points and weights, then plane and pairs. The same damage gives a more
  // specific text when loaded from a data stream. A count of 0xffffffff reads as -1 in 32 bits.
  const struct
  {
    const char* what;
    std::function<void(MeshFile&)> change;
    const char* message;
  } cases[] = {
      {"V = -1", [](MeshFile& m) { m.vertexCount = 0xffffffff; }, "dTriangle3Mesh::operator>>() - malformed file"},
      {"V = 100000 without the vertices", [](MeshFile& m) { m.vertexCount = 100000; },
       "dTriangle3Mesh::operator>>() - malformed file"},
      {"a reference index twice", [](MeshFile& m) { m.references[2] = 0; },
       "dTriangle3Mesh::operator>>() - malformed file"},
      {"C = -1", [](MeshFile& m) { m.controlCount = 0xffffffff; },
       "InterpolatedTriangularMesh::operator>>() - malformed file"},
      {"weights summing to 1.0002", [](MeshFile& m) { m.weights[4] = {{4, 1.0002}}; },
       "InterpolatedTriangularMesh::operator>>() - malformed file"},
      {"a plane index of C", [](MeshFile& m) { m.plane[1] = 5; }, "SymmetricMesh::operator>>() - malformed file"},
      {"the pairs cut off", [](MeshFile& m) { m.pairCount = 1, m.pairs.clear(); },
       "SymmetricMesh::operator>>() - malformed file"},
  };
  // Both forms must fail with the same text, so each damage is written and read in each of them.
  for (const int format : {dTriangle3Mesh::TextFormat, dTriangle3Mesh::BinaryFormat}) {
    for (const auto& c : cases) {
      MeshFile m = mesh_test::diamond();
      c.change(m);
      std::istringstream in(format == dTriangle3Mesh::BinaryFormat ? mesh_test::binaryFile(m)
                                                                   : mesh_test::textFile(m));
      SymmetricMesh mesh;
      EXPECT_EQ(messageOf<MeshError>([&] { mesh.read(in, format); }), c.message) << c.what << " " << format;
    }
    for (const auto& [header, message] : std::vector<std::pair<std::string, std::string>>{
             {"ASC.V01", "dTriangle3Mesh::readHeader() - header missing"},
             {"", "dTriangle3Mesh::readHeader() - header missing"},
             {"ASC.V02.\n5", "dTriangle3Mesh::checkFileFormat() - unrecognised header"}}) {
      // Fewer than eight characters count as a missing header; eight characters that are not known
      // count as an unrecognised one.
      std::istringstream in(header);
      SymmetricMesh mesh;
      EXPECT_EQ(messageOf<MeshError>([&] { mesh.read(in, format); }), message) << header;
    }
  }
  // The data-stream reader's own header check.
  for (const QByteArray& bytes : {QByteArray("QBINV0"), QByteArray("QBINV02.1234")}) {
    // Unlike the readers above, this one gives the same message for a header that is too short and
    // for one of full length with another version.
    QDataStream in(bytes);
    SymmetricMesh mesh;
    EXPECT_EQ(messageOf<MeshError>([&] { mesh.load(in); }), "Unrecognised header");
  }
}

TEST(HeadMeshStreams, dataStreamFilesLoadFromTheResourceTreeButRawBinaryOnesDoNot)
{
  HeadMesh head;
  // The ".bin" path is used as it stands and passes the existence check, so the failure comes from
  // reading the header, not from finding the file. A path starting with ":/" is understood by Qt's
  // file classes, not by the standard file streams.
  const Failure f = loadFailure([&] { head.load(QStringLiteral(":/headmodel_tests/diamond.bin")); });
  EXPECT_EQ(f.message, "dTriangle3Mesh::readHeader() - header missing");
  EXPECT_EQ(f.details, "");
  EXPECT_FALSE(head.mesh);
}

TEST(MeshRegions, readsRegionsAndReplacesANameGivenTwice)
{
  // The marker, the number of regions, then for each a name with its count and the triangle
  // indices. The name "left" comes twice, and the later list wins.
  QString text = QStringLiteral("mrv1\r\n3\r\nleft 2\r\n0 1\r\nright 1\r\n2\r\nleft 1\r\n3\r\n");
  QTextStream in(&text);
  // Starts with an entry that the file does not name; reading replaces the whole map, so it must
  // be gone afterwards.
  std::map<std::string, std::vector<int>> regions{{"old", {7}}};
  in >> regions;
  EXPECT_EQ(regions, (std::map<std::string, std::vector<int>>{{"left", {3}}, {"right", {2}}}));
}

TEST(MeshRegions, refusesFilesWithoutTheMarkerOrCutShort)
{
  // Items are separated by any white space, so one line will do. The marker is case sensitive. A
  // file is corrupt when it promises more than it holds, such as three indices with two given, or
  // when a count is negative or no number.
  const struct
  {
    const char* text;
    const char* message;
  } cases[] = {
      {"mrv2 1 a 1 0", "Could not find file marker"},
      {"MRV1 1 a 1 0", "Could not find file marker"},
      {"", "Could not find file marker"},
      {"mrv1 1 left 3 0 1", "Corrupt file"},
      {"mrv1 2 left 1 0", "Corrupt file"},
      {"mrv1 1 left -1", "Corrupt file"},
      {"mrv1 1 left x", "Corrupt file"},
  };
  for (const auto& c : cases) {
    QString text = QString::fromLatin1(c.text);
    QTextStream in(&text);
    std::map<std::string, std::vector<int>> regions;
    const Failure f = loadFailure([&] { in >> regions; });
    EXPECT_EQ(f.message, c.message) << c.text;
    // The blank before ">>" belongs to the recorded function name.
    EXPECT_EQ(f.function, "FaceMeshPack::operator >>") << c.text;
  }
}

TEST_F(HeadMeshFiles, regionIndicesMustBeTrianglesOfTheMeshAndAMissingFileKeepsTheRegions)
{
  write("head.msh", mesh_test::dataStreamFile(mesh_test::diamond()));
  write("head.rgn", "mrv1\r\n1\r\nall 4\r\n0 1 2 3\r\n");
  HeadMesh head;
  head.load(path("head"));
  EXPECT_EQ(head.regions.at("all"), (std::vector<int>{0, 1, 2, 3}));

  write("other.msh", mesh_test::dataStreamFile(scaledDiamond(2)));
  // There is no "other.rgn" yet: the mesh is replaced while the regions of the previous load stay.
  head.load(path("other"));
  EXPECT_EQ(head.vertex(1), dVector3(2, 0, 0));
  EXPECT_EQ(head.regions.at("all").size(), 4u);

  // Index 4 is the first beyond the four triangles. In the second text a valid 0 comes before the
  // -1, so the whole list has to be checked.
  for (const char* text : {"mrv1 1 bad 1 4", "mrv1 1 bad 2 0 -1"}) {
    write("other.rgn", text);
    EXPECT_EQ(loadFailure([&] { head.load(path("other")); }).message, "Corrupt file") << text;
    // The refused region must not reach the head mesh, not even with its valid indices.
    EXPECT_EQ(head.regions.count("bad"), 0u) << text;
  }
}

TEST(HeadMeshQueries, intersectFindsTheNearestHit)
{
  // Two squares at z = 0 and z = 1, each of two triangles sharing the diagonal.
  MeshFile m;
  // Vertices 0 to 3 form the upper square and 4 to 7 the lower one, so triangles 0 and 1 lie at z
  // = 1 and triangles 2 and 3 at z = 0.
  m.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  m.triangles = {{0, 1, 2}, {2, 1, 3}, {4, 5, 6}, {6, 5, 7}};
  // One reference vertex is given because a count of 0 is refused.
  m.references = {0};
  // A plain triangle mesh has no control points, so that part is left out of the data.
  m.interpolation = false;
  HeadMesh head;
  head.mesh = std::make_shared<dTriangle3Mesh>();
  mesh_test::readInto(*head.mesh, m);

  dVector3 point(9, 9, 9);
  // Going up from z = -1, the ray meets the lower square first. The answer is 2 although triangle
  // 0 is hit too and has the lower index: distance decides before order.
  EXPECT_EQ(head.intersect(dVector3(0.2, 0.2, -1), dVector3(0, 0, 1), point), 2);
  EXPECT_EQ(point, dVector3(0.2, 0.2, 0));
  // The direction need not have unit length: from z = 5 with a step of -2 the hit is at 5 - 2 * 2
  // = 1. Since 0.8 + 0.7 is above 1, it lies beyond the diagonal, in triangle 1.
  EXPECT_EQ(head.intersect(dVector3(0.8, 0.7, 5), dVector3(0, 0, -2), point), 1);
  EXPECT_EQ(point, dVector3(0.8, 0.7, 1));
  // On the shared diagonal both triangles are hit at once: the lower index wins.
  EXPECT_EQ(head.intersect(dVector3(0.5, 0.5, 2), dVector3(0, 0, -1), point), 0);
  EXPECT_EQ(point, dVector3(0.5, 0.5, 1));

  // Reset to a value that no hit could give, to show that a miss leaves the output point
  // untouched.
  point = dVector3(9, 9, 9);
  EXPECT_EQ(head.intersect(dVector3(0.5, 0.5, 2), dVector3(0, 0, 1), point), -1);   // pointing away
  EXPECT_EQ(head.intersect(dVector3(0.5, 0.5, 0.5), dVector3(1, 0, 0), point), -1); // parallel
  EXPECT_EQ(head.intersect(dVector3(2, 2, -1), dVector3(0, 0, 1), point), -1);      // beside
  EXPECT_EQ(point, dVector3(9, 9, 9));
  // The sign of the normal is left open; only its direction along z is checked.
  EXPECT_NEAR(std::fabs(head.normalAt(dVector3(0.3, 0.3, 3)).z()), 1, 1e-12);
  // With eight vertices, 8 is the first index out of range. A negative index must give the same
  // exception.
  EXPECT_EQ(messageOf<std::out_of_range>([&] { head.vertex(8); }), "invalid vector<T> subscript");
  EXPECT_EQ(messageOf<std::out_of_range>([&] { head.vertex(-1); }), "invalid vector<T> subscript");
}

TEST(HeadMeshQueries, assignmentGivesAnIndependentMesh)
{
  HeadMesh head;
  head.mesh = std::make_shared<SymmetricMesh>();
  // The head mesh holds its mesh by the base type, hence the cast to reach the symmetric one.
  mesh_test::readInto(static_cast<SymmetricMesh&>(*head.mesh), mesh_test::diamond());
  head.points = {dVector3(1, 1, 1)};
  head.regions["r"] = {1, 2};

  HeadMesh copy;
  copy = head;
  ASSERT_NE(copy.mesh, head.mesh);
  // The copy must keep the dynamic type; copying just the base part would lose the control points
  // and the symmetry data.
  EXPECT_NE(dynamic_cast<SymmetricMesh*>(copy.mesh.get()), nullptr);
  EXPECT_EQ(copy.points, head.points);
  EXPECT_EQ(copy.regions, head.regions);
  // Doubles the source after the copy was made; a shared mesh would move the copy's vertex 1 to
  // (2, 0, 0) as well.
  head.mesh->transform(ov::matrix::dMatrix3x3(2, 0, 0, 0, 2, 0, 0, 0, 2), dVector3());
  EXPECT_EQ(copy.vertex(1), dVector3(1, 0, 0));
  EXPECT_EQ(head.vertex(1), dVector3(2, 0, 0));
  const HeadMesh& self = copy;
  // Assigning a head mesh to itself must keep its mesh; dropping the target's data before copying
  // would destroy the source.
  copy = self;
  EXPECT_EQ(copy.vertex(1), dVector3(1, 0, 0));
}

} // namespace head_mesh_file_test
