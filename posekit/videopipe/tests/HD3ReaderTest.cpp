/*
 * Checks the reading of raw 12-bit sequences at two levels: HD3Stream on bytes held in memory, and
 * HD3Reader on files in a temporary folder. The bytes come from Hd3Layout and its helpers, whose
 * pixel formula also gives the expected 8-bit values, so a wrong offset shows up as wrong pixels.
 * The stream tests cover record arithmetic, the 12-bit range, refused headers and a file cut
 * short. The reader tests add the frame pool, looping, start and stop, and the conversion
 * callback.
 */
#include "posekit/videopipe/HD3Reader.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/tests/PipeTesting.h"
#include "posekit/videopipe/tests/SourceFiles.h"

#include <gtest/gtest.h>

#include <sstream>

namespace hd3_reader_test {

using testing_support::Hd3Layout;
using VideoSourcePack::HD3Reader;
using VideoSourcePack::HD3Stream;

std::unique_ptr<std::istream> inMemory(const std::vector<char>& bytes)
{
  return std::make_unique<std::istringstream>(std::string(bytes.begin(), bytes.end()));
}

// Compares the image with the layout's formula, shifted from 12 to 8 bits: frame 2 at (1, 1) is
// 1994 + 31 + 7 = 2032, so 127 is expected. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expectFramePixels(const ov::image::ImageBase& image, const Hd3Layout& layout, int frame)
{
  ASSERT_EQ(image.size(), ov::vector::iVector2(layout.width, layout.height));
  for (int y = 0; y < layout.height; ++y)
    for (int x = 0; x < layout.width; ++x)
      ASSERT_EQ(image.rowPointer(y)[x], Hd3Layout::value(frame, x, y) >> 4)
          << "frame " << frame << " at " << x << "," << y;
}

TEST(HD3Stream, RecordLayoutFrameCountAndPixels)
{
  // k = 2 and s = 10; 20 pixels a row, so that every row has a tail after its group of 16.
  Hd3Layout layout;
  layout.k = 2;
  layout.s = 10;
  layout.width = 20;
  layout.height = 3;
  EXPECT_EQ(layout.recordSize(), 992u + 12 + 10 + 2 * 20 * 3);
  testing_support::LogCapture log;
  HD3Stream stream;
  // The 5 extra bytes leave 3 * 1134 + 5 = 3407 bytes after the 708 of the header: three whole
  // records and a remainder, which is logged and not counted as a frame.
  stream.open(inMemory(testing_support::hd3Bytes(layout, 3, 5)), QStringLiteral("mem.hd3"));
  EXPECT_TRUE(log.contains("WARNING: rem != 0"));
  EXPECT_EQ(stream.numFrames(), 3);
  EXPECT_EQ(stream.recordSize(), layout.recordSize());
  EXPECT_EQ(stream.size(), ov::vector::iVector2(20, 3));
  EXPECT_EQ(stream.fileName(), QStringLiteral("mem.hd3"));
  EXPECT_EQ(stream.frameRate(), 50);
  auto image = ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(0, 0));
  // Frame i's pixels start at 708 + i F + 1014: reading frame 2 after a seek gives its values.
  stream.seek(2);
  EXPECT_EQ(stream.readFrame(*image), 2);
  expectFramePixels(*image, layout, 2);
  EXPECT_TRUE(stream.atEnd());
  EXPECT_EQ(stream.readFrame(*image), -1);
  stream.seek(-5);
  EXPECT_EQ(stream.nextFrameIndex(), 0);
  stream.seek(3);
  EXPECT_EQ(stream.nextFrameIndex(), 0) << "a number at the frame count changes nothing";
  // These reads follow a -1 at the end of the stream, so reaching the end, unlike a short read,
  // leaves the stream usable after a seek.
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(stream.readFrame(*image), f);
    expectFramePixels(*image, layout, f);
  }
}

