// The H.264 encoder and the movie muxer of the media layer: every frame comes
// out once with its own display time and duration, odd sides are coded one
// larger, frames it cannot take are refused, and a movie not finished leaves
// no file.

#include "platform/movie/MediaFile.h"
#include "platform/movie/MovieMuxer.h"
#include "platform/movie/VideoEncoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace video_encoder_test {

using namespace platform::movie;

// Owns tightly packed RGB24 pixels. The frame points into bytes, so the Rgb must live as long as
// the frame is used; a temporary lasts until the end of the send call it is written in.
struct Rgb
{
  int width;
  int height;
  std::vector<std::uint8_t> bytes;
  PixelFrame frame() const { return PixelFrame{width, height, 3 * width, bytes.data()}; }
};

// The pattern shifts with k, so that successive frames differ. Values wrap at 256: byte 60 of
// frame 1 is 300 + 9 = 309, stored as 53.
Rgb rgbFrame(int width, int height, int k)
{
  Rgb f{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(3 * width * height))};
  for (std::size_t i = 0; i < f.bytes.size(); ++i)
    f.bytes[i] = static_cast<std::uint8_t>(i * 5 + static_cast<std::size_t>(k) * 9);
  return f;
}

// Takes packets until none is ready. One send need not yield exactly one packet, so the tests
// drain in a loop and once more after the end.
std::vector<EncodedPacket> drain(VideoEncoder& encoder)
{
  std::vector<EncodedPacket> packets;
  EncodedPacket p;
  while (encoder.receive(p))
    packets.push_back(p);
  return packets;
}

TEST(VideoEncoder, EveryFrameComesOutOnceWithItsDisplayTimeAndDuration)
{
  EncoderSettings settings;
  settings.width = 7;
  settings.height = 5;
  settings.timeScale = 600;
  settings.frameDuration = 20;
  VideoEncoder encoder(settings);
  EXPECT_EQ(encoder.codedWidth(), 8);
  EXPECT_EQ(encoder.codedHeight(), 6);

  // Irregular times, as a camera that drops frames gives them.
  const std::vector<std::int64_t> times = {0, 20, 45, 60, 100, 120, 140, 175, 180, 200, 260, 280};
  std::vector<EncodedPacket> packets;
  for (std::size_t k = 0; k < times.size(); ++k) {
    // Each frame lasts until the next one starts, so the frame at 45 lasts 15; the last has no
    // successor and gets 20.
    const std::int64_t duration = k + 1 < times.size() ? times[k + 1] - times[k] : 20;
    encoder.send(rgbFrame(7, 5, static_cast<int>(k)).frame(), PixelFormat::RGB24, times[k],
                 duration);
    for (EncodedPacket& p : drain(encoder))
      packets.push_back(std::move(p));
  }
  // Frames the encoder still holds back come out after the end is signalled, so the count is
  // checked only after this last drain.
  encoder.sendEnd();
  for (EncodedPacket& p : drain(encoder))
    packets.push_back(std::move(p));

  ASSERT_EQ(packets.size(), times.size());
  EXPECT_TRUE(packets.front().key);
  std::vector<std::int64_t> shown;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const EncodedPacket& p = packets[i];
    // Packets come in decode order, which may differ from display order. Decode times must
    // therefore rise strictly and not pass the display time, while the display time is looked up
    // in the list to find the frame's duration.
    EXPECT_LE(p.decodeTime, p.displayTime);
    if (i > 0) {
      EXPECT_GT(p.decodeTime, packets[i - 1].decodeTime);
    }
    const auto at = std::find(times.begin(), times.end(), p.displayTime);
    ASSERT_NE(at, times.end()) << p.displayTime;
    const std::size_t k = static_cast<std::size_t>(at - times.begin());
    EXPECT_EQ(p.duration, k + 1 < times.size() ? times[k + 1] - times[k] : 20);
    shown.push_back(p.displayTime);
  }
  // Once sorted, the display times must equal the input, which rules out a frame lost or given
  // twice.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, times);
}

TEST(VideoEncoder, RefusesFramesItCannotEncode)
{
  EncoderSettings settings;
  settings.width = 8;
  settings.height = 6;
  const Rgb good = rgbFrame(8, 6, 0);
  const struct
  {
    const char* what;
    std::function<void(VideoEncoder&)> call;
  } refusals[] = {
      {"another size", [](VideoEncoder& e) {
         e.send(rgbFrame(9, 6, 1).frame(), PixelFormat::RGB24, 20, 20);
       }},
      {"a display time not after the last",
       [&](VideoEncoder& e) { e.send(good.frame(), PixelFormat::RGB24, 0, 20); }},
      {"a frame after the end",
       [&](VideoEncoder& e) {
         // Time 40 lies after the frame at 0, so only the end can be the reason for the refusal.
         e.sendEnd();
         e.send(good.frame(), PixelFormat::RGB24, 40, 20);
       }},
  };
  for (const auto& r : refusals) {
    // Each case gets a new encoder that has already taken a good frame at time 0; this is what
    // makes a second frame at 0 come too late.
    VideoEncoder encoder(settings);
    encoder.send(good.frame(), PixelFormat::RGB24, 0, 20);
    EXPECT_THROW(r.call(encoder), MovieError) << r.what;
  }
  settings.width = 0;
  EXPECT_THROW(VideoEncoder{settings}, MovieError);
}

// Runs the same steps twice, without and with finish. The inner scope destroys the muxer before
// the file is looked for, since an unfinished movie is removed only then.
TEST(MovieMuxer, KeepsItsFileOnlyOnceFinished)
{
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("muxer" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EncoderSettings settings;
  settings.width = 8;
  settings.height = 6;
  const Rgb frame = rgbFrame(8, 6, 0);
  for (const bool finish : {false, true}) {
    const std::string path = (dir / (finish ? "finished.mov" : "dropped.mov")).string();
    {
      MovieMuxer muxer(path, 600);
      VideoEncoder encoder(settings);
      const int stream = muxer.addVideoStream(encoder);
      EXPECT_THROW(muxer.copyPackets(stream), MovieError); // before start, and not a copy
      muxer.start();
      EXPECT_THROW(muxer.addVideoStream(encoder), MovieError);
      encoder.send(frame.frame(), PixelFormat::RGB24, 0, 20);
      encoder.sendEnd();
      for (const EncodedPacket& p : drain(encoder))
        muxer.write(stream, p);
      // The file is already there during writing, so its absence after the scope shows that it was
      // removed, not that it was never made.
      EXPECT_TRUE(std::filesystem::exists(path));
      if (finish)
        muxer.finish();
    }
    EXPECT_EQ(std::filesystem::exists(path), finish);
    if (finish) {
      // Reading the movie back shows that the finished file is usable and holds the one frame.
      EXPECT_EQ(MediaFile(path).sampleCount(1), 1);
    }
  }
  std::filesystem::remove_all(dir);
}

} // namespace video_encoder_test
