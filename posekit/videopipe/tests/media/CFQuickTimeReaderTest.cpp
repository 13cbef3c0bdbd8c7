// The reader of ".mov" files, on movies written with FFmpeg's QuickTime
// muxer: channels beyond the tracks refused, the frame rate of the channel's
// duration, the frame read at opening delivered again, one channel per track,
// looping back to frame 0, nothing after the end without loop, and nothing more
// once a read has failed.

#include "posekit/videopipe/CFQuickTimeReader.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cf_quick_time_reader_test {

using posekit::test::MovieTrack;
using VideoSourcePack::CFQuickTimeReader;

// The frame of the movie a delivered frame shows: raw frame k starts with the byte 29 k.
int shownFrame(const CameraPack::VideoFrame& frame)
{
  const std::uint8_t first = frame.sourceImage().sourceImage()->rowPointer(0)[0];
  for (int k = 0; k < 8; ++k)
    if (first == posekit::test::rawByte(k, 0))
      return k;
  return -1;
}

TEST(CFQuickTimeReader, AChannelBeyondTheTracksIsRefused)
{
  ov::test::TestDirectory dir("cfquicktimereader");
  const std::string path = dir.path("two.mov");
  posekit::test::writeMovie(path, {{MovieTrack::RAW_RGB, 16, 8, 4}, {MovieTrack::RAW_RGB, 8, 4, 4}});
  try {
    CFQuickTimeReader reader(2, QString::fromStdString(path), 2);
    FAIL() << "opened";
  } catch (const Debug::Error<VideoSourcePack::FileReaderInterface>& e) {
    EXPECT_EQ(e.message(), "Not enough channels in quicktime file: ");
    const std::string details = e.details();
    EXPECT_EQ(details.substr(details.size() - 13), " (channels:2)");
  }
}

TEST(CFQuickTimeReader, FramesOfOneChannelComeInOrderAndLoopToFrameZero)
{
  ov::test::TestDirectory dir("cfquicktimereader");
  const std::string path = dir.path("two.mov");
  posekit::test::writeMovie(path, {{MovieTrack::RAW_RGB, 16, 8, 5}, {MovieTrack::RAW_RGB, 8, 4, 5}});
  const VideoSourcePack::ImageConversion none;
  for (int channel : {0, 1}) {
    SCOPED_TRACE(channel);
    CFQuickTimeReader reader(channel, QString::fromStdString(path), 2);
    EXPECT_EQ(reader.numFrames(), 5);
    EXPECT_EQ(reader.frameRate(), 25);
    EXPECT_EQ(reader.videoFormat().width(), channel == 0 ? 16 : 8);
    for (int k = 0; k < 5; ++k) {
      const auto frame = reader.readNextImage(none);
      ASSERT_TRUE(frame) << k; // frame 0 first, although init read it
      EXPECT_EQ(frame->frameNumber(), static_cast<std::uint32_t>(k));
      EXPECT_EQ(shownFrame(*frame), k);
      EXPECT_EQ(frame->sourceImage().sourceImage()->cols(), channel == 0 ? 16 : 8);
    }
    EXPECT_TRUE(reader.atEnd());
    EXPECT_FALSE(reader.readNextImage(none));
    reader.setLoop(true);
    const auto again = reader.readNextImage(none);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->frameNumber(), 0u);
    EXPECT_EQ(shownFrame(*again), 0);
  }
}

TEST(CFQuickTimeReader, TheFrameRateIsTheChannelsFramesPerSecondRounded)
{
  ov::test::TestDirectory dir("cfquicktimereader");
  const std::string path = dir.path("long.mov");
  posekit::test::writeMovie(path, {{MovieTrack::RAW_RGB, 4, 2, 250, 25}});
  EXPECT_EQ(CFQuickTimeReader(0, QString::fromStdString(path), 1).frameRate(), 25);
  const std::string slow = dir.path("slow.mov");
  posekit::test::writeMovie(slow, {{MovieTrack::RAW_RGB, 4, 2, 6, 4}});
  EXPECT_EQ(CFQuickTimeReader(0, QString::fromStdString(slow), 1).frameRate(), 4);
}

TEST(CFQuickTimeReader, TheFrameRateRoundsHalvesToEven)
{
  // 5 frames over 2 s: 2.5 per second, which rounds to 2.
  ov::test::TestDirectory dir("cfquicktimereader");
  const std::string path = dir.path("five.mov");
  posekit::test::writeMovie(path, {{MovieTrack::RAW_RGB, 4, 2, 5, 25}});
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const char mdhd[] = {'m', 'd', 'h', 'd'};
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin(mdhd), std::end(mdhd));
  ASSERT_NE(at, bytes.end());
  // Version 0: version and flags, two dates, then the time scale.
  const auto scale = static_cast<std::size_t>(at - bytes.begin()) + 16;
  const std::uint32_t timeScale = std::uint32_t{bytes[scale]} << 24 | std::uint32_t{bytes[scale + 1]} << 16 |
                                  std::uint32_t{bytes[scale + 2]} << 8 | bytes[scale + 3];
  const std::vector<std::uint8_t> slow = posekit::test::withMediaDuration(bytes, 2 * timeScale);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(slow.data()),
                                              static_cast<std::streamsize>(slow.size()));
  const CFQuickTimeReader reader(0, QString::fromStdString(path), 1);
  EXPECT_EQ(reader.numFrames(), 5);
  EXPECT_EQ(reader.frameRate(), 2);
}

TEST(CFQuickTimeReader, AFailedReadClosesTheReader)
{
  ov::test::TestDirectory dir("cfquicktimereader");
  const std::string path = dir.path("cut.mov");
  // Frames larger than what the demuxer reads ahead.
  posekit::test::writeMovie(path, {{MovieTrack::RAW_RGB, 320, 240, 5}});
  CFQuickTimeReader reader(0, QString::fromStdString(path), 2);
  // The samples go from under the open reader.
  std::filesystem::resize_file(path, 64);
  const VideoSourcePack::ImageConversion none;
  testing_support::LogCapture log;
  EXPECT_FALSE(reader.readNextImage(none));
  EXPECT_TRUE(log.contains("WARNING: "));
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.numFrames(), 0);
  reader.setLoop(true);
  EXPECT_FALSE(reader.readNextImage(none));
}

} // namespace cf_quick_time_reader_test
