// Contact sheets: which frames a sheet takes, and the program on movies written by the test
// (each frame shows its number), through the library's movie reader.

#include "ContactSheet.h"

#include "platform/movie/testing/TestMovieWriter.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <algorithm>
#include <string>
#include <vector>

namespace contact_sheet_test {

using posekit::contactsheet::sheetFrames;

TEST(ContactSheet, SheetFramesSpreadFromTheFirstToTheLast)
{
  struct Case
  {
    long total;
    int count;
    std::vector<long> frames;
  };
  const Case cases[] = {
      {49, 5, {0, 12, 24, 36, 48}},
      {3, 24, {0, 1, 2}},
      {1, 24, {0}},
      {0, 24, {}},
      {100, 1, {0}},
      {100, 0, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sheetFrames(c.total, c.count), c.frames) << c.total << " frames, " << c.count << " tiles";
  const std::vector<long> frames = sheetFrames(1337, 24);
  ASSERT_EQ(frames.size(), 24u);
  EXPECT_EQ(frames.front(), 0);
  EXPECT_EQ(frames.back(), 1336);
  EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
  EXPECT_EQ(posekit::contactsheet::timeLabel(1.88), "1.88 s");
}

struct ProgramRun
{
  int exitCode = -1;
  std::string err;
};

ProgramRun runProgram(const QStringList& arguments)
{
  QProcess process;
  process.start(QStringLiteral(PK_CONTACTSHEET), arguments);
  ProgramRun run;
  if (!process.waitForFinished(120000))
    return run;
  run.exitCode = process.exitCode();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

/// The lines of the program's standard error that are not FFmpeg's notices ("[demuxer @ ...]").
std::vector<std::string> ownLines(const std::string& err)
{
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = std::min(err.find('\n', start), err.size());
    const std::string line = err.substr(start, end - start);
    if (!line.empty() && line.front() != '[')
      lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// 48 frames of 128 x 96 at 25 Hz in ASF with wmv2, the recorder's own format.
QString writeMovie(const QTemporaryDir& folder)
{
  platform::movie::testing::TestMovieRecipe recipe;
  recipe.path = folder.filePath(QStringLiteral("take.wmv")).toStdString();
  recipe.container = "asf";
  recipe.codec = "wmv2";
  recipe.width = 128;
  recipe.height = 96;
  recipe.frames = 48;
  platform::movie::testing::writeTestMovie(recipe);
  return QString::fromStdString(recipe.path);
}

TEST(ContactSheetProgram, EachTileIsTheChosenFrameWithItsTimeUnderIt)
{
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString movie = writeMovie(folder);
  const QString sheet = folder.filePath(QStringLiteral("sheet.png"));
  const ProgramRun run = runProgram({movie, sheet, QStringLiteral("--count"), QStringLiteral("8")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  QImage image(sheet);
  ASSERT_FALSE(image.isNull());
  image = image.convertToFormat(QImage::Format_RGB888);
  // Six 64 x 48 tiles to a row, each over a 20-pixel strip: two rows.
  ASSERT_EQ(image.width(), 6 * 64);
  ASSERT_EQ(image.height(), 2 * (48 + 20));
  const std::vector<long> chosen = sheetFrames(48, 8);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const int x = i % 6 * 64;
    const int y = i / 6 * 68;
    EXPECT_EQ(platform::movie::testing::testFrameNumber(image.constScanLine(y) + 3 * x, 64, 48,
                                                       image.bytesPerLine(), false),
              chosen[static_cast<std::size_t>(i)]);
    // The time is written in white on the black strip below.
    int light = 0;
    for (int row = y + 48; row < y + 68; ++row)
      for (int column = x; column < x + 64; ++column)
        light += qGray(image.pixel(column, row)) > 128 ? 1 : 0;
    EXPECT_GT(light, 20);
  }
  image.save(QStringLiteral(PK_TEST_BINARY_DIR "/contact-sheet.png"));
}

TEST(ContactSheetProgram, FailuresAreOneLineAndExitCodeOne)
{
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString movie = writeMovie(folder);
  const QString text = folder.filePath(QStringLiteral("notes.mp4"));
  {
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a movie\n");
  }
  const QString sheet = folder.filePath(QStringLiteral("sheet.png"));
  // FFmpeg's own notices on a file it cannot read may come first; the program's message is one
  // line of its own (and the usage line when the arguments are too few).
  struct Case
  {
    QStringList arguments;
    std::string starts;
    int lines;
  };
  const Case cases[] = {
      {{folder.filePath(QStringLiteral("missing.mp4")), sheet}, "posekit-contactsheet: cannot read movie ", 1},
      {{text, sheet}, "posekit-contactsheet: cannot read movie ", 1},
      {{movie, folder.path()}, "posekit-contactsheet: cannot write ", 1},
      {{movie}, "posekit-contactsheet: no picture to write given", 2},
      {{movie, sheet, QStringLiteral("--count"), QStringLiteral("0")}, "posekit-contactsheet: --count needs", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    const ProgramRun run = runProgram(c.arguments);
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = ownLines(run.err);
    ASSERT_EQ(static_cast<int>(lines.size()), c.lines) << run.err;
    EXPECT_EQ(lines.front().rfind(c.starts, 0), 0u) << run.err;
  }
  EXPECT_FALSE(QFile::exists(sheet));
}

} // namespace contact_sheet_test
