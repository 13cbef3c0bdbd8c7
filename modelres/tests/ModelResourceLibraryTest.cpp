/*
 * Exercises shared libraries that carry face-search models as Qt resource tables, at two levels.
 * The lower one loads a library directly, resolves its registerResources entry and passes it a
 * callback, which decodes each table by hand into a Call and appends it to one global list. The
 * upper one registers a library through ScopedResourceBundle and reads the models back with QFile
 * under ":/" paths. Both compare the bytes with model files on disk. The global list must be
 * cleared before every use of the entry, as the callback only appends.
 */
#include "posekit/facedetection/ModelResourceBundleLists.h"
#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/foundation/ScopedResourceBundle.h"

#include <QtCore/QFile>
#include <QtCore/QLibrary>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace model_resource_library_test {

using ov::io::ScopedResourceBundle;
using ov::string::String;

constexpr const char* kLevel1 = "libov_ks_resource_facesearchv2_level1_ir_6.2.so";
constexpr const char* kLevel0 = "libov_ks_resource_facesearchv2_level0_ir_6.2.so";

// PK_TEST_LIBRARY_DIR is a string literal set by the build, so it joins with "/" at compile time.
QString libraryPath(const char* file)
{
  return QStringLiteral(PK_TEST_LIBRARY_DIR "/") + QLatin1String(file);
}

// A file that does not open records a failure but does not stop the test; the caller then compares
// against an empty array.
QByteArray modelBytes(const char* file)
{
  QFile model(QStringLiteral(PK_TEST_MODEL_DIR "/") + QLatin1String(file));
  EXPECT_TRUE(model.open(QIODevice::ReadOnly)) << file;
  return model.readAll();
}

