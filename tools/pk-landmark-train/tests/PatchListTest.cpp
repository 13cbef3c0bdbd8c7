/*
 * Checks the patch list in two ways: read directly through PatchListSource, and through the
 * trainer program run as a child process. One helper writes synthetic patches as PNG files with a
 * list that names them, so what is read can be held against what was made. The program is judged
 * from outside, by its exit code, its two output streams and the file it writes or must not write.
 */
#include "PatchList.h"
#include "SyntheticPatches.h"

#include "posekit/image/png/PngSave.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace patch_list_test {

using namespace posekit::landmarktrain;
using posekit::landmarktrain::test::LandmarkMark;
using posekit::landmarktrain::test::SyntheticPatches;

struct ToolRun
{
  int code = -1;
  std::string out;
  std::string error;
};

// Waits up to 120 s. The function returns a value, so gtest's ASSERT cannot be used here; a
// timeout is recorded as a failure and the test goes on. Progress and errors are expected on
// standard error, the stage summary on standard output.
ToolRun runTrainer(const QStringList& arguments)
{
  QProcess tool;
  tool.start(QStringLiteral(PK_LANDMARK_TRAIN), arguments);
  EXPECT_TRUE(tool.waitForFinished(120000));
  return {tool.exitCode(), tool.readAllStandardOutput().toStdString(),
          tool.readAllStandardError().toStdString()};
}

// Replaces the old content, which lets the table of bad lists reuse one path. The file closes on
// return, so the trainer sees the whole text.
void writeText(const QString& path, const std::string& text)
{
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text.data(), static_cast<qint64>(text.size()));
}

std::string kindWord(PatchKind kind)
{
  switch (kind) {
  case PatchKind::Landmark:
    return "landmark";
  case PatchKind::OtherLandmark:
    return "other";
  case PatchKind::AwayFromFace:
    break;
  }
  return "away";
}

// The synthetic patches as PNG files and a list beside them.
QString writeSet(const QTemporaryDir& dir, const SyntheticPatches& set)
{
  // The heading, the blank line and the remark after each entry are there for the reader to skip.
  std::string list = "# kind path [x y]\n\n";
  for (std::size_t i = 0; i < set.patchCount(); ++i) {
    const TrainingPatch p = set.patch(i);
    // The list names each file relative to its own folder, not to the process's working directory.
    const std::string name = "patches/p" + std::to_string(i) + ".png";
    QDir(dir.path()).mkpath(QStringLiteral("patches"));
    ov::image::io::png::save(ov::string::String((dir.path().toStdString() + "/" + name).c_str()),
                             p.image);
    list += kindWord(p.kind) + " " + name;
    // Only a landmark carries coordinates. std::to_string writes six decimals, which is why the
    // label read back is compared within 1e-5 and not exactly.
    if (p.kind == PatchKind::Landmark)
      list += " " + std::to_string(p.landmark[0]) + " " + std::to_string(p.landmark[1]);
    list += "  # patch " + std::to_string(i) + "\n";
  }
  const QString path = dir.filePath(QStringLiteral("list.txt"));
  writeText(path, list);
  return path;
}

TEST(PatchList, ReadsTheKindsPathsAndLabels)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const SyntheticPatches set(LandmarkMark::Nostril, 2, 1, 1);
  const PatchListSource source(writeSet(dir, set).toStdString());
  ASSERT_EQ(source.patchCount(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const TrainingPatch expected = set.patch(i);
    const TrainingPatch read = source.patch(i);
    EXPECT_EQ(read.kind, expected.kind);
    ASSERT_EQ(read.image.size(), expected.image.size());
    // PNG is lossless, so each pixel has to come back exactly.
    for (int y = 0; y < read.image.rows(); ++y)
      for (int x = 0; x < read.image.cols(); ++x)
        ASSERT_EQ(read.image.rowPointer(y)[x], expected.image.rowPointer(y)[x]);
    if (read.kind == PatchKind::Landmark) {
      EXPECT_LT((read.landmark - expected.landmark).length(), 1e-5);
    }
  }
}

