/*
 * Checks playback of single PNG images as a video, found either as a numbered run in a folder or
 * through a list file. The images are written into a fresh temporary folder, each filled with one
 * value, so a single pixel tells which file a frame came from. The tests go from finding the files
 * to reading them: the end, looping, bad images and a read released by stop. Frames are lent from
 * a pool of limited size, so a test that keeps one can make the next read wait.
 */
#include "posekit/videopipe/SeparateFilesReader.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/png/PngSave.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/tests/PipeTesting.h"
#include "posekit/videopipe/tests/SourceFiles.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <thread>

namespace separate_files_reader_test {

using VideoSourcePack::SeparateFilesReader;

// A GRAY_8U image of that size whose pixels all hold value.
void writePng(const QString& path, int value, int cols = 8, int rows = 6)
{
  auto image = ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    std::fill(image->rowPointer(y), image->rowPointer(y) + cols, static_cast<unsigned char>(value));
  ov::image::io::png::save(ov::string::String(path), *image);
}

QString sequenceName(int channel, int n)
{
  return QStringLiteral("img_%1_%2.png").arg(channel).arg(n, 6, 10, QLatin1Char('0'));
}

int pixel(const std::shared_ptr<CameraPack::VideoFrame>& frame)
{
  return frame->sourceImage().sourceImage()->rowPointer(0)[0];
}

class SeparateFilesReaderTest : public testing::Test
{
protected:
  // img_0_000000 .. img_0_000004 and img_0_000006, pixel value 10 n.
  void writeSequence(int count = 5)
  {
    for (int n = 0; n < count; ++n)
      writePng(folder.file(sequenceName(0, n).toStdString()), 10 * n);
    // Number count is left out and count + 1 written, which makes a gap: with 5, files 0 to 4 and
    // 6 exist. The value 99 marks the file after the gap, which must not be played.
    writePng(folder.file(sequenceName(0, count + 1).toStdString()), 99);
  }
  QString dir() const { return QString::fromStdString(folder.path().string()); }

  testing_support::TemporaryFolder folder;
};

TEST_F(SeparateFilesReaderTest, ANumberedSequenceIsTheUnbrokenRunFromTheFirstNumber)
{
  writeSequence();
  SeparateFilesReader reader(0, 2, dir(), QString(), 0);
  EXPECT_EQ(reader.numFrames(), 5);
  EXPECT_EQ(reader.fileName(), dir() + QStringLiteral("/img"));
  const CameraPack::VideoFormat format = reader.videoFormat();
  EXPECT_EQ(format.imageCode(), ov::image::GRAY_8U);
  EXPECT_EQ(format.size(), ov::vector::iVector2(8, 6));
  EXPECT_DOUBLE_EQ(format.frameRate(), 60.0);
  // So does a name whose part before its first dot is the prefix.
  SeparateFilesReader byFile(0, 2, folder.file("img.png"), QString(), 0);
  EXPECT_EQ(byFile.numFrames(), 5);
  // The first argument picks the channel in the name. No img_1_ file exists, and the details name
  // the folder with a slash at the end.
  testing_support::expectReaderError([&] { SeparateFilesReader(1, 2, dir(), QString(), 0); },
                    "Could not find any image at path: ", dir() + QStringLiteral("/"));
}

TEST_F(SeparateFilesReaderTest, ListFilesSkipMissingNamesAndTakeRelativeOnesFromTheirFolder)
{
  writePng(folder.file("a.png"), 1);
  std::filesystem::create_directories(folder.path() / "sub");
  writePng(folder.file("sub/b.png"), 2);
  const QString absolute = folder.file("a.png");
  // Names are split at line ends, spaces and tabs. The absolute name stays as it is, sub/b.png is
  // taken from the folder of the list, and gone.png is dropped with one message.
  testing_support::writeBytes(folder.file("take.lst"),
                              [&] {
                                const std::string text = absolute.toStdString() + "\n  sub/b.png\tgone.png\n";
                                return std::vector<char>(text.begin(), text.end());
                              }());
  testing_support::LogCapture log;
  SeparateFilesReader reader(0, folder.file("take.lst"), 2);
  ASSERT_EQ(reader.numFrames(), 2);
  EXPECT_EQ(reader.fileNames()[0], absolute);
  EXPECT_EQ(reader.fileNames()[1], dir() + QStringLiteral("/sub/b.png"));
  int missing = 0;
  for (const std::string& message : log.messages())
    if (message == (dir() + QStringLiteral("/gone.png does not exists.")).toStdString())
      ++missing;
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(reader.fileName(), folder.file("take.lst"));

  testing_support::expectReaderError([&] { SeparateFilesReader(0, folder.file("none.lst"), 2); },
                    "File does not exist: ", folder.file("none.lst"));
  // A list of white space alone exists but holds no name, so it fails with the message for no
  // images, not the one for a missing file.
  testing_support::writeBytes(folder.file("empty.lst"), {' ', '\n'});
  testing_support::expectReaderError([&] { SeparateFilesReader(0, folder.file("empty.lst"), 2); },
                    "Could not find any image at path: ", folder.file("empty.lst"));
}

TEST_F(SeparateFilesReaderTest, ListsOfArbitraryBytesNeverCrash)
{
  std::vector<char> bytes;
  // 131 is odd, so 256 steps run through every byte value once and the 4096 bytes hold each of
  // them 16 times, zero and line ends included.
  for (int i = 0; i < 4096; ++i)
    bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
  testing_support::writeBytes(folder.file("noise.lst"), bytes);
  testing_support::LogCapture log;
  testing_support::expectReaderError([&] { SeparateFilesReader(0, folder.file("noise.lst"), 2); },
                    "Could not find any image at path: ", folder.file("noise.lst"));
}

TEST_F(SeparateFilesReaderTest, ACapitalPngPassesTheFirstCheckButNotTheRead)
{
  writePng(folder.file("A.PNG"), 5);
  testing_support::writeBytes(folder.file("caps.lst"), {'A', '.', 'P', 'N', 'G'});
  SeparateFilesReader reader(0, folder.file("caps.lst"), 2);
  // The constructor accepts the name, and the failure comes only at the first read, as a fatal
  // program error instead of a reader error.
  testing_support::expectFatal([&] { reader.readNextImage({}); }, "Unrecognized file format");
}

TEST_F(SeparateFilesReaderTest, DeliversEveryImageAndReportsTheEndAtTheNextCall)
{
  writeSequence(3);
  SeparateFilesReader reader(0, 4, dir(), QString(), 0);
  for (int n = 0; n < 3; ++n) {
    auto frame = reader.readNextImage({});
    ASSERT_TRUE(frame) << n;
    EXPECT_EQ(frame->frameNumber(), static_cast<std::uint32_t>(n));
    EXPECT_EQ(pixel(frame), 10 * n);
  }
  // The end is known right after the last image, but the warning waits for the read that finds
  // nothing.
  EXPECT_TRUE(reader.atEnd());
  testing_support::LogCapture log;
  EXPECT_FALSE(reader.readNextImage({}));
  EXPECT_TRUE(log.contains("WARNING: End of sequence reached."));

  reader.setLoop(true);
  reader.rewind();
  std::vector<std::uint32_t> numbers;
  for (int i = 0; i < 5; ++i) {
    auto frame = reader.readNextImage({});
    ASSERT_TRUE(frame);
    numbers.push_back(frame->frameNumber());
  }
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1, 2, 0, 1}));
}

