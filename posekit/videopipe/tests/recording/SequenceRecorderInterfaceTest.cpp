// The recorders' shared file and limit operations: output names, moving a
// finished movie aside for recompression, and the frame limits from free disk
// space and memory, with the sizes of uncompressed frames.

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageCode.h"
#include "posekit/videopipe/recording/DirectShowCaptureGraph.h"
#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include "../media/MediaTestSupport.h"
#include "RecordingTesting.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sequence_recorder_interface_test {

using CameraPack::SequenceRecorderInterface;
using CameraPack::VideoFormat;
using posekit::test::TempFolder;
using namespace ov::image;

QString q(const std::string& s)
{
  return QString::fromStdString(s);
}

TEST(SequenceRecorderInterfaceTest, OutputNamesTakeFolderBaseNameIndexAndExtension)
{
  TempFolder dir;
  const QString requested = q(dir.file("rec/take.one.avi"));
  QString out;
  testing_support::LogCapture log;
  // The base name ends at the first dot, so take.one.avi becomes take, and index 2 adds _2. An
  // index of -1, as in the next call, adds nothing.
  ASSERT_TRUE(SequenceRecorderInterface::initOutputFile(requested, QStringLiteral(".wmv"), out, 2));
  EXPECT_EQ(out, q(dir.file("rec/take_2.wmv")));
  EXPECT_TRUE(QFileInfo(q(dir.file("rec"))).isDir()) << "a missing folder is made";
  ASSERT_TRUE(SequenceRecorderInterface::initOutputFile(requested, QStringLiteral(".wmv"), out, -1));
  EXPECT_EQ(out, q(dir.file("rec/take.wmv")));
  EXPECT_FALSE(log.contains("Removed existing file: "));
  // A name that already carries the extension is kept whole, dots and all.
  QString whole;
  // A separate variable takes these results, so out still names rec/take.wmv when the old file is
  // written further down.
  ASSERT_TRUE(SequenceRecorderInterface::initOutputFile(q(dir.file("rec/take.one(Tracked).wmv")),
                                                        QStringLiteral(".wmv"), whole, -1));
  EXPECT_EQ(whole, q(dir.file("rec/take.one(Tracked).wmv")));
  ASSERT_TRUE(SequenceRecorderInterface::initOutputFile(q(dir.file("rec/.wmv")), QStringLiteral(".wmv"), whole, -1));
  EXPECT_EQ(whole, q(dir.file("rec/.wmv"))) << "a name that is only the extension has an empty base";

  // Puts a file where the next output would go. The call has to remove it and log that, and it
  // creates no new file itself.
  std::ofstream(out.toStdString()) << "old";
  ASSERT_TRUE(SequenceRecorderInterface::initOutputFile(requested, QStringLiteral(".wmv"), out, -1));
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_TRUE(log.contains("WARNING: Removed existing file: " + out.toStdString()));

  // A non-empty folder of that name cannot be deleted (the tests run as root, so
  // permissions would not stop it).
  std::filesystem::create_directories(dir.file("rec/take_1.wmv/inside"));
  // Index 1 leads to take_1.wmv, which is now a folder with contents, so the removal fails and the
  // call returns false.
  EXPECT_FALSE(SequenceRecorderInterface::initOutputFile(requested, QStringLiteral(".wmv"), out, 1));
  EXPECT_TRUE(log.contains("WARNING: Cannot delete existing file: " + dir.file("rec/take_1.wmv")));
}

class RecompressFileTest : public ::testing::Test
{
protected:
  // The rename hook is global to the process, so a failing one would otherwise carry over into
  // later tests.
  void TearDown() override { CameraPack::Private::setRenameForTesting({}); }

  /// A real movie made by the capture graph.
  QString recordMovie(const QString& path)
  {
    DirectShow::Private::DirectShowCaptureGraph graph(VideoFormat(BGR_24U, 25.0, 64, 48), 4, path, false);
    graph.start();
    for (int k = 0; k < 3; ++k)
      EXPECT_TRUE(graph.pushImage(recording_test::patternImage(BGR_24U, 64, 48, k)));
    // These checks are EXPECT and not ASSERT, because gtest's fatal assertions return without a
    // value and do not compile in a function that returns one.
    EXPECT_TRUE(graph.stop(true, 5000));
    return graph.outputFile();
  }
  TempFolder dir;
};

