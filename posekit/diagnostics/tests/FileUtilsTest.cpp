/*
 * Runs the path, time-stamp, copy, delete, read and listing helpers of IO::FileUtils against real
 * files in a temporary directory. A test seeds files with write(), calls a helper, then checks the
 * outcome with read(), QFileInfo or stat. Refusals show up in two ways: checkPath returns false
 * and logs a line, which a LogCapture collects, while copying, deleting and reading throw an
 * IOError, which ioError() flattens into one string. Expected texts are compared whole, so
 * rewording a message in the helpers breaks these tests.
 */
#include "posekit/diagnostics/FileUtils.h"

#include "posekit/diagnostics/ProgramError.h"
#include "LogCapture.h"
#include "QtStrings.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace file_utils_test {

namespace FU = IO::FileUtils;
using IOError = Debug::Error<IO::IOError>;

using testing_support::q;

// GoogleTest builds a new fixture object for each test, so every test starts with an empty
// directory and cannot see files left by another.
class FileUtilsTest : public ::testing::Test {
protected:
  QString path(const char* name) const { return dir.path() + QLatin1Char('/') + q(name); }
  // Must return void, because ASSERT_TRUE leaves the function with a bare return; that ends only
  // this helper, not the calling test. The QFile destructor closes the file, so the bytes are
  // there for the next reader.
  void write(const char* name, const QByteArray& bytes) const
  {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // The "<missing>" text keeps a file that cannot be opened apart from one that exists but is
  // empty.
  QByteArray read(const char* name) const
  {
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  /// Runs call, expects the IOError, returns "message|details".
  template <class F>
  std::string ioError(F call)
  {
    try {
      call();
    } catch (const IOError& error) {
      EXPECT_EQ(error.title(), "IOError");
      return error.message() + "|" + error.details();
    }
    // Holds no "|", so it can never equal an expected "message|details" text.
    return "<no error>";
  }

  // Deletes the directory and its contents when the fixture is destroyed.
  QTemporaryDir dir;
};

TEST_F(FileUtilsTest, JoinPathCleansAndUsesForwardSlashes)
{
  // Backslashes count as separators and dot segments are resolved after joining: "/a/b" and "../c"
  // make "/a/b/../c", which cleans to "/a/c". An empty name must not leave a slash at the end.
  const struct {
    const char* folder;
    const char* name;
    const char* expected;
  } cases[] = {
      {"", "a/./b/../c.txt", "a/c.txt"},
      {"C:\\data\\logs\\", "run.txt", "C:/data/logs/run.txt"},
      {"/var//log/", "x", "/var/log/x"},
      {"folder", "sub\\file", "folder/sub/file"},
      {"/a/b", "../c", "/a/c"},
      {"/a/b", "", "/a/b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FU::joinPath(q(c.folder), q(c.name)).toStdString(), c.expected) << c.folder << " + " << c.name;
}

TEST_F(FileUtilsTest, CheckPathFindsCreatesOrReports)
{
  {
    // Each block has its own capture, so the lines it checks come from that block's call alone. A
    // directory that already exists is a silent success.
    testing_support::LogCapture capture;
    EXPECT_TRUE(FU::checkPath(dir.path(), false));
    EXPECT_TRUE(capture.lines().empty());
  }
  {
    testing_support::LogCapture capture;
    EXPECT_FALSE(FU::checkPath(path("missing"), false));
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Path does not exist: " + path("missing").toStdString()});
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
  }
  {
    testing_support::LogCapture capture;
    // Neither "new" nor "deeper" exists yet: one call makes both levels and logs a single line.
    EXPECT_TRUE(FU::checkPath(path("new/deeper"), true));
    EXPECT_TRUE(QFileInfo(path("new/deeper")).isDir());
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Created path: " + path("new/deeper").toStdString()});
  }
  {
    // A plain file occupies the name, so no directory can be made there even though creation is
    // allowed.
    write("plain", "x");
    testing_support::LogCapture capture;
    EXPECT_FALSE(FU::checkPath(path("plain"), true));
    const auto messages = capture.messages();
    // Stops the test before messages[0] would index an empty vector.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Failed to create path: " + path("plain").toStdString() +
                               "\n-> current directory: " + QDir::currentPath().toStdString());
  }
}

TEST_F(FileUtilsTest, EnsureExtensionComparesTheLastExtensionExactly)
{
  // Only the part after the last dot counts, with case: "log.txt.bak" ends in "bak" and still gets
  // ".txt". A leading dot in the wanted extension is not doubled.
  const struct {
    const char* path;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"log", "txt", "log.txt"},     {"log.txt", "txt", "log.txt"},     {"log.txt", ".txt", "log.txt"},
      {"log.TXT", "txt", "log.TXT.txt"}, {"log.txt.bak", "txt", "log.txt.bak.txt"}, {"log", "", "log"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FU::ensureExtension(q(c.path), q(c.extension)).toStdString(), c.expected) << c.path;
}

TEST_F(FileUtilsTest, TimeStampsForFileNames)
{
  // The stamp drops fractions of a second, so the window is widened on both sides: at 12:00:05.9
  // the stamp reads 05, while the lower limit below is 03.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  const QString stamp = FU::timeStamp(1);
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);
  // Asserted, because a stamp of another form would parse to an invalid QDateTime and make the
  // range checks meaningless.
  ASSERT_TRUE(QRegularExpression(q("^\\d{4}-\\d{2}-\\d{2}-\\d{2}_\\d{2}_\\d{2}$")).match(stamp).hasMatch())
      << stamp.toStdString();
  const QDateTime parsed = QDateTime::fromString(stamp, q("yyyy-MM-dd-HH_mm_ss"));
  EXPECT_LE(before.toSecsSinceEpoch() - 1, parsed.toSecsSinceEpoch());
  EXPECT_LE(parsed.toSecsSinceEpoch(), after.toSecsSinceEpoch());

  // Form 0 is checked loosely: it needs this year's number and neither blanks nor colons, which
  // file names should not hold.
  const QString text = FU::timeStamp(0);
  EXPECT_FALSE(text.isEmpty());
  EXPECT_FALSE(text.contains(QLatin1Char(' ')));
  EXPECT_FALSE(text.contains(QLatin1Char(':')));
  EXPECT_TRUE(text.contains(QString::number(QDate::currentDate().year())));
  EXPECT_TRUE(FU::timeStamp(2).isEmpty());
}

TEST_F(FileUtilsTest, CopyFileKeepsOrReplacesTheTarget)
{
  write("from", "new bytes");
  write("to", "old");
  EXPECT_EQ(ioError([&] { FU::copyFile(path("from"), path("to"), false); }),
            "File copy failed: |" + path("from").toStdString() + " -> " + path("to").toStdString() + ": File exists");
  // The refused copy must not have touched the existing target.
  EXPECT_EQ(read("to"), "old");

  FU::copyFile(path("from"), path("to"), true);
  EXPECT_EQ(read("to"), "new bytes");
  FU::copyFile(path("from"), path("fresh"), false);
  EXPECT_EQ(read("fresh"), "new bytes");

  // Permission to replace the target does not help when the source is absent.
  EXPECT_EQ(ioError([&] { FU::copyFile(path("absent"), path("x"), true); }),
            "File copy failed: |" + path("absent").toStdString() + " -> " + path("x").toStdString() +
                ": No such file or directory");
  // Copying a file onto itself must not empty it.
  EXPECT_NE(ioError([&] { FU::copyFile(path("from"), path("from"), true); }), "<no error>");
  EXPECT_EQ(read("from"), "new bytes");
}

TEST_F(FileUtilsTest, CopyFileKeepsPermissionBits)
{
  write("script", "#!/bin/sh\n");
  // chmod sets the bits regardless of the umask. A newly created file has no execute bits by
  // default, so finding 0750 on the copy proves they were carried over.
  ASSERT_EQ(::chmod(path("script").toLocal8Bit().constData(), 0750), 0);
  FU::copyFile(path("script"), path("copy"), false);
  struct stat info {};
  ASSERT_EQ(::stat(path("copy").toLocal8Bit().constData(), &info), 0);
  // st_mode also holds the file type; the mask leaves only the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0750u);
}

TEST_F(FileUtilsTest, DeleteFileTellsMissingFromRefused)
{
  write("doomed", "x");
  FU::deleteFile(path("doomed"));
  EXPECT_FALSE(QFileInfo::exists(path("doomed")));
  EXPECT_EQ(ioError([&] { FU::deleteFile(path("doomed")); }), "File not found: |" + path("doomed").toStdString());
  ASSERT_TRUE(QDir(dir.path()).mkdir(q("folder")));
  // The folder exists, so the refusal has to differ from the "File not found" of the line for the
  // deleted file.
  EXPECT_EQ(ioError([&] { FU::deleteFile(path("folder")); }), "Could not delete file: |" + path("folder").toStdString());
}

TEST_F(FileUtilsTest, ReadAsciiFileNormalisesLineEnds)
{
  write("text", "one\r\ntwo\nthree");
  // Old contents show that reading replaces the string instead of appending to it.
  std::string out = "previous contents";
  FU::readAsciiFile(path("text"), out);
  EXPECT_EQ(out, "one\ntwo\nthree");
  EXPECT_EQ(ioError([&] { FU::readAsciiFile(path("none"), out); }), "Unable to open file: |" + path("none").toStdString());
  EXPECT_EQ(ioError([&] { FU::readAsciiFile(dir.path(), out); }), "Unable to open file: |" + dir.path().toStdString());
}

TEST_F(FileUtilsTest, FileListHasMatchingPlainFilesInOrder)
{
  // Written in the order b, a, so a sorted result cannot come from creation order.
  write("runlog_b.txt", "b");
  write("runlog_a.txt", "a");
  write("other.log", "o");
  // The folder and the link below both match the name pattern, yet neither may appear in the list.
  ASSERT_TRUE(QDir(dir.path()).mkdir(q("runlog_dir.txt")));
  ASSERT_TRUE(QFile::link(path("runlog_a.txt"), path("runlog_link.txt")));

  EXPECT_EQ(FU::fileList(dir.path(), {q("runlog_*.txt")}, QDir::Name),
            (QStringList{q("runlog_a.txt"), q("runlog_b.txt")}));
  EXPECT_EQ(FU::fileList(dir.path(), {q("runlog_*.txt")}, QDir::Name | QDir::Reversed),
            (QStringList{q("runlog_b.txt"), q("runlog_a.txt")}));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(FU::fileList(path("nowhere"), {q("*")}, QDir::Name).isEmpty());
}

} // namespace file_utils_test