std::uint32_t be32(const unsigned char* p)
{
  // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a first byte of
  // 0x80 or more would be shifted into the sign bit.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t be16(const unsigned char* p)
{
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// A name record is a 16-bit length in characters, a 4-byte hash that is skipped, then big-endian
// UTF-16 units, hence the start at offset 6. Each unit is cut to its low byte, which is enough for
// the ASCII names used here.
std::string nameAt(const unsigned char* names, std::uint32_t offset)
{
  const unsigned char* p = names + offset;
  std::string name;
  for (std::uint16_t i = 0; i < be16(p); ++i)
    name += static_cast<char>(be16(p + 6 + 2 * i));
  return name;
}

// One call of the entry's callback, read back through the table it was handed.
struct Call
{
  int version;
  std::string bundle;
  std::string entry;
  QByteArray data;
};
// The callback is a plain function pointer without a context argument, so its results have to go
// through a global.
std::vector<Call> g_calls;

bool record(int version, const unsigned char* tree, const unsigned char* names,
            const unsigned char* data)
{
  // Nodes of the version 1 tree are 14 bytes long: the root is at 0, the bundle folder at 14 and
  // the file at 28. This holds only for tables with one folder and one file.
  const unsigned char* file = tree + 2 * 14;
  const unsigned char* bundle_dir = tree + 14;
  Call call{version, nameAt(names, be32(bundle_dir)), nameAt(names, be32(file)), {}};
  // The file node keeps its data offset at byte 10, after the name offset (4), flags (2), country
  // (2) and language (2). The payload there starts with its own 4-byte length.
  const unsigned char* payload = data + be32(file + 10);
  // This constructor copies the bytes, so the recorded call stays valid after the library and its
  // tables are unloaded.
  call.data =
      QByteArray(reinterpret_cast<const char*>(payload + 4), static_cast<int>(be32(payload)));
  g_calls.push_back(call);
  return false; // ignored by the entry
}

using Entry = int (*)(bool (*)(int, const unsigned char*, const unsigned char*,
                               const unsigned char*));

/// The tables a library's entry hands over, in order; empty when it does not load.
std::vector<Call> tablesOf(const QString& path)
{
  QLibrary library(path);
  // A library that does not load and one that loads without the entry both give an empty list, so
  // callers check the size before they index.
  if (!library.load())
    return {};
  const auto register_entry = reinterpret_cast<Entry>(library.resolve("registerResources"));
  g_calls.clear();
  if (register_entry != nullptr)
    register_entry(&record);
  library.unload();
  // The list is a global, so without the explicit move the return would copy it.
  return std::move(g_calls);
}

QByteArray fileBytes(const QString& path)
{
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

TEST(ModelResourceLibrary, EntryHandsOverEachTableInOrder)
{
  QLibrary library(libraryPath(kLevel1));
  ASSERT_TRUE(library.load()) << library.errorString().toStdString();
  const auto register_entry = reinterpret_cast<Entry>(library.resolve("registerResources"));
  const auto unregister_entry = reinterpret_cast<Entry>(library.resolve("unregisterResources"));
  ASSERT_NE(register_entry, nullptr);
  // The two exported names must resolve to one and the same function.
  EXPECT_EQ(register_entry, unregister_entry);

  g_calls.clear();
  EXPECT_EQ(register_entry(&record), 1);
  // One model file backs two entries, so it is read once and expected twice.
  const QByteArray classifier = modelBytes("classifier");
  const struct
  {
    const char* entry;
    QByteArray data;
  } expected[] = {{"eye_confidence_classifier", classifier},
                  {"glasses_detector_model", classifier},
                  {"inner_eye_corner_cascade", modelBytes("inner_eye_corner_cascade")}};
  ASSERT_EQ(g_calls.size(), std::size(expected));
  for (std::size_t i = 0; i < g_calls.size(); ++i) {
    SCOPED_TRACE(expected[i].entry);
    EXPECT_EQ(g_calls[i].version, 1);
    EXPECT_EQ(g_calls[i].bundle, "resource_facesearchv2_level1_ir");
    EXPECT_EQ(g_calls[i].entry, expected[i].entry);
    EXPECT_EQ(g_calls[i].data, expected[i].data);
  }
  // A null callback must be accepted and still answered with 1.
  EXPECT_EQ(register_entry(nullptr), 1);
  library.unload();
}

// The library shows the loader its two entry names and nothing else.
TEST(ModelResourceLibrary, ExportsOnlyTheEntry)
{
  for (const char* file : {kLevel1, kLevel0}) {
    SCOPED_TRACE(file);
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                    QStringLiteral("--format=posix"), libraryPath(file)});
    // Also fails when nm cannot be started, or runs longer than 30 seconds.
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    std::set<std::string> symbols;
    // The posix format puts the symbol name first on its line. The output ends in a newline, so
    // the split leaves an empty last piece to skip.
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n'))
      if (!line.isEmpty())
        symbols.insert(line.split(' ').first().toStdString());
    EXPECT_EQ(symbols, (std::set<std::string>{"registerResources", "unregisterResources"}));
  }
}

// As a model reader sees the library: through the bundle registry and ":/" paths.
TEST(ModelResourceLibrary, ThroughTheBundleRegistry)
{
  ov::io::setResourceBundleFolder(String(PK_TEST_LIBRARY_DIR));
  const QString path =
      QStringLiteral(":/resource_facesearchv2_level0_ir/face_detector_coefficient");
  // Opens the file anew on each call, so it shows what is registered at that moment. The marker
  // text keeps a failed open distinct from an empty model.
  const auto contents = [&path] {
    QFile model(path);
    return model.open(QIODevice::ReadOnly) ? model.readAll() : QByteArray("(does not open)");
  };
  EXPECT_FALSE(QFile::exists(path));
  {
    const ScopedResourceBundle first{String(kLevel0)};
    EXPECT_EQ(contents(), modelBytes("face_detector_coefficient"));
    {
      // Registers the same library a second time; when this inner scope ends, the outer
      // registration must still serve the model.
      const ScopedResourceBundle second{String(kLevel0)};
      EXPECT_EQ(contents(), modelBytes("face_detector_coefficient"));
    }
    EXPECT_EQ(contents(), modelBytes("face_detector_coefficient"));
  }
  EXPECT_FALSE(QFile::exists(path));

  // The entries of one bundle, each in a table of its own, sit side by side in its folder.
  {
    const ScopedResourceBundle level1{String(kLevel1)};
    for (const char* entry :
         {"eye_confidence_classifier", "glasses_detector_model", "inner_eye_corner_cascade"}) {
      SCOPED_TRACE(entry);
      QFile model(QStringLiteral(":/resource_facesearchv2_level1_ir/") + QLatin1String(entry));
      ASSERT_TRUE(model.open(QIODevice::ReadOnly));
      // Only the first four bytes are checked here; the direct entry test compares these three
      // models in full.
      EXPECT_EQ(model.readAll().left(4), QByteArray("\x88\x88\x88\x88"));
    }
  }
  ov::io::setResourceBundleFolder(String());
}

// A missing optional entry is left out and the others keep their order; a library missing
// a required entry is not built.
TEST(ModelResourceLibrary, OptionalEntriesMayBeMissing)
{
  const std::vector<Call> calls =
      tablesOf(libraryPath("libov_ks_resource_facesearchv2_level1_cdefault_6.2.so"));
  // Stops the test on a wrong count, as the lines below index both calls.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].entry, "glasses_detector_model");
  EXPECT_EQ(calls[0].data, modelBytes("classifier"));
  EXPECT_EQ(calls[1].entry, "inner_eye_corner_cascade");
  EXPECT_EQ(calls[1].data, modelBytes("inner_eye_corner_cascade"));
  // The library that would miss its required entry is recognised by its file being absent from the
  // build folder.
  EXPECT_FALSE(QFile::exists(libraryPath("libov_ks_resource_facesearchv2_level0_cdefault_6.2.so")));
}

// For example "level0_ir" gives the file libov_ks_resource_facesearchv2_level0_ir_6.2.so.
QString shippedLibrary(const char* name)
{
  return QStringLiteral(PK_LIBRARY_DIR "/libov_ks_resource_facesearchv2_") + QLatin1String(name) +
         QStringLiteral("_6.2.so");
}

QByteArray shippedModel(const char* file)
{
  return fileBytes(QStringLiteral(PK_SHIPPED_MODEL_DIR "/") + QLatin1String(file));
}

// The four libraries built from data/models: both level-0 ones hold the committed model,
// both level-1 ones the same eleven models (the five landmark cascades and the six lips
// and eyebrow models; the glasses detector and the eye-confidence classifier are absent),
// and the bundle lists give both camera variants a coefficient string.
TEST(ModelResourceLibrary, ShippedLibrariesHoldTheCommittedModels)
{
  // Pins the list the build passes in, so that adding or dropping a library fails here until the
  // checks below are brought into line.
  ASSERT_STREQ(PK_SHIPPED_LIBRARIES, "level0_cdefault level0_ir level1_cdefault level1_ir");
  for (const char* level0 : {"level0_cdefault", "level0_ir"}) {
    SCOPED_TRACE(level0);
    const std::vector<Call> calls = tablesOf(shippedLibrary(level0));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].entry, "face_detector_coefficient");
    EXPECT_EQ(calls[0].data, shippedModel("level0/face_detector_coefficient"));
  }
  const std::vector<Call> cdefault = tablesOf(shippedLibrary("level1_cdefault"));
  const std::vector<Call> ir = tablesOf(shippedLibrary("level1_ir"));
  // The order counts, because entries are compared by index; it is alphabetical.
  const char* level1[] = {"inner_eye_corner_cascade", "left_eyebrow_clm_model",
                          "left_eyebrow_shape_model", "lips_clm_model", "lips_shape_model",
                          "mouth_corner_cascade",     "nosetip_cascade",
                          "nostril_cascade",          "outer_eye_corner_cascade",
                          "right_eyebrow_clm_model",  "right_eyebrow_shape_model"};
  ASSERT_EQ(cdefault.size(), std::size(level1));
  ASSERT_EQ(ir.size(), std::size(level1));
  for (std::size_t i = 0; i < std::size(level1); ++i) {
    SCOPED_TRACE(level1[i]);
    EXPECT_EQ(cdefault[i].entry, level1[i]);
    EXPECT_EQ(cdefault[i].data, shippedModel((std::string("level1/") + level1[i]).c_str()));
    // The cdefault entry has just been compared with the disk, so equality with it ties the ir
    // entry to the same file.
    EXPECT_EQ(ir[i].entry, cdefault[i].entry);
    EXPECT_EQ(ir[i].data, cdefault[i].data);
  }

  ov::io::setResourceBundleFolder(String(PK_LIBRARY_DIR));
  {
    // Reads one shipped model again through the registry, where the bundle's folder name has
    // neither the "libov_ks_" prefix nor the version suffix.
    const ScopedResourceBundle level0{
        String("libov_ks_resource_facesearchv2_level0_cdefault_6.2.so")};
    EXPECT_EQ(fileBytes(QStringLiteral(
                  ":/resource_facesearchv2_level0_cdefault/face_detector_coefficient")),
              shippedModel("level0/face_detector_coefficient"));
  }
  const auto bundles = ov::facesearch::findResourceBundles(String("facesearchv2"));
  std::vector<QString> variants;
  // Only the variant names are kept, and the comparison below also fixes their order.
  for (const auto& [variant, description] : ov::facesearch::level0ResourceBundles(bundles))
    variants.push_back(variant);
  EXPECT_EQ(variants, (std::vector<QString>{QStringLiteral("cdefault"), QStringLiteral("ir")}));
  // The expected string holds one "name=variant" pair for each level, level 0 first, joined by a
  // semicolon.
  EXPECT_EQ(ov::facesearch::resourceBundleCoefficientString(bundles, String("cdefault")),
            QStringLiteral("facesearchv2_level0=cdefault;facesearchv2_level1=cdefault"));
  EXPECT_EQ(ov::facesearch::resourceBundleCoefficientString(bundles, String("ir")),
            QStringLiteral("facesearchv2_level0=ir;facesearchv2_level1=ir"));
  ov::io::setResourceBundleFolder(String());
}

} // namespace model_resource_library_test
