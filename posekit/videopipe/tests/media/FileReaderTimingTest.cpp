// The file reader graph's timing rules: when frame numbers can control
// playback and how many frames there are, where a seek's frame lands, and
// which sample times are delivered around starts and seeks.

#include "posekit/videopipe/media/FileReaderTiming.h"

#include "platform/movie/StreamDecoder.h"

#include <gtest/gtest.h>

#include <climits>

namespace file_reader_timing_test {

using namespace DirectShow::Private;
using platform::movie::StreamFacts;

StreamFacts facts(double rate, std::int64_t count, double duration, bool seekable)
{
  StreamFacts f;
  f.width = 64;
  f.height = 48;
  f.frameRate = rate;
  f.storedFrameCount = count;
  f.storedDuration = duration;
  f.seekable = seekable;
  return f;
}

TEST(FileReaderTiming, FrameNumbersNeedARateAStoredLengthAndSeeking)
{
  struct Case
  {
    StreamFacts facts;
    bool valid;
    std::int64_t count;
  };
  const Case cases[] = {
      {facts(25.0, 100, 4.0, true), true, 100},
      {facts(25.0, -1, 4.0, true), true, 100},        // duration x rate
      {facts(10.0, -1, 0.25, true), true, 2},         // 2.5 rounds to even
      {facts(10.0, -1, 0.35, true), true, 4},         // 3.5 rounds to even
      {facts(30000.0 / 1001, 300, 0.0, true), true, 300},
      {facts(0.0, 100, 4.0, true), false, -1},        // no rate
      {facts(25.0, -1, 0.0, true), false, -1},        // nothing stored (raw streams)
      {facts(25.0, 100, 4.0, false), false, -1},      // not seekable
      {facts(25.0, -1, 1e12, true), false, -1},       // beyond 32-bit frame numbers
  };
  for (const Case& c : cases) {
    const FileFrameNumbering n = frameNumberingOf(c.facts);
    EXPECT_EQ(n.valid, c.valid) << c.facts.frameRate << " " << c.facts.storedDuration;
    EXPECT_EQ(n.frameCount, c.count) << c.facts.frameRate << " " << c.facts.storedDuration;
  }
}

TEST(FileReaderTiming, SeekFramesCountBackFromTheEndAndWrap)
{
  EXPECT_EQ(normalisedFrame(-1, 100), 99);
  EXPECT_EQ(normalisedFrame(-100, 100), 0);
  EXPECT_EQ(normalisedFrame(-101, 100), 99);
  EXPECT_EQ(normalisedFrame(100, 100), 0);
  EXPECT_EQ(normalisedFrame(250, 100), 50);
  EXPECT_EQ(normalisedFrame(42, 100), 42);
  EXPECT_EQ(normalisedFrame(INT_MIN, 100), 52); // 100 - 48
  EXPECT_EQ(normalisedFrame(INT_MAX, 100), 47);
  EXPECT_EQ(normalisedFrame(3, 0), -1);
}

TEST(FileReaderTiming, SamplesAfterAStartComeInTimeOrderOnly)
{
  FileSampleFilter filter;
  EXPECT_TRUE(filter.accept(0.0)); // the first whatever its time (last is -1)
  EXPECT_TRUE(filter.accept(0.04));
  EXPECT_FALSE(filter.accept(0.04)); // same time as the last one
  EXPECT_FALSE(filter.accept(0.02));
  EXPECT_TRUE(filter.accept(0.08));
  filter.reset(); // stop or rewind
  EXPECT_TRUE(filter.accept(0.0));
}

TEST(FileReaderTiming, AfterASeekOnlyASampleNearTheTargetIsDelivered)
{
  const double d = 1.0 / 25;
  FileSampleFilter filter;
  filter.accept(3.0);
  filter.seekTo(10, d);
  EXPECT_TRUE(filter.seeking());
  EXPECT_FALSE(filter.accept(8 * d));         // the key frame before it
  EXPECT_FALSE(filter.accept(10 * d - 0.0075)); // exactly the tolerance away
  EXPECT_FALSE(filter.accept(10 * d + 0.0075));
  EXPECT_TRUE(filter.accept(10 * d + 0.007));
  EXPECT_FALSE(filter.seeking());
  EXPECT_FALSE(filter.accept(10 * d + 0.007)); // then time order again
  EXPECT_TRUE(filter.accept(11 * d));

  filter.seekTo(5, d);
  filter.cancelSeek();
  EXPECT_TRUE(filter.accept(4.5 * d)); // past the frame before the target
  EXPECT_FALSE(filter.accept(3 * d));
}

} // namespace file_reader_timing_test
