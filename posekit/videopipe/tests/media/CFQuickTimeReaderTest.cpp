// The reader of ".mov" files, on movies written with FFmpeg's QuickTime
// muxer: channels beyond the tracks refused, the frame rate of the channel's
// duration, the frame read at opening delivered again, one channel per track,
// looping back to frame 0, and nothing after the end without loop.

#include "posekit/videopipe/CFQuickTimeReader.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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

} // namespace