TEST(PkLandmarkTrain, WritesTheSameCascadeWithOneAndFourThreads)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString list = writeSet(dir, SyntheticPatches(LandmarkMark::Nostril, 40, 30, 40));
  const QStringList options{QStringLiteral("--name"),
                            QStringLiteral("nostril_cascade"),
                            QStringLiteral("--max-stages"),
                            QStringLiteral("4"),
                            QStringLiteral("--perceptron-stages"),
                            QStringLiteral("2"),
                            QStringLiteral("--negatives"),
                            QStringLiteral("500"),
                            QStringLiteral("--feature-step"),
                            QStringLiteral("12")};
  QByteArray bytes[2];
  const char* threads[2] = {"1", "4"};
  for (int k = 0; k < 2; ++k) {
    const QString out = dir.filePath(QStringLiteral("cascade") + QString::number(k));
    // Only the thread count and the output path differ between the two runs.
    const ToolRun run =
        runTrainer(options + QStringList{QStringLiteral("--threads"),
                                         QString::fromLatin1(threads[k]), list, out});
    ASSERT_EQ(run.code, 0) << run.error;
    EXPECT_NE(run.out.find("stage 1: perceptrons, "), std::string::npos) << run.out;
    EXPECT_EQ(run.error.rfind("nostril_cascade stage 1/4: 1 weak classifiers, hit ", 0), 0u)
        << run.error;
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    bytes[k] = file.readAll();
  }
  // Also keeps two empty files from passing as equal.
  EXPECT_EQ(bytes[0].left(4), QByteArray::fromHex("88888888"));
  EXPECT_EQ(bytes[0], bytes[1]);
}

TEST(PkLandmarkTrain, RefusesABadListWithItsNameAndLine)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkpath(QStringLiteral("patches"));
  const TrainingPatch patch = SyntheticPatches(LandmarkMark::Nostril, 1, 0, 0).patch(0);
  ov::image::io::png::save(
      ov::string::String((dir.path().toStdString() + "/patches/a.png").c_str()), patch.image);
  const std::string good = "away patches/a.png\n";
  const struct
  {
    const char* what;
    std::string list;
    std::string message;
  } cases[] = {
      {"an unknown kind", good + "face patches/a.png\n", "list.txt:2: unknown patch kind"},
      {"a kind without a path", "away\n", "list.txt:1: \"away\" takes a path"},
      {"one coordinate", good + good + "landmark patches/a.png 3\n",
       "list.txt:3: \"landmark\" takes a path and two coordinates"},
      {"a non-number", "landmark patches/a.png 3 x\n", "list.txt:1: the landmark coordinates"},
      {"a non-finite coordinate", "landmark patches/a.png inf 3\n",
       "list.txt:1: the landmark coordinates"},
      {"no patch at all", "# nothing\n\n", "list.txt: the list holds no patch"},
      {"a landmark outside its patch", "landmark patches/a.png 3 40\n",
       "a.png: the landmark lies outside the patch"},
      {"a missing patch", good + "other patches/missing.png\n", "missing.png: "},
  };
  const QString out = dir.filePath(QStringLiteral("out"));
  for (const auto& row : cases) {
    writeText(dir.filePath(QStringLiteral("list.txt")), row.list);
    const ToolRun run = runTrainer({dir.filePath(QStringLiteral("list.txt")), out});
    EXPECT_EQ(run.code, 1) << row.what;
    EXPECT_NE(run.error.find(row.message), std::string::npos) << row.what << ": " << run.error;
    // The rows share one output path, so a file left by one row would fail the rows after it too.
    EXPECT_FALSE(QFile::exists(out)) << row.what;
  }
  // list.txt still holds the last row's bad list here, yet the message has to be about the option.
  const ToolRun usage = runTrainer({QStringLiteral("--threads"), QStringLiteral("two"),
                                    dir.filePath(QStringLiteral("list.txt")), out});
  EXPECT_EQ(usage.code, 1);
  EXPECT_NE(usage.error.find("--threads takes a whole number"), std::string::npos);
}

} // namespace patch_list_test