TEST_F(SeparateFilesReaderTest, ImagesOfAnotherSizeOrUnreadableOnesGiveNoFrame)
{
  writePng(folder.file("img_0_000000.png"), 1);
  writePng(folder.file("img_0_000001.png"), 2, 4, 4);
  testing_support::writeBytes(folder.file("img_0_000002.png"), {'n', 'o', 't'});
  writePng(folder.file("img_0_000003.png"), 4);
  SeparateFilesReader reader(0, 4, dir(), QString(), 0);
  // All four count, the bad ones included: numFrames goes by the names in the run.
  ASSERT_EQ(reader.numFrames(), 4);
  ASSERT_TRUE(reader.readNextImage({}));
  testing_support::LogCapture log;
  EXPECT_FALSE(reader.readNextImage({}));
  EXPECT_TRUE(log.contains("WARNING: Unexpected image dimensions detected in image sequence: " +
                           folder.file("img_0_000001.png").toStdString()));
  // An empty frame here is not the end: the bad file still uses up its number, so the good one
  // after it arrives as 3.
  EXPECT_FALSE(reader.readNextImage({}));
  EXPECT_TRUE(log.contains("WARNING: Could not load image: " + folder.file("img_0_000002.png").toStdString()));
  auto after = reader.readNextImage({});
  ASSERT_TRUE(after) << "playback goes on after a bad image";
  EXPECT_EQ(after->frameNumber(), 3u);
}

TEST_F(SeparateFilesReaderTest, StopReleasesAReadWaitingForAPool)
{
  writeSequence(3);
  SeparateFilesReader reader(0, 1, dir(), QString(), 0);
  // held keeps the only frame of the pool lent until the test ends, so nothing but stop can let
  // the second read return.
  auto held = reader.readNextImage({});
  ASSERT_TRUE(held);
  std::atomic<bool> returned{false};
  std::shared_ptr<CameraPack::VideoFrame> second;
  // The one image and frame are lent: the read waits for a return.
  std::thread reading([&] {
    second = reader.readNextImage({});
    returned = true;
  });
  reader.stop();
  // second is a plain pointer written by the other thread, so it may be looked at only after join.
  // If stop released nothing, the test would hang here.
  reading.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(second);
}

} // namespace separate_files_reader_test
