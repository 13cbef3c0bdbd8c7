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

namespace {

using ov::io::ScopedResourceBundle;
using ov::string::String;

constexpr const char* kLevel1 = "libov_ks_resource_facesearchv2_level1_ir_6.2.so";
constexpr const char* kLevel0 = "libov_ks_resource_facesearchv2_level0_ir_6.2.so";

QString libraryPath(const char* file)
{
  return QStringLiteral(PK_TEST_LIBRARY_DIR "/") + QLatin1String(file);
}

QByteArray modelBytes(const char* file)
{
  QFile model(QStringLiteral(PK_TEST_MODEL_DIR "/") + QLatin1String(file));
  EXPECT_TRUE(model.open(QIODevice::ReadOnly)) << file;
  return model.readAll();
}

std::uint32_t be32(const unsigned char* p)
{
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t be16(const unsigned char* p)
{
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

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
std::vector<Call> g_calls;

bool record(int version, const unsigned char* tree, const unsigned char* names,
            const unsigned char* data)
{
  const unsigned char* file = tree + 2 * 14;
  const unsigned char* bundle_dir = tree + 14;
  Call call{version, nameAt(names, be32(bundle_dir)), nameAt(names, be32(file)), {}};
  const unsigned char* payload = data + be32(file + 10);
  call.data =
      QByteArray(reinterpret_cast<const char*>(payload + 4), static_cast<int>(be32(payload)));
  g_calls.push_back(call);
  return false; // ignored by the entry
}

using Entry = int (*)(bool (*)(int, const unsigned char*, const unsigned char*,
                               const unsigned char*));

TEST(ModelResourceLibrary, EntryHandsOverEachTableInOrder)
{
  QLibrary library(libraryPath(kLevel1));
  ASSERT_TRUE(library.load()) << library.errorString().toStdString();
  const auto register_entry = reinterpret_cast<Entry>(library.resolve("registerResources"));
  const auto unregister_entry = reinterpret_cast<Entry>(library.resolve("unregisterResources"));
  ASSERT_NE(register_entry, nullptr);
  EXPECT_EQ(register_entry, unregister_entry);

  g_calls.clear();
  EXPECT_EQ(register_entry(&record), 1);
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
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    std::set<std::string> symbols;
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
  const auto contents = [&path] {
    QFile model(path);
    return model.open(QIODevice::ReadOnly) ? model.readAll() : QByteArray("(does not open)");
  };
  EXPECT_FALSE(QFile::exists(path));
  {
    const ScopedResourceBundle first{String(kLevel0)};
    EXPECT_EQ(contents(), modelBytes("face_detector_coefficient"));
    {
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
      EXPECT_EQ(model.readAll().left(4), QByteArray("\x88\x88\x88\x88"));
    }
  }
  ov::io::setResourceBundleFolder(String());
}

} // namespace