TEST_F(RecompressFileTest, MovesTheMovieAsideAndCopiesWhenTheRenameFails)
{
  const QString movie = recordMovie(q(dir.file("m/a.wmv")));
  QString uncompressed;
  // The movie is renamed within its own folder with the prefix uncompressed_, which frees the
  // original name for the recompressed result.
  ASSERT_TRUE(CameraPack::Private::initRecompressFile(movie, uncompressed));
  EXPECT_EQ(uncompressed, q(dir.file("m/uncompressed_a.wmv")));
  EXPECT_FALSE(QFileInfo::exists(movie));
  EXPECT_TRUE(QFileInfo::exists(uncompressed));

  const QString second = recordMovie(q(dir.file("m/b.wmv")));
  // Makes every rename fail, so the second movie has to take the copying path.
  CameraPack::Private::setRenameForTesting([](const QString&, const QString&) { return false; });
  testing_support::LogCapture log;
  ASSERT_TRUE(CameraPack::Private::initRecompressFile(second, uncompressed));
  EXPECT_EQ(uncompressed, q(dir.file("m/uncompressed_b.wmv")));
  EXPECT_TRUE(log.contains("Cannot rename file: " + second.toStdString() + " to " +
                           uncompressed.toStdString() + ". Copying instead"));
  // After a copy the original is still there, unlike after a rename. Equal sizes show that the
  // copy is complete.
  EXPECT_EQ(QFileInfo(second).size(), QFileInfo(uncompressed).size());
}

TEST_F(RecompressFileTest, AnInvalidMovieIsRefused)
{
  const std::string path = dir.file("junk.wmv");
  std::ofstream(path) << "not a movie at all";
  testing_support::LogCapture log;
  // The starting value is a marker: a refused call must leave the caller's output name as it was.
  QString uncompressed = QStringLiteral("unchanged");
  EXPECT_FALSE(CameraPack::Private::initRecompressFile(q(path), uncompressed));
  EXPECT_EQ(uncompressed, QStringLiteral("unchanged"));
  EXPECT_TRUE(log.contains("WARNING: Invalid movie file: " + path));
  // A file that does not exist is refused in the same way as one that is no movie.
  EXPECT_FALSE(CameraPack::Private::initRecompressFile(q(dir.file("missing.wmv")), uncompressed));
}

TEST(FrameLimitsTest, DiskLimitKeepsTenMegabytesAndCountsCompressedFramesAsAnEighth)
{
  const VideoFormat gray(GRAY_8U, 30.0, 640, 480);
  testing_support::LogCapture log;
  // Exactly 10 MB is all reserve, so no frame is allowed and the low disk warning is logged.
  EXPECT_EQ(CameraPack::Private::framesToDisk(10, QStringLiteral("/rec"), gray, 2, false), 0);
  EXPECT_TRUE(log.contains("WARNING: Low Disk (<10MB): /rec"));
  // One megabyte is left above the reserve. A push of two images takes 2 * 307200 = 614400 bytes,
  // so one fits. Counted as an eighth, 76800 bytes, 13 fit.
  EXPECT_EQ(CameraPack::Private::framesToDisk(11, QStringLiteral("/rec"), gray, 2, false), 1);
  EXPECT_EQ(CameraPack::Private::framesToDisk(11, QStringLiteral("/rec"), gray, 2, true), 13);
  // A large disk with small frames saturates instead of overflowing into a refusal.
  const VideoFormat tiny(BIT, 30.0, 8, 1);
  // A row of 8 one-bit pixels is padded to 32 bytes, so the true quotient is far beyond the int
  // range and the result stops at 2147483647.
  EXPECT_EQ(CameraPack::Private::framesToDisk(std::uint64_t(1) << 40, QStringLiteral("/rec"), tiny, 1, false),
            2147483647);
  EXPECT_EQ(CameraPack::Private::framesInMemory(std::uint64_t(1) << 62, tiny, 1), 2147483647);
  // Half of the memory over 2 x 307200 bytes per push.
  EXPECT_EQ(CameraPack::Private::framesInMemory(10 * 1228800, gray, 2), 10);
  // No images per push gives a limit of 0 instead of a division by zero.
  EXPECT_EQ(CameraPack::Private::framesInMemory(10 * 1228800, gray, 0), 0);
}