TEST(HD3Stream, TwelveBitLimit)
{
  Hd3Layout layout;
  layout.width = 17;
  layout.height = 1;
  std::vector<char> bytes = testing_support::hd3Bytes(layout, 2);
  // With k = 1 and s = 16 a record is 496 + 12 + 16 + 34 = 558 bytes, so the pixels of frame 0
  // start at 1232 and those of frame 1 at 1790.
  const std::size_t pixels0 = 708 + layout.recordSize() - 2 * 17;
  const std::size_t pixels1 = pixels0 + layout.recordSize();
  // 4095 in the group, 4095 in the tail of frame 0; 4096 in the tail of frame 1.
  bytes[pixels0 + 0] = '\xff';
  bytes[pixels0 + 1] = '\x0f';
  // Bytes 32 and 33 are pixel 16, the one left over after the group of 16, low byte first: ff 0f
  // is 4095, and 4095 >> 4 is 255.
  bytes[pixels0 + 32] = '\xff';
  bytes[pixels0 + 33] = '\x0f';
  bytes[pixels1 + 32] = '\x00';
  bytes[pixels1 + 33] = '\x10';
  HD3Stream stream;
  stream.open(inMemory(bytes), QStringLiteral("mem.hd3"));
  auto image = ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(17, 1));
  ASSERT_EQ(stream.readFrame(*image), 0);
  EXPECT_EQ(image->rowPointer(0)[0], 255);
  EXPECT_EQ(image->rowPointer(0)[16], 255);
  testing_support::expectFatal([&] { stream.readFrame(*image); }, "Expected 12 bit image");
}

TEST(HD3Stream, RefusesBadHeadersBeforeSizingAnything)
{
  Hd3Layout layout;
  std::vector<char> version2 = testing_support::hd3Bytes(layout, 1);
  version2[545] = 2;
  struct Case
  {
    const char* what;
    std::vector<char> bytes;
    const char* message;
    std::string details;
  };
  // One byte short of a header. Its version byte would be refused as well, so the message shows
  // that the length is checked first.
  std::vector<char> shortHeader(707, '\0');
  shortHeader[545] = 2; // never looked at
  // The size cases below are headers with no record after them. They lack a whole frame too, so
  // getting the size message shows that the size is checked before the frames are counted.
  Hd3Layout wide = layout;
  wide.width = 16385;
  Hd3Layout negative = layout;
  negative.height = -1;
  Hd3Layout zero = layout;
  zero.width = 0;
  Hd3Layout huge = layout;
  huge.width = 0x7fffffff;
  huge.height = 0x7fffffff;
  const std::vector<Case> cases = {
      {"version 2", version2, "Parsing of this hds file type is not implemented", ""},
      {"707 bytes", shortHeader, "Could not read from file", ""},
      {"no whole frame", testing_support::hd3Bytes(layout, 0, 20), "Could not read from file", ""},
      {"too wide", testing_support::hd3Header(wide), "Invalid frame size in file: ", "bad.hd3"},
      {"negative height", testing_support::hd3Header(negative), "Invalid frame size in file: ", "bad.hd3"},
      {"no width", testing_support::hd3Header(zero), "Invalid frame size in file: ", "bad.hd3"},
      {"huge", testing_support::hd3Header(huge), "Invalid frame size in file: ", "bad.hd3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HD3Stream stream;
    // Each case first opens a good file in the same stream, so that the checks after the refusal
    // can tell kept state from fresh state.
    stream.open(inMemory(testing_support::hd3Bytes(layout, 2)), QStringLiteral("good.hd3"));
    testing_support::expectReaderError([&] { stream.open(inMemory(c.bytes), QStringLiteral("bad.hd3")); }, c.message,
                      QString::fromStdString(c.details));
    EXPECT_EQ(stream.fileName(), QStringLiteral("good.hd3")) << "a refused file changes nothing";
    EXPECT_EQ(stream.numFrames(), 2);
  }
}

TEST(HD3Stream, AShortReadGivesNoFrameAndEndsTheStream)
{
  Hd3Layout layout;
  std::vector<char> bytes = testing_support::hd3Bytes(layout, 2);
  HD3Stream stream;
  // The file shrinks after it was opened: the second record is cut short.
  auto text = std::make_unique<std::stringstream>(std::string(bytes.begin(), bytes.end()));
  // A plain pointer to the stream that open takes over, valid only as long as the HD3Stream keeps
  // it.
  std::stringstream* raw = text.get();
  stream.open(std::move(text), QStringLiteral("mem.hd3"));
  const std::string cut(bytes.begin(), bytes.end() - 3);
  // The frame count was settled at open, so seek(1) is still accepted; record 1 now has 21 of its
  // 24 pixel bytes.
  raw->str(cut);
  auto image = ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(4, 3));
  stream.seek(1);
  EXPECT_EQ(stream.readFrame(*image), -1);
  EXPECT_FALSE(stream.good());
  EXPECT_TRUE(stream.atEnd());
  stream.seek(0);
  EXPECT_EQ(stream.readFrame(*image), -1) << "the good flag stays clear until the next open";
}

