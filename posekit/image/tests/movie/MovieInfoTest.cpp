// Movie information of movies the tests make: track counts, sizes, frame
// counts, durations and rates, the best image codes of stored depths, and
// files that are no movies.

#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/movie/MovieInfo.h"
#include "posekit/image/tests/PngTestFiles.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"
#include "posekit/image/movie/QuickTimeMovieReader.h"
#include "posekit/image/movie/QuickTimeUtilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace movie_info_test {

using namespace ov::image;
using namespace ov::image::io::movie;
using ov::string::String;
using posekit::test::failureOf;
using posekit::test::MovieTrack;
using posekit::test::preconditionText;

constexpr std::uint32_t kMjpegCodec = 0x6A706567; // "jpeg"

TEST(MovieFramework, InitializeOnlyCountsUp)
{
  // Other tests in the same process may already have called initialize(), so only the growth of
  // the count is compared, not its value.
  const int before = initializationCount();
  initialize();
  initialize();
  EXPECT_EQ(initializationCount(), before + 2);
  EXPECT_TRUE(isInitialized());
}

TEST(MovieFramework, BestImageCodeOfCodecAndDepth)
{
  // The codec is decided before the depth: 40 and 1 give GRAY_8U and BIT for raw data but RGB_24U
  // for "jpeg". 0x8021 is 33 with the top bit set; as a signed 16-bit number it is -32735, so a
  // lookup that masked the high bits away would wrongly answer BIT.
  const struct
  {
    std::uint32_t codec;
    std::int16_t depth;
    ImageCode code;
  } cases[] = {
      {RAW_CODEC, 1, BIT},
      {RAW_CODEC, 33, BIT},
      {RAW_CODEC, 32, ARGB_32U},
      {RAW_CODEC, 40, GRAY_8U},
      {RAW_CODEC, 24, RGB_24U},
      {RAW_CODEC, 16, RGB_24U},
      {RAW_CODEC, static_cast<std::int16_t>(0x8021), RGB_24U}, // negative, not 33
      {kMjpegCodec, 40, RGB_24U},
      {kMjpegCodec, 1, RGB_24U},
  };
  // std::hex stays in force for the whole message, so the depth is printed in hexadecimal too: 40
  // appears as 28.
  for (const auto& c : cases)
    EXPECT_EQ(bestImageCode(c.codec, c.depth), c.code) << std::hex << c.codec << " " << c.depth;
}

// What Info should report for one image track. Sound tracks get no entry, so the index here counts
// image tracks only.
struct ExpectedTrack
{
  int cols;
  int rows;
  std::uint32_t frames;
  // Counted in units of 100 ns: 10 frames at 25 per second last 0.4 s, which is 4'000'000.
  std::int64_t duration;
  double rate;
  ImageCode code;
};

TEST(MovieInfo, TracksOfMoviesMadeHere)
{
  initialize();
  ov::test::TestDirectory dir("movieinfo");
  const struct
  {
    const char* what;
    std::vector<MovieTrack> tracks;
    // The expected answer of codec() for the whole movie. The mixed movie expects false although
    // its last track is MJPEG.
    bool compressed;
    std::vector<ExpectedTrack> expected;
  } cases[] = {
      {"one raw track", {{MovieTrack::RAW_RGB, 16, 8, 10}}, false,
       {{16, 8, 10, 4'000'000, 25.0, RGB_24U}}},
      {"250 raw frames at 25 per second", {{MovieTrack::RAW_RGB, 8, 8, 250}}, false,
       {{8, 8, 250, 100'000'000, 25.0, RGB_24U}}},
      {"an MJPEG track", {{MovieTrack::MJPEG, 32, 16, 12, 30}}, true,
       {{32, 16, 12, 4'000'000, 30.0, RGB_24U}}},
      {"sound between raw and MJPEG",
       {{MovieTrack::RAW_RGB, 16, 8, 5}, {MovieTrack::SOUND}, {MovieTrack::MJPEG, 48, 32, 5}},
       false,
       {{16, 8, 5, 2'000'000, 25.0, RGB_24U}, {48, 32, 5, 2'000'000, 25.0, RGB_24U}}},
  };
  // Each case writes over the same file, so the Info of one round must be built after that round's
  // writeMovie.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path("movie.mov");
    posekit::test::writeMovie(path, c.tracks);
    const Info info{String(path)};
    // This has to stop the test on a mismatch, because the loop below uses the track number as an
    // index into c.expected.
    ASSERT_EQ(info.numTracks(), c.expected.size());
    EXPECT_EQ(info.codec(), c.compressed);
    for (unsigned t = 0; t < info.numTracks(); ++t) {
      const ExpectedTrack& e = c.expected[t];
      EXPECT_EQ(info.imageSize(t), ov::vector::iVector2(e.cols, e.rows));
      EXPECT_EQ(info.frameCount(t), e.frames);
      EXPECT_EQ(info.duration(t), e.duration);
      EXPECT_EQ(info.frameRate(t), e.rate);
      EXPECT_EQ(info.bestImageCode(t), e.code);
    }
    // The first index past the end is the tightest check of the bound: 1 for the movies of one
    // track, 2 for the mixed one.
    EXPECT_EQ(failureOf([&] { info.frameCount(info.numTracks()); }).message,
              preconditionText("track_index < numTracks()"));
  }
}

