// pk-meshgen refuses a damaged source mesh with one line naming the file and the line,
// exit code 1 and no output; its OBJ reader takes a sound one.

#include "CanonicalMesh.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace damaged_source_test {

// A square of two triangles: vertices on lines 1 to 4, texture coordinates on 5 to 8,
// faces on 9 and 10.
const std::string kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                            "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";

// The leading comment line must not disturb the parse: the counts stay those of kSquare. OBJ
// indices count from 1 and the mesh's from 0, so the second face "1/1 3/3 4/4" has to come back as
// {0, 2, 3} in both triangle lists.
TEST(MeshgenObjReader, readsOneSurfaceWithOneOutline)
{
  std::istringstream in("# a comment\n" + kSquare);
  const posekit::meshgen::ObjMesh mesh = posekit::meshgen::readObj(in, "square.obj");
  EXPECT_EQ(mesh.vertices.size(), 4u);
  EXPECT_EQ(mesh.texture_coordinates.size(), 4u);
  ASSERT_EQ(mesh.triangles.size(), 2u);
  EXPECT_EQ(mesh.triangles[1], (posekit::meshgen::Triangle{0, 2, 3}));
  EXPECT_EQ(mesh.texture_triangles[1], (posekit::meshgen::Triangle{0, 2, 3}));
}

TEST(MeshgenTool, refusesADamagedSourceWithItsLineAndWritesNothing)
{
  std::string many;
  for (int i = 0; i <= 100000; ++i)
    many += "v 0 0 0\n";
  struct Case
  {
    const char* what;
    std::string obj;
    std::string where; // "file:line:"
    std::string says;
  };
  const Case cases[] = {
      {"index past the vertex count", kSquare + "f 1/1 3/3 9/4\n", ":11:", "out of range"},
      {"texture index past the count", kSquare + "f 1/1 3/3 4/9\n", ":11:", "out of range"},
      {"face of two vertices", kSquare + "f 1/1 3/3\n", ":11:", "not a triangle"},
      {"face of four vertices", kSquare + "f 1/1 2/2 3/3 4/4\n", ":11:", "not a triangle"},
      {"face naming a vertex twice", kSquare + "f 1/1 3/3 3/3\n", ":11:", "twice"},
      {"corner without a texture index", kSquare + "f 1 2/2 3/3\n", ":11:", "bad face"},
      {"non-number", "v 0 x 0\n" + kSquare, ":1:", "bad vertex"},
      {"non-finite value", kSquare + "v 0 nan 0\n", ":11:", "vertex"},
      {"value out of range", kSquare + "vt 1e999 0\n", ":11:", "texture coordinate"},
      {"edge of three triangles", kSquare + "v 2 2 2\nvt 0 0\nf 1/1 5/5 3/3\n", ":13:",
       "three triangles"},
      {"second outline loop",
       kSquare + "v 5 5 5\nv 6 5 5\nv 6 6 5\nf 5/1 6/2 7/3\n", ":14:", "second outline loop"},
      {"more than 100000 vertices", many, ":100001:", "more than 100000"},
  };

  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString in = dir.filePath(QStringLiteral("source.obj"));
  const QString out = dir.filePath(QStringLiteral("out"));
  ASSERT_TRUE(QDir().mkpath(out));
  const QString tables = dir.filePath(QStringLiteral("Tables.cpp"));
  // All cases share one source path and one output folder, so a file that one case leaves behind
  // also fails the checks of the cases after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile file(in);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.obj.data(), static_cast<qint64>(c.obj.size()));
    file.close();
    QProcess tool;
    tool.start(QStringLiteral(PK_MESHGEN), {in, out, tables});
    ASSERT_TRUE(tool.waitForFinished(60000));
    // QProcess gives a meaningful exit code only after a normal exit, so a crash has to be told
    // apart from a refusal first.
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 1);
    const std::string error = tool.readAllStandardError().toStdString();
    // Exactly one newline means one complete message line, with no second diagnostic after it.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find(in.toStdString() + c.where), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_TRUE(tool.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(QDir(out).isEmpty());
    EXPECT_FALSE(QFile::exists(tables));
  }
}

} // namespace damaged_source_test