class HD3ReaderTest : public testing::Test
{
protected:
  testing_support::TemporaryFolder folder;
};

TEST_F(HD3ReaderTest, PlaysTheFileAndStopsOrLoopsAtTheEnd)
{
  Hd3Layout layout;
  const QString path = folder.file("take.hd3");
  testing_support::writeBytes(path, testing_support::hd3Bytes(layout, 3));
  HD3Reader reader(path, 2);
  const CameraPack::VideoFormat format = reader.videoFormat();
  EXPECT_EQ(format.imageCode(), ov::image::GRAY_8U);
  EXPECT_DOUBLE_EQ(format.frameRate(), 50.0);
  EXPECT_EQ(format.size(), ov::vector::iVector2(4, 3));
  EXPECT_EQ(reader.frameRate(), 50);
  EXPECT_EQ(reader.numFrames(), 3);
  EXPECT_EQ(reader.fileName(), path);
  EXPECT_FALSE(reader.streamFlag());
  reader.start();
  for (int f = 0; f < 3; ++f) {
    auto frame = reader.readNextImage({});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frameNumber(), static_cast<std::uint32_t>(f));
    expectFramePixels(*frame->sourceImage().sourceImage(), layout, f);
  }
  {
    testing_support::LogCapture log;
    EXPECT_FALSE(reader.readNextImage({}));
    EXPECT_TRUE(log.contains("WARNING: End of video sequence reached."));
  }
  // Loop mode set after the end takes effect at the next read, which wraps to frame 0 without a
  // call of start.
  reader.setLoop(true);
  auto again = reader.readNextImage({});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->frameNumber(), 0u);
  expectFramePixels(*again->sourceImage().sourceImage(), layout, 0);

  reader.setNextFrameNumber(-5);
  EXPECT_EQ(reader.nextFrameNumber(), 0);
  reader.setNextFrameNumber(2);
  // 3 equals the frame count and is ignored, so the 2 set before it stays; a negative number, in
  // contrast, becomes 0.
  reader.setNextFrameNumber(3);
  EXPECT_EQ(reader.nextFrameNumber(), 2);
}

TEST_F(HD3ReaderTest, AnEmptyPoolConsumesNoFrameAndStopReleasesAWaitingRead)
{
  Hd3Layout layout;
  const QString path = folder.file("take.hd3");
  testing_support::writeBytes(path, testing_support::hd3Bytes(layout, 3));
  HD3Reader reader(path, 1);
  reader.start();
  auto first = reader.readNextImage({});
  ASSERT_TRUE(first);
  EXPECT_EQ(reader.nextFrameNumber(), 1);
  // The only frame of the pool is still held by first. stop must come before the read, which would
  // otherwise wait for a frame that this same thread holds.
  reader.stop();
  EXPECT_FALSE(reader.readNextImage({})) << "a closed pool gives nothing";
  EXPECT_EQ(reader.nextFrameNumber(), 1) << "and no frame of the file was consumed";
  // Given back before start, or the next read would find the pool empty.
  first.reset();
  reader.start();
  auto again = reader.readNextImage({});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->frameNumber(), 0u) << "start rewinds";
}

TEST_F(HD3ReaderTest, AMissingFileIsRefused)
{
  const QString path = folder.file("none.hd3");
  testing_support::expectReaderError([&] { HD3Reader reader(path, 1); }, "Could not open file: ", path);
}

TEST_F(HD3ReaderTest, TheConversionMakesTheFramesImage)
{
  Hd3Layout layout;
  const QString path = folder.file("take.hd3");
  testing_support::writeBytes(path, testing_support::hd3Bytes(layout, 1));
  HD3Reader reader(path, 1);
  reader.start();
  const auto converted = ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(2, 2));
  // The callback returns a 2 by 2 image for a 4 by 3 file, and the comparison is of pointers: the
  // frame has to carry this very object, not a copy.
  auto frame = reader.readNextImage([&](const std::shared_ptr<ov::image::ImageBase>&) { return converted; });
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->sourceImage().sourceImage(), converted);
}

} // namespace hd3_reader_test
