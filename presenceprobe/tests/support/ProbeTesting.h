#pragma once
// Shared pieces of the dialog tests: a resource manager of the test's own
// over a temporary library folder (with a language table when the test
// writes one), and windows grabbed as a person sees them, kept as PNGs in the
// test's binary folder (test-pictures/<test name><suffix>.png).

#include "presenceprobe/ResourceManager.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace presenceprobe_testing {

/// The test's own library folder and resource manager, installed as the
/// process-wide one while it lives.
class ScopedResources
{
public:
  /// languageTable: the bytes of XOfflanguage.xml; null for none.
  explicit ScopedResources(const QByteArray& languageTable = QByteArray())
  {
    if (!languageTable.isNull())
      writeFile(QStringLiteral("XOfflanguage.xml"), languageTable);
    previous_ = presenceprobe::installResourceManager(
        std::make_unique<presenceprobe::CResourceManager>(folder()));
  }
  ~ScopedResources() { presenceprobe::installResourceManager(std::move(previous_)); }

  QString folder() const { return dir_.path() + QStringLiteral("/"); }
  presenceprobe::CResourceManager& manager() const { return presenceprobe::resourceManager(); }

  void writeFile(const QString& name, const QByteArray& bytes) const
  {
    QFile file(folder() + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  /// Copies the test resource library in as "PresenceProbe" + suffix + ".rcc".
  void addResourceLibrary(const QString& suffix) const
  {
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(PK_TEST_RESOURCE_LIBRARY),
                    folder() + QStringLiteral("PresenceProbe") + suffix + QStringLiteral(".rcc")));
  }

private:
  QTemporaryDir dir_;
  std::unique_ptr<presenceprobe::CResourceManager> previous_;
};

/// A language element: <language name=.. code=..> with its content.
inline QByteArray language(const char* name, const char* code, const char* content = "")
{
  return QByteArray("<language name=\"") + name + "\" code=\"" + code + "\">" + content +
         "</language>";
}

/// A whole language table of the languages.
inline QByteArray languageTable(const QByteArray& languages)
{
  return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>") + languages +
         "</resource>\n";
}

inline void keepPicture(const QImage& image, const std::string& suffix = std::string())
{
  const QString folder = QStringLiteral(PK_TEST_BINARY_DIR "/test-pictures");
  QDir().mkpath(folder);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name() + suffix;
  for (char& c : name)
    if (c == '/' || c == ' ' || c == ':')
      c = '_';
  image.save(folder + QStringLiteral("/") + QString::fromStdString(name) + QStringLiteral(".png"),
             "PNG");
}

/// The widget as a person sees it (masked-out parts included), kept as a PNG.
inline QImage grabPicture(QWidget& widget, const std::string& suffix = std::string())
{
  const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  keepPicture(picture, suffix);
  return picture;
}

inline int colourDistance(QRgb a, QRgb b)
{
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

} // namespace presenceprobe_testing