TEST(MovieInfo, TheStoredDepthChoosesTheImageCode)
{
  initialize();
  ov::test::TestDirectory dir("movieinfo");
  posekit::test::writeMovie(dir.path("raw.mov"), {{MovieTrack::RAW_RGB, 16, 8, 3}});
  // The movie is encoded once, and each case changes the depth in a fresh copy of these bytes, so
  // no case builds on the one before.
  const auto raw = posekit::test::readBytes(dir.path("raw.mov"));
  const struct
  {
    std::uint16_t depth;
    ImageCode code;
  } cases[] = {{40, GRAY_8U}, {33, BIT}, {32, ARGB_32U}, {0x8021, RGB_24U}};
  for (const auto& c : cases) {
    const std::string path = dir.path("depth.mov");
    posekit::test::writeBytes(path, posekit::test::withStoredDepth(raw, c.depth));
    const Info info{String(path)};
    ASSERT_EQ(info.numTracks(), 1u);
    EXPECT_EQ(info.bestImageCode(0), c.code) << c.depth;
    // The same file is read a second way, through the reader's track list. The depth must come
    // back as the signed 16-bit value, -32735 for 0x8021, while the codec stays raw because only
    // the depth bytes were changed.
    const auto tracks = QuickTimeMovieReader::getVideoTracks(openMovie(String(path)));
    EXPECT_EQ(tracks.at(0).depth, static_cast<std::int16_t>(c.depth));
    EXPECT_EQ(tracks.at(0).codec_type, RAW_CODEC);
  }
}

TEST(MovieInfo, ATrackWithoutDurationHasNoRate)
{
  initialize();
  ov::test::TestDirectory dir("movieinfo");
  posekit::test::writeMovie(dir.path("raw.mov"), {{MovieTrack::RAW_RGB, 16, 8, 3}});
  const std::string path = dir.path("still.mov");
  // Only the duration in the media header becomes 0; the sample tables still describe three
  // frames.
  posekit::test::writeBytes(
      path, posekit::test::withMediaDuration(posekit::test::readBytes(dir.path("raw.mov")), 0));
  const Info info{String(path)};
  ASSERT_EQ(info.numTracks(), 1u);
  EXPECT_EQ(info.duration(0), 0);
  // Frames divided by a duration of 0 would give infinity or NaN, so a rate of exactly 0 is
  // required.
  EXPECT_EQ(info.frameRate(0), 0.0);
}

TEST(MovieInfo, FilesThatAreNoMoviesHaveNoTracks)
{
  initialize();
  ov::test::TestDirectory dir("movieinfo");
  posekit::test::writeMovie(dir.path("good.mov"), {{MovieTrack::RAW_RGB, 16, 8, 3}});
  const auto good = posekit::test::readBytes(dir.path("good.mov"));
  // The first path is never written, the second holds plain text, and the third is a real movie
  // cut short.
  const std::vector<std::string> paths{
      dir.path("missing.mov"),
      dir.write("text.mov", "This is not a movie, only some text.\n"),
      [&] {
        // writeMovie asks for no special layout, so the muxer puts the moov atom behind the media
        // data, and the first 40 bytes do not reach it.
        posekit::test::writeBytes(dir.path("cut.mov"),
                                  posekit::test::PngBytes(good.begin(), good.begin() + 40));
        return dir.path("cut.mov");
      }(),
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Info info{String(path)};
    EXPECT_EQ(info.numTracks(), 0u);
    // Without tracks codec() answers true, unlike for the raw movies above, so it cannot be used
    // to tell whether a file is a movie.
    EXPECT_TRUE(info.codec());
    // With no tracks even index 0 breaks the precondition.
    EXPECT_EQ(failureOf([&] { info.frameCount(info.numTracks()); }).message,
              preconditionText("track_index < numTracks()"));
  }
}

} // namespace movie_info_test
