/*
 * Tests the packer at three levels: its helper functions, run() inside a temporary folder, and the
 * built program as a separate process. Tables are compared byte for byte with arrays built here,
 * then handed to Qt's resource system to show that it finds the file. Another test gives the
 * generated source to a C compiler, which must find and embed the tables. The refusal tests first
 * make a good run, so that there is an assembler source for the failing run to remove.
 */
#include "ModelPack.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Qt's resource registration, exported by QtCore without a public declaration.
QT_BEGIN_NAMESPACE
bool qRegisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
// Both functions take the format version, then the tree, names and data arrays. Unregistering
// needs the same four values as registering.
bool qUnregisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
QT_END_NAMESPACE

namespace model_pack_test {

namespace mp = posekit::modelpack;

// Uses EXPECT because ASSERT only works in functions that return void. If the file does not open,
// the result is empty and the caller's comparison fails too.
QByteArray readAll(const QString& path)
{
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// A failed ASSERT leaves only this helper, not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Encodes a path the way run() decodes it, with QFile's file name encoding.
std::string str(const QString& s)
{
  return QFile::encodeName(s).toStdString();
}

QByteArray hex(const char* digits)
{
  return QByteArray::fromHex(digits);
}

// Builds the expected name record by shifting bytes out, high byte first, and not through the
// packer's own append code. The hash does come from the packer, so its correctness rests on the
// NameHash test.
QByteArray name(const QString& text)
{
  QByteArray out;
  const auto hash = mp::resourceNameHash(text);
  out.append(static_cast<char>(text.size() >> 8)).append(static_cast<char>(text.size()));
  for (int shift = 24; shift >= 0; shift -= 8)
    out.append(static_cast<char>(hash >> shift));
  for (const QChar c : text)
    out.append(static_cast<char>(c.unicode() >> 8)).append(static_cast<char>(c.unicode()));
  return out;
}

// The long first name pushes the hash past 28 bits and so runs the folding step, which the short
// names never reach. "ab" can be checked by hand: 0x61 * 16 + 0x62 = 0x672.
TEST(ModelPack, NameHash)
{
  const struct
  {
    const char* name;
    std::uint32_t hash;
  } rows[] = {
      {"resource_facesearchv2_level1_cdefault", 190798356u},
      {"", 0u},
      {"a", 0x61u},
      {"ab", 0x672u},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(mp::resourceNameHash(QString::fromUtf8(r.name)), r.hash);
  }
}

// Each test gets a fresh fixture and with it an empty folder, which QTemporaryDir deletes at the
// end.
class PackFolder : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(_dir.isValid()); }
  QString path(const char* name) const { return _dir.filePath(QLatin1String(name)); }
  QTemporaryDir _dir;
};

TEST_F(PackFolder, OneFileTableHasThePartsLayout)
{
  const QByteArray model = hex("8888888801");
  writeFile(path("model"), model);
  QString error;
  ASSERT_EQ(mp::run({"resource_facesearchv2_level0_ir", str(path("out")),
                     "face_detector_coefficient", str(path("model"))},
                    error),
            0)
      << error.toStdString();

  const QByteArray tree = readAll(path("out/0.tree"));
  // fromHex skips the blanks.
  const QByteArray expected_tree = hex("00000000 0002 00000001 00000001" // root: 1 child from 1
                                       "00000000 0002 00000001 00000002" // bundle: 1 child from 2
                                       "00000044 0000 0000 0001 00000000"); // file: name at 68
  EXPECT_EQ(tree.toHex(), expected_tree.toHex());
  const QByteArray names = readAll(path("out/0.names"));
  EXPECT_EQ(names.toHex(), (name(QStringLiteral("resource_facesearchv2_level0_ir")) +
                            name(QStringLiteral("face_detector_coefficient")))
                               .toHex());
  // The bundle name has 31 code units, 0x1f, stored high byte first.
  EXPECT_EQ(names.left(2).toHex(), QByteArray("001f"));
  const QByteArray data = readAll(path("out/0.data"));
  EXPECT_EQ(data.toHex(), (hex("00000005") + model).toHex());

  // Qt finds the file through the table, which it looks up by the names' hashes.
  const auto* t = reinterpret_cast<const unsigned char*>(tree.constData());
  const auto* n = reinterpret_cast<const unsigned char*>(names.constData());
  const auto* d = reinterpret_cast<const unsigned char*>(data.constData());
  // Qt keeps these pointers and does not copy the arrays, so the three QByteArray objects must
  // stay alive and unchanged until the table is unregistered.
  ASSERT_TRUE(qRegisterResourceData(1, t, n, d));
  QFile packed(QStringLiteral(":/resource_facesearchv2_level0_ir/face_detector_coefficient"));
  ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
  EXPECT_EQ(packed.readAll(), model);
  packed.close();
  EXPECT_TRUE(qUnregisterResourceData(1, t, n, d));
}

// The names are given against their alphabetical order, so a packer that sorted its entries would
// fail here.
TEST_F(PackFolder, TablesFollowTheEntryOrder)
{
  writeFile(path("a"), "first");
  // An empty model is valid: its data array is just the four-byte size, zero.
  writeFile(path("b"), QByteArray());
  QString error;
  ASSERT_EQ(mp::run({"resource_x_level1_ir", str(path("out")), "second_entry", str(path("a")),
                     "first_entry", str(path("b"))},
                    error),
            0)
      << error.toStdString();
  EXPECT_EQ(readAll(path("out/0.data")), hex("00000005") + "first");
  // Skips the bundle's record to reach the entry's: 2 bytes of length, 4 of hash and 2 for each of
  // the 20 code units, 46 in all.
  EXPECT_EQ(readAll(path("out/0.names")).mid(2 + 4 + 2 * 20), name(QStringLiteral("second_entry")));
  EXPECT_EQ(readAll(path("out/1.data")), hex("00000000"));
  EXPECT_EQ(readAll(path("out/1.names")).mid(2 + 4 + 2 * 20), name(QStringLiteral("first_entry")));
  EXPECT_FALSE(QFile::exists(path("out/2.tree")));
}

