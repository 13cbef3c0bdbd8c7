// The media writer: Windows Media video in ASF and raw frames in AVI, read back
// through the probe and the stream decoder upright with the values written;
// sound kept through wmav2 and read by the sound decoder; unknown names and a
// writer never finished leave no file.

#include "platform/movie/MediaFile.h"
#include "platform/movie/MediaWriter.h"
#include "platform/movie/MovieProbe.h"
#include "platform/movie/StreamDecoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace media_writer_test {

using namespace platform::movie;

// The first character goes into the lowest byte, so Y800 becomes 0x30303859. Going through uint8_t
// keeps a negative char from setting all the higher bits.
constexpr std::uint32_t fourcc(char a, char b, char c, char d)
{
  return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
         std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}

// Each test gets a directory that is removed afterwards, even when an assertion fails. The process
// id in its name keeps test programs running at the same time apart.
class MediaWriterTest : public ::testing::Test
{
protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("pk_media_writer_" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file(const std::string& name) const { return (dir / name).string(); }
};

/// A picture whose value at (x, y) depends on both, one byte per channel.
std::uint8_t value(int x, int y, int c, int k)
{
  // For example x = 13, y = 7, c = 1, k = 2 gives 39 + 35 + 40 + 14 = 128. Sums above 255 wrap. A
  // flipped row, swapped channel or wrong frame therefore changes the value.
  return std::uint8_t((x * 3 + y * 5 + c * 40 + k * 7) & 0xff);
}

// A tag of 0 means that the probe's codec tag is not compared for this case.
struct RawCase
{
  const char* name;
  InputPixels input;
  int bytes;
  std::uint32_t tag;
  bool bottomUp;
};

TEST_F(MediaWriterTest, RawAviFramesReadBackUprightWithTheirValues)
{
  const RawCase cases[] = {
      {"bgr24 bottom-up", InputPixels::BGR24, 3, 0, true},
      {"bgra bottom-up", InputPixels::BGRA, 4, 0, true},
      {"grey Y800 top-down", InputPixels::Gray8, 1, fourcc('Y', '8', '0', '0'), false},
  };
  const int w = 40, h = 30, frames = 3;
  for (const RawCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    // The cases share one file name, so each writer replaces the movie of the case before.
    const std::string path = file("raw.avi");
    {
      MediaWriter writer(path, "avi");
      const int s = writer.addVideoStream(
          {"rawvideo", w, h, 25, 1, 0, rc.input, rc.tag, rc.bottomUp});
      writer.start();
      std::vector<std::uint8_t> picture(static_cast<std::size_t>(w * h * rc.bytes));
      for (int k = 0; k < frames; ++k) {
        // The picture is filled top row first in every case; bottomUp concerns the rows in the
        // file, not those handed over. The fourth byte of BGRA stays 0, and grey takes the values
        // of channel 1 to match the green byte compared below.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int c = 0; c < rc.bytes; ++c)
              picture[static_cast<std::size_t>((y * w + x) * rc.bytes + c)] =
                  rc.bytes == 4 && c == 3 ? 0 : value(x, y, rc.bytes == 1 ? 1 : c, k);
        // The stride is w * bytes with no padding, and k is the frame's number, counted from 0.
        writer.writeVideo(s, picture.data(), w * rc.bytes, k);
      }
      writer.finish();
    }
    // The writer is finished and destroyed by now, so the probe sees a complete file.
    const ProbeResult probe = probeMovieFile(path);
    ASSERT_EQ(probe.failure, ProbeResult::Failure::None);
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_TRUE(probe.streams[0].raw);
    if (rc.tag) {
      EXPECT_EQ(probe.streams[0].codecTag, rc.tag);
    }
    StreamDecoder decoder(path);
    EXPECT_EQ(decoder.facts().width, w);
    EXPECT_NEAR(decoder.facts().frameRate, 25.0, 1e-6);
    BgrFrame frame;
    int k = 0;
    for (; decoder.next(frame); ++k) {
      // Bottom row first: row r of the decoder's buffer is picture row h - 1 - r.
      for (int y : {0, 7, h - 1})
        for (int x : {0, 13, w - 1}) {
          // With h = 30, picture row 0 is found in buffer row 29 and picture row 29 in buffer row
          // 0.
          const std::uint8_t* bgr = frame.data + (h - 1 - y) * frame.step + x * 3;
          if (rc.bytes == 1) {
            EXPECT_EQ(bgr[1], value(x, y, 1, k)) << x << "," << y;
          } else {
            for (int c = 0; c < 3; ++c)
              EXPECT_EQ(bgr[c], value(x, y, c, k)) << x << "," << y << "," << c;
          }
        }
    }
    // The loop runs until the decoder has no more, so both lost and surplus frames show here.
    EXPECT_EQ(k, frames);
  }
}

// The rows are read before rowsRead is called: what the caller writes into them from then on
// (a picture it reuses or releases) is not in the movie, coded or raw.
TEST_F(MediaWriterTest, RowsChangedOnceReadAreNotInTheMovie)
{
  // Raw frames must match exactly, while the coded ones may be off by up to 12 levels.
  const struct
  {
    const char* codec;
    const char* container;
    const char* name;
    int tolerance;
  } cases[] = {{"rawvideo", "avi", "raw.avi", 0}, {"wmv2", "asf", "coded.wmv", 12}};
  // At these sizes the largest colour value is 63 + 47 + 80 + 40 = 230, so nothing wraps and the
  // coder meets no sharp edge.
  const int w = 64, h = 48, frames = 3;
  // A smooth picture, which the coded movie keeps within a few levels.
  const auto smooth = [](int x, int y, int b, int k) { return std::uint8_t(x + y + 40 * b + 20 * k); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    const std::string path = file(c.name);
    int calls = 0;
    {
      MediaWriter writer(path, c.container);
      const int s = writer.addVideoStream({c.codec, w, h, 25, 1, 4000000, InputPixels::BGRA, 0, true});
      writer.start();
      std::vector<std::uint8_t> picture(static_cast<std::size_t>(w * h * 4));
      // The whole picture is filled anew for each frame, since the callback has overwritten the
      // previous one.
      for (int k = 0; k < frames; ++k) {
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int b = 0; b < 4; ++b)
              picture[static_cast<std::size_t>((y * w + x) * 4 + b)] = b == 3 ? 0 : smooth(x, y, b, k);
        // The callback overwrites the buffer with 0xFF as soon as the writer says it has read the
        // rows. Had the writer kept a pointer instead of the pixels, the movie would show 255.
        writer.writeVideo(s, picture.data(), w * 4, k, [&] {
          ++calls;
          std::fill(picture.begin(), picture.end(), std::uint8_t{0xFF});
        });
      }
      writer.finish();
    }
    // The callback must run once per frame; without this count, a writer that never called it
    // would pass.
    EXPECT_EQ(calls, frames);
    StreamDecoder decoder(path);
    BgrFrame frame;
    int k = 0;
    // The points lie at least 4 pixels inside the picture, and rows are again counted from the
    // bottom of the buffer.
    for (; decoder.next(frame); ++k)
      for (int y : {4, h / 2, h - 5})
        for (int x : {4, w / 2, w - 5})
          for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(frame.data[(h - 1 - y) * frame.step + x * 3 + b], smooth(x, y, b, k), c.tolerance)
                << k << ": " << x << "," << y << "," << b;
    EXPECT_EQ(k, frames);
  }
}