TEST(FrameLimitsTest, AQueueLimitOfBytesHoldsWholeImagesAndAtLeastOne)
{
  // 640 x 480 grey images of 307200 bytes; a 4000 x 3000 display picture of 48000000.
  const VideoFormat gray(GRAY_8U, 30.0, 640, 480);
  const VideoFormat picture(RGB_24U, 30.0, 4000, 3000);
  struct Case
  {
    std::uint64_t bytes;
    // A reference is enough, as both formats are declared before the table and outlive it.
    const VideoFormat& format;
    std::int64_t frames;
  } cases[] = {
      {64u << 20, gray, 218},      {3 * 307200, gray, 3},         {3 * 307200 - 1, gray, 2},
      {1, gray, 1},                {0, gray, 1},                  {64u << 20, picture, 1},
      {96000000, picture, 2},      {~std::uint64_t(0), gray, 2147483647},
  };
  // 64 MiB is 67108864 bytes, which holds 218 whole gray images of 307200. One byte short of three
  // images gives 2, and even a limit of 0 bytes gives 1.
  for (const Case& c : cases)
    EXPECT_EQ(CameraPack::Private::framesInQueue(c.bytes, c.format), c.frames) << c.bytes;
  // An empty format has no frame size to divide by, so here the minimum of one image does not
  // apply.
  EXPECT_EQ(CameraPack::Private::framesInQueue(64u << 20, VideoFormat()), 0) << "no format";
}

TEST(FrameLimitsTest, UncompressedFrameSizesRoundRowsUpToThirtyTwoBytes)
{
  struct Case
  {
    ImageCode code;
    int width;
    std::uint64_t rowBytes;
  } cases[] = {
      {GRAY_8U, 641, 672},  {GRAY_8U, 640, 640},  {BGR_24U, 640, 1920}, {RGB_24U, 640, 2560},
      {BIT, 640, 96},       {BIT, 1, 32},         {YUY2, 640, 1280},    {I420, 640, 960},
      {I420, 641, 992},     {GRAY_16U, 10, 32},   {GRAY_64F, 10, 96},   {BGRA_32U, 9, 64},
  };
  // Each format has 3 rows, so the total is three padded rows. GRAY_8U at 641 pixels goes from 641
  // to 672 bytes, BIT at 640 from 80 to 96, and I420 at 641, with 12 bits per pixel, from 962 to
  // 992. RGB_24U counts 4 bytes per pixel, BGR_24U 3.
  for (const Case& c : cases)
    EXPECT_EQ(CameraPack::Private::uncompressedFrameSize(VideoFormat(c.code, 30.0, c.width, 3)), 3 * c.rowBytes)
        << imageCodeName(c.code) << " " << c.width;
  // BIT no longer divides by zero: it counts its bits.
  EXPECT_GT(CameraPack::Private::framesToDisk(11, QStringLiteral("/rec"), VideoFormat(BIT, 30.0, 640, 480), 1, false), 0);
  EXPECT_EQ(CameraPack::Private::uncompressedFrameSize(VideoFormat()), 0u);
}

TEST(FrameLimitsTest, TheDriveAndMemoryFiguresAreRead)
{
  TempFolder dir;
  const VideoFormat gray(GRAY_8U, 30.0, 64, 48);
  // The figures come from the real machine, so only a positive limit can be expected. The movie
  // file does not exist yet; its folder does.
  EXPECT_GT(SequenceRecorderInterface::maxFramesToDisk(q(dir.file("x.wmv")), gray, 1, false), 0);
  EXPECT_GT(SequenceRecorderInterface::maxFramesInMemory(gray, 1), 0);
}

} // namespace sequence_recorder_interface_test