TEST(ModelPack, AssemblerStringEscapesAllButPlainCharacters)
{
  EXPECT_EQ(mp::assemblerString(std::string("a b/c.d")), "\"a b/c.d\"");
  // The length of 10 is given explicitly and counts each escape in the literal as one byte. In the
  // result the quote is octal 042, the backslash 134 and the newline 012.
  EXPECT_EQ(mp::assemblerString(std::string("q\"b\\n\nt\x01\x7f\xff", 10)),
            "\"q\\042b\\134n\\012t\\001\\177\\377\"");
}

// An output folder whose name the assembler would misread unescaped.
TEST_F(PackFolder, OddOutputFolderStillAssembles)
{
  writeFile(path("model"), "bytes");
  // Holds a quote, a backslash, a space, a newline and a '#', so an unescaped path would end the
  // string early or break the line.
  const QString out = _dir.filePath(QStringLiteral("we\"ird\\ dir\n#x"));
  QString error;
  ASSERT_EQ(mp::run({"resource_x_level0_ir", str(out), "entry", str(path("model"))}, error), 0)
      << error.toStdString();
  QProcess cc;
  // With -c the compiler driver assembles without linking, but the .incbin paths must still
  // resolve, so wrong escapes show up as missing files. The size check below counts 42 tree bytes,
  // 4 of size field and 5 of content, and leaves out the names.
  cc.start(QStringLiteral(PK_C_COMPILER),
           {QStringLiteral("-c"), QDir(out).filePath(QLatin1String(mp::kAssemblerFileName)),
            QStringLiteral("-o"), path("tables.o")});
  ASSERT_TRUE(cc.waitForFinished(60000));
  EXPECT_EQ(cc.exitCode(), 0) << cc.readAllStandardError().toStdString();
  // The object holds the three arrays: at least their bytes.
  EXPECT_GE(QFile(path("tables.o")).size(), 3 * 14 + 4 + 5);
}

TEST_F(PackFolder, BadInputIsRefusedAndLeavesNoAssemblerSource)
{
  writeFile(path("model"), "bytes");
  ASSERT_TRUE(QDir(_dir.path()).mkdir(QStringLiteral("folder")));
  // Beyond what the 32-bit size field holds; sparse, so it costs no space.
  {
    QFile huge(path("huge"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // 2^32 bytes is one more than the largest size the field can hold. The enclosing block closes
    // the file before the packer looks at it.
    ASSERT_TRUE(huge.resize(qint64{1} << 32));
  }
  const std::string out = str(path("out"));
  const std::string model = str(path("model"));
  // One character over the limit of 65535.
  const std::string long_name(65536, 'n');
  const struct
  {
    const char* what;
    std::vector<std::string> arguments;
    const char* message;
  } rows[] = {
      {"no entry", {"resource_x_y_z", out}, "usage: pk-modelpack"},
      {"entry without a file", {"resource_x_y_z", out, "e", model, "f"}, "usage: pk-modelpack"},
      {"missing model", {"resource_x_y_z", out, "e", str(path("none"))}, "does not exist"},
      {"folder as model", {"resource_x_y_z", out, "e", str(path("folder"))}, "not a regular file"},
      {"model too large",
       {"resource_x_y_z", out, "e", str(path("huge"))},
       "has 4294967296 bytes, more than a resource table holds"},
      {"entry with a folder", {"resource_x_y_z", out, "a/b", model}, "not a single path component"},
      {"entry '..'", {"resource_x_y_z", out, "..", model}, "not a single path component"},
      {"empty entry", {"resource_x_y_z", out, "", model}, "entry name is empty"},
      {"bundle not UTF-8", {"resource_\xff", out, "e", model}, "bundle name"},
      {"name too long", {"resource_x_y_z", out, long_name, model}, "more than 65535 characters"},
      {"entry twice", {"resource_x_y_z", out, "e", model, "e", model}, "entry 'e' is given twice"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    QString error;
    // The good run puts an assembler source in place for every row; without it, the check that
    // none is left would pass even if run() removed nothing.
    ASSERT_EQ(mp::run({"resource_x_y_z", out, "e", model}, error), 0) << error.toStdString();
    ASSERT_TRUE(QFile::exists(path("out/ModelResourceTables.s")));
    EXPECT_EQ(mp::run(r.arguments, error), 1);
    EXPECT_NE(error.indexOf(QString::fromUtf8(r.message)), -1) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path("out/ModelResourceTables.s")));
  }
}

// Covers what calling run() directly cannot: the exit code of main and the program name it puts
// before the message.
TEST_F(PackFolder, ProgramReportsFailureByExitCode)
{
  QProcess packer;
  packer.start(QStringLiteral(PK_MODELPACK),
               {QStringLiteral("resource_x_y_z"), path("out"), QStringLiteral("e"), path("none")});
  ASSERT_TRUE(packer.waitForFinished(30000));
  EXPECT_EQ(packer.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(packer.exitCode(), 1);
  EXPECT_TRUE(packer.readAllStandardError().startsWith("pk-modelpack: model file '"));
}

} // namespace model_pack_test