TEST_F(MediaWriterTest, Wmv2InAsfWithSoundKeepsBothStreams)
{
  const std::string path = file("clip.wmv");
  const int w = 64, h = 48;
  {
    MediaWriter writer(path, "asf");
    const int v = writer.addVideoStream({"wmv2", w, h, 30, 1, 1000000, InputPixels::BGR24});
    const int a = writer.addAudioStream({"wmav2", 8000, 1, 32000});
    writer.start();
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(w * h * 3), 128);
    // Integer division gives 266 samples a frame, so 30 frames carry 7980 samples, slightly less
    // than a second at 8000 Hz.
    std::vector<float> tone(8000 / 30);
    // Sound and pictures are written in turns, each block of sound covering about the time of its
    // frame.
    for (int k = 0; k < 30; ++k) {
      writer.writeVideo(v, picture.data(), w * 3, k);
      for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(0.3f * float(i));
      writer.writeAudio(a, tone.data(), static_cast<int>(tone.size()));
    }
    writer.finish();
  }
  const ProbeResult probe = probeMovieFile(path);
  ASSERT_EQ(probe.failure, ProbeResult::Failure::None);
  ASSERT_EQ(probe.streams.size(), 2u);
  EXPECT_EQ(probe.streams[0].kind, StreamKind::Video);
  EXPECT_EQ(probe.streams[0].codecTag, fourcc('W', 'M', 'V', '2'));
  EXPECT_EQ(probe.streams[1].kind, StreamKind::Audio);
  StreamDecoder decoder(path);
  BgrFrame frame;
  int frames = 0;
  while (decoder.next(frame)) {
    // The picture is a uniform 128, so one byte is enough: the blue of pixel 10 in buffer row 10,
    // allowed to be 6 levels off after coding.
    EXPECT_NEAR(frame.data[frame.step * 10 + 30], 128, 6);
    ++frames;
  }
  EXPECT_EQ(frames, 30);
  AudioStreamDecoder sound(path);
  EXPECT_EQ(sound.sampleRate(), 8000);
  EXPECT_EQ(sound.channels(), 1);
  const float* samples = nullptr;
  int got = 0, total = 0;
  while (sound.next(samples, got))
    total += got;
  // Of the 7980 samples written, more than 7000 must come back; the margin allows for what the
  // codec drops or adds at block boundaries.
  EXPECT_GT(total, 7000);
}

TEST_F(MediaWriterTest, UnknownNamesAndUnfinishedFilesAreRefusedAndLeaveNothing)
{
  const std::string path = file("none.avi");
  EXPECT_THROW(MediaWriter(path, "no-such-container"), MovieError);
  {
    MediaWriter writer(path, "avi");
    EXPECT_THROW(writer.addVideoStream({"no-such-codec", 8, 8}), MovieError);
    // The encoder's name is known, but it codes sound and so cannot make a video stream.
    EXPECT_THROW(writer.addVideoStream({"wmav2", 8, 8}), MovieError);
    EXPECT_THROW(writer.addVideoStream({"rawvideo", 0, 8}), MovieError);
    // The refused streams above leave the writer usable: a valid one can still be added and
    // started.
    const int s = writer.addVideoStream({"rawvideo", 8, 8, 25, 1, 0, InputPixels::Gray8});
    writer.start();
    std::vector<std::uint8_t> picture(64);
    writer.writeVideo(s, picture.data(), 8, 0);
    // Frame number 0 has already been written, so a second frame with the same number is refused.
    EXPECT_THROW(writer.writeVideo(s, picture.data(), 8, 0), MovieError);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  // The file existed inside the scope. As finish was not called, destroying the writer removes it.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_THROW(AudioStreamDecoder("/no/such/file.wav"), MovieError);
}

} // namespace media_writer_test
