// Movies made here, read back frame by frame: H.264 with B-frames and key
// frames every 12 (moov before and after the media data), frame-accurate
// seeks, the chains stored for the samples; raw tracks decoded exactly; the
// tracks and descriptions the reader refuses.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/movie/QuickTimeMovieReader.h"
#include "posekit/image/movie/QuickTimeTransformChainContainer.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/image/tests/PngTestFiles.h"
#include "posekit/image/tests/movie/ChainTestSupport.h"
#include "posekit/image/tests/movie/MovieReaderTestSupport.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"
#include "platform/movie/MovieAtom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quick_time_movie_reader_test {

using namespace ov::image;
using namespace ov::image::io::movie;
using ov::string::String;
using platform::movie::Atom;
using platform::movie::fourcc;
using posekit::test::attachChains;
using posekit::test::chainBytes;
using posekit::test::failureOf;
using posekit::test::frameNumberOf;
using posekit::test::numberedChain;
using posekit::test::MovieTrack;
using posekit::test::preconditionText;
using Bytes = std::vector<std::uint8_t>;

// Checks that a frame leaves the reader in display order while keeping the chain of the sample it
// was stored in. decodeOrder links the two: its entry i is the display number of the frame in
// sample i + 1.
TEST(QuickTimeMovieReader, H264FramesInOrderWithTheirChains)
{
  initialize();
  ov::test::TestDirectory dir("moviereader");
  for (const bool moovFirst : {false, true}) {
    SCOPED_TRACE(moovFirst ? "moov first" : "moov last");
    const std::string path = dir.path(moovFirst ? "first.mp4" : "last.mp4");
    posekit::test::H264Movie shape;
    shape.moovFirst = moovFirst;
    const std::vector<int> decodeOrder = posekit::test::writeH264Movie(path, shape);
    ASSERT_EQ(decodeOrder.size(), 30u);
    // With a sorted order, sample and display numbers would be the same, and a reader that mixed
    // them up would still pass.
    ASSERT_FALSE(std::is_sorted(decodeOrder.begin(), decodeOrder.end())) << "no B-frames";
    constexpr int kChains = 25; // the last samples have none
    attachChains(path, 1, kChains);

    QuickTimeMovieReader reader{String(path)};
    ASSERT_EQ(reader.size(), 1u);
    const TrackInfo info = reader.trackInfo(0);
    EXPECT_EQ(info.width, 400);
    EXPECT_EQ(info.height, 300);
    EXPECT_EQ(info.image_code, RGB_24U);
    EXPECT_EQ(info.frame_count, 30);
    EXPECT_TRUE(info.has_transform_chain);
    EXPECT_EQ(info.codec_type, fourcc("avc1"));
    // Times are in units of 100 ns: 30 frames of 400,000 (40 ms) make 12,000,000, or 1.2 s.
    EXPECT_EQ(info.duration, 12'000'000);
    EXPECT_EQ(reader.trackDuration(0), 12'000'000);

    const Bytes defaultChain = chainBytes(coords::ImageTransformChain());
    for (int k = 0; k < 30; ++k) {
      SCOPED_TRACE(k);
      // Index and time describe the frame that the coming nextFrame will deliver, so they are
      // asked for before it.
      EXPECT_EQ(reader.frameIndex(0), k);
      EXPECT_EQ(reader.currentTime(0), k * 400'000);
      std::int64_t duration = 0;
      const auto frame = reader.nextFrame(0, &duration);
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->imageCode(), RGB_24U);
      EXPECT_EQ(frame->cols(), 400);
      EXPECT_EQ(frame->rows(), 300);
      EXPECT_EQ(frameNumberOf(*frame), k);
      EXPECT_EQ(duration, 400'000);
      // Frame k lies in sample n (1-based, decode order) and carries chain n - 1.
      const int n = static_cast<int>(
          std::find(decodeOrder.begin(), decodeOrder.end(), k) - decodeOrder.begin() + 1);
      // A frame at position 24 of decodeOrder has n = 25 and carries chain 24, the last one. At
      // position 25 nothing is stored and the default chain is expected.
      EXPECT_EQ(chainBytes(frame->transformChain()),
                n - 1 < kChains ? chainBytes(numberedChain(n - 1)) : defaultChain);
    }
    // Asking again at the end must change nothing: still no frame, and -1 for index and time.
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(reader.nextFrame(0), nullptr);
      EXPECT_TRUE(reader.eof(0));
      EXPECT_EQ(reader.frameIndex(0), -1);
      EXPECT_EQ(reader.currentTime(0), -1);
    }
    // The return value is the time of the frame the reader now stands on, here 0 for the first.
    EXPECT_EQ(reader.rewind(0), 0);
    EXPECT_FALSE(reader.eof(0));
    EXPECT_EQ(frameNumberOf(*reader.nextFrame(0)), 0);
  }
}

// A frame between key frames can only be decoded from an earlier key frame on, so a seek has to
// decode and drop the frames ahead of its target. The number found in the picture shows whether it
// stopped at the right one.
TEST(QuickTimeMovieReader, EverySeekShowsItsFrame)
{
  initialize();
  ov::test::TestDirectory dir("moviereader");
  const std::string path = dir.path("seek.mp4");
  posekit::test::writeH264Movie(path, {});
  QuickTimeMovieReader reader{String(path)};
  // Backwards, then forwards across key frames, then each frame twice.
  std::vector<int> order;
  // After frame k is read the reader stands on k + 1, so each of these seeks goes back by two.
  for (int k = 29; k >= 0; --k)
    order.push_back(k);
  for (int k = 0; k < 30; k += 7)
    order.push_back(k);
  for (int k = 0; k < 30; ++k)
    order.insert(order.end(), {k, k});
  for (const int k : order) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(reader.seekFrame(0, k));
    EXPECT_EQ(reader.frameIndex(0), k);
    const auto frame = reader.nextFrame(0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frameNumberOf(*frame), k);
  }
  // Frame 30 is one past the last. The refused seek leaves the track at its end, not at its former
  // position.
  EXPECT_FALSE(reader.seekFrame(0, 30));
  EXPECT_TRUE(reader.eof(0));
  EXPECT_EQ(reader.frameIndex(0), -1);
  EXPECT_EQ(reader.nextFrame(0), nullptr);
  EXPECT_FALSE(reader.seekFrame(0, -1));
  // A refused seek does not spoil the reader: a valid one works afterwards, and plain reading goes
  // on from its target with frame 14.
  EXPECT_TRUE(reader.seekFrame(0, 13));
  EXPECT_EQ(frameNumberOf(*reader.nextFrame(0)), 13);
  EXPECT_EQ(frameNumberOf(*reader.nextFrame(0)), 14);
}

// Raw samples need no lossy decoding, so each byte can be compared with the value the writer put
// there. The two tracks differ in size, pixel format and frame count, which would show any mixing
// of their state.
TEST(QuickTimeMovieReader, RawTracksDecodeExactly)
{
  initialize();
  ov::test::TestDirectory dir("moviereader");
  const std::string path = dir.path("raw.mov");
  // An odd width: the rows of the RGB track are stored packed.
  posekit::test::writeMovie(path, {{MovieTrack::RAW_RGB, 5, 4, 3}, {MovieTrack::RAW_ARGB, 6, 3, 2}});
  QuickTimeMovieReader reader{String(path)};
  ASSERT_EQ(reader.size(), 2u);
  EXPECT_EQ(reader.trackInfo(0).image_code, RGB_24U);
  EXPECT_EQ(reader.trackInfo(1).image_code, ARGB_32U);
  EXPECT_FALSE(reader.trackInfo(0).has_transform_chain);
  const struct
  {
    unsigned track;
    int frames, cols, rows, bytes;
    ImageCode code;
  } tracks[] = {{0, 3, 5, 4, 3, RGB_24U}, {1, 2, 6, 3, 4, ARGB_32U}};
  // Track 0 is read to its end before track 1 is touched, and track 1 must still begin with its
  // own frame 0.
  for (const auto& t : tracks) {
    for (int k = 0; k < t.frames; ++k) {
      SCOPED_TRACE(testing::Message() << "track " << t.track << " frame " << k);
      const auto frame = reader.nextFrame(t.track);
      ASSERT_NE(frame, nullptr);
      ASSERT_EQ(frame->imageCode(), t.code);
      ASSERT_EQ(frame->cols(), t.cols);
      ASSERT_EQ(frame->rows(), t.rows);
      // The stored rows follow each other without padding, while the frame is read through
      // rowPointer, whatever its row stride. In track 0 a row has 5 * 3 = 15 bytes, so byte 4 of
      // row 2 is byte 34 of the sample.
      for (int y = 0; y < t.rows; ++y)
        for (int x = 0; x < t.cols * t.bytes; ++x)
          ASSERT_EQ(frame->rowPointer(y)[x],
                    posekit::test::rawByte(k, static_cast<std::size_t>(y * t.cols * t.bytes + x)))
              << x << "," << y;
    }
    EXPECT_EQ(reader.nextFrame(t.track), nullptr);
    EXPECT_TRUE(reader.eof(t.track));
  }
}

// One movie with 24-bit samples is copied with another depth written into it and the samples left
// alone. Depending on the depth, the movie reads, fails at the first frame or is refused when
// opened.
TEST(QuickTimeMovieReader, StoredDepthsOfRawTracks)
{
  initialize();
  ov::test::TestDirectory dir("moviereader");
  posekit::test::writeMovie(dir.path("raw.mov"), {{MovieTrack::RAW_RGB, 6, 4, 2}});
  const Bytes raw = posekit::test::readBytes(dir.path("raw.mov"));
  const auto withDepth = [&](std::uint16_t depth) {
    const std::string path = dir.path("depth" + std::to_string(depth) + ".mov");
    posekit::test::writeBytes(path, posekit::test::withStoredDepth(raw, depth));
    return String(path);
  };

  // Gray of 8 bits: reported as GRAY_8U, delivered as RGB_24U through the gray ramp.
  QuickTimeMovieReader gray(withDepth(40));
  // trackInfo tells the stored format and nextFrame the delivered one, so the two codes differ on
  // purpose.
  EXPECT_EQ(gray.trackInfo(0).image_code, GRAY_8U);
  const auto frame = gray.nextFrame(0);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->imageCode(), RGB_24U);
  // At one byte per pixel a row takes 6 bytes, so the picture uses the first 24 of the sample's 72
  // bytes. The ramp runs from white at 0 to black at 255: pixel 2 of row 1 comes from byte 8, and
  // a stored 10 gives 245 in all three channels.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(frame->rowPointer(y)[3 * x + c],
                  255 - posekit::test::rawByte(0, static_cast<std::size_t>(6 * y + x)));

  // Depth 32 on samples of 24-bit rows: too short for the rows it promises, refused unread.
  QuickTimeMovieReader wide(withDepth(32));
  // Opening succeeds, as only the description is looked at. Four rows of 6 * 4 bytes need 96 bytes
  // but the sample has 72, which shows at the first nextFrame.
  EXPECT_EQ(wide.trackInfo(0).image_code, ARGB_32U);
  const auto cut = failureOf([&] { wide.nextFrame(0); });
  EXPECT_EQ(cut.code, 1);
  EXPECT_EQ(cut.message, "An internal error has occured: Failed to "
                         "ICMDecompressionSessionDecodeFrame - Unknown error (-8969)");

  // Depth 1 is refused by the constructor itself, with the code of a failed load.
  const auto oneBit = failureOf([&] { QuickTimeMovieReader reader(withDepth(1)); });
  EXPECT_EQ(oneBit.code, 1102);
  EXPECT_EQ(oneBit.message, "File load failed: This imageformat is not supported under windows");
  // Depths 2 and 4 still open and fail only when a picture is asked for. The constructor stands
  // outside failureOf, so an exception from it would fail the test.
  for (const std::uint16_t depth : {2, 4}) {
    QuickTimeMovieReader reader(withDepth(depth));
    const auto failure = failureOf([&] { reader.nextFrame(0); });
    EXPECT_EQ(failure.code, 1201) << depth;
    EXPECT_EQ(failure.message, "Image error: Failed to create image from pixelbuffer.") << depth;
  }
}

// Two numberings meet here. The movie counts all its tracks from 1, sound included, while the
// reader counts only video tracks from 0, so reader index 1 is movie track 4.
TEST(QuickTimeMovieReader, OnlyVideoTracksCount)
{
  initialize();
  ov::test::TestDirectory dir("moviereader");
  const std::string sound = dir.path("sound.mov");
  posekit::test::writeMovie(sound, {{MovieTrack::SOUND}});
  const auto none = failureOf([&] { QuickTimeMovieReader reader{String(sound)}; });
  EXPECT_EQ(none.code, 1102);
  EXPECT_EQ(none.message, "File load failed: No video tracks in movie");

  const std::string mixed = dir.path("mixed.mov");
  posekit::test::writeMovie(mixed, {{MovieTrack::SOUND},
                                    {MovieTrack::RAW_RGB, 8, 4, 3},
                                    {MovieTrack::SOUND},
                                    {MovieTrack::MJPEG, 32, 16, 4}});
  attachChains(mixed, 4, 2); // the MJPEG track is the movie's fourth
  QuickTimeMovieReader reader{String(mixed)};
  ASSERT_EQ(reader.size(), 2u);
  const auto tracks = QuickTimeMovieReader::getVideoTracks(openMovie(String(mixed)));
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].track_number, 2);
  EXPECT_EQ(tracks[1].track_number, 4);
  EXPECT_EQ(reader.trackInfo(0).codec_type, RAW_CODEC);
  EXPECT_FALSE(reader.trackInfo(0).has_transform_chain);
  EXPECT_EQ(reader.trackInfo(1).codec_type, fourcc("jpeg"));
  EXPECT_TRUE(reader.trackInfo(1).has_transform_chain);
  EXPECT_EQ(reader.trackInfo(1).frame_count, 4);
  // The second video track is read to its end first; the first one must afterwards still deliver a
  // frame.
  for (int k = 0; k < 4; ++k) {
    const auto frame = reader.nextFrame(1);
    ASSERT_NE(frame, nullptr) << k;
    EXPECT_EQ(frame->cols(), 32);
    // The MJPEG samples are stored in display order, so frame k simply carries chain k, without
    // the detour through a decode order.
    EXPECT_EQ(chainBytes(frame->transformChain()),
              chainBytes(k < 2 ? numberedChain(k) : coords::ImageTransformChain()));
  }
  EXPECT_EQ(reader.nextFrame(1), nullptr);
  EXPECT_NE(reader.nextFrame(0), nullptr);
  // Index 2 is the first invalid one. The messages name the container each method checks, and
  // nextFrame checks a different one from trackInfo and seekFrame.
  EXPECT_EQ(failureOf([&] { reader.trackInfo(2); }).message,
            preconditionText("track_index < _video_track_info.size()"));
  EXPECT_EQ(failureOf([&] { reader.seekFrame(2, 0); }).message,
            preconditionText("track_index < _video_track_info.size()"));
  EXPECT_EQ(failureOf([&] { reader.nextFrame(2); }).message,
            preconditionText("track_index < _track_decompressors.size()"));
  EXPECT_EQ(failureOf([] { QuickTimeMovieReader::getVideoTracks(nullptr); }).message,
            preconditionText("movie != NULL"));
}

// The stsd of the movie's first track, as a leaf of its atom tree.
Atom& sampleDescriptions(QuickTimeMovie& movie)
{
  // None of the steps is checked for null, so the movie needs a first track with the complete path
  // down to stsd. The reference points into the movie's tree and changes made through it reach the
  // file with saveMovieAtom.
  return *movie.trackAtom(1)
              .child(fourcc("mdia"))
              ->child(fourcc("minf"))
              ->child(fourcc("stbl"))
              ->child(fourcc("stsd"));
}

// Each movie is written whole, changed in its atom tree and saved. The reader then meets the
// change in the file and has to refuse it in its constructor, before any frame is read.
TEST(QuickTimeMovieReader, DescriptionsAndChainsThatAreRefused)
{
  initialize();
  ov::test::TestDirectory dir("moviereader");
  const std::string path = dir.path("two.mov");
  posekit::test::writeMovie(path, {{MovieTrack::RAW_RGB, 8, 4, 2}});
  {
    const auto movie = openMovie(String(path));
    Atom& stsd = sampleDescriptions(*movie);
    // The first entry again, and a count of 2.
    const std::uint32_t entrySize = std::uint32_t(stsd.payload[8]) << 24 |
                                    std::uint32_t(stsd.payload[9]) << 16 |
                                    std::uint32_t(stsd.payload[10]) << 8 | stsd.payload[11];
    // The payload starts with version and flags and the count, 4 bytes each, so the first entry
    // begins at 8 with its own size. It is copied out first because inserting a range of a vector
    // into itself is not allowed.
    const Bytes entry(stsd.payload.begin() + 8, stsd.payload.begin() + 8 + entrySize);
    stsd.payload.insert(stsd.payload.end(), entry.begin(), entry.end());
    // The count is big-endian in bytes 4 to 7, so its last byte alone turns 1 into 2.
    stsd.payload[7] = 2;
    movie->saveMovieAtom();
  }
  const auto two = failureOf([&] { QuickTimeMovieReader reader{String(path)}; });
  EXPECT_EQ(two.code, 1102);
  EXPECT_EQ(two.message, "File load failed: Only single SampleDescription per media supported.");

  const std::string damaged = dir.path("damaged.mov");
  posekit::test::writeMovie(damaged, {{MovieTrack::RAW_RGB, 8, 4, 2}});
  {
    const auto movie = openMovie(String(damaged));
    Atom udta{fourcc("udta"), {}, {}};
    udta.children.push_back(
        Atom{QuickTimeTransformChainContainer::USER_DATA_TYPE, Bytes{0, 1, 0, 1, 0, 0, 0, 1}, {}});
    // The chain data go into the user data of the track, and the reader looks at them while
    // opening.
    movie->trackAtom(1).children.push_back(udta);
    movie->saveMovieAtom();
  }
  const auto chain = failureOf([&] { QuickTimeMovieReader reader{String(damaged)}; });
  EXPECT_EQ(chain.code, 1102);
  EXPECT_EQ(chain.message, "File load failed: Invalid data");
}

} // namespace quick_time_movie_reader_test

namespace quick_time_movie_reader_test {

// Guards the seed files themselves: one that no longer opened, or had lost its chains, would leave
// the fuzz targets with less to start from.
TEST(QuickTimeMovieReader, TheFuzzSeedsAreMovies)
{
  // The fuzz targets' seeds stay meaningful: each opens, and the one with chains has them.
  initialize();
  // The path climbs four folders from the test's source directory, so moving either the tests or
  // the seeds breaks it.
  const std::string seeds = std::string(PK_TEST_SOURCE_DIR) + "/../../../../fuzz/MovieAtomsSeeds/";
  const struct
  {
    const char* name;
    std::size_t videoTracks;
    bool chains;
  } cases[] = {{"mjpeg.mov", 1, false},
               {"raw-and-sound.mov", 1, false},
               {"raw-with-chains.mov", 1, true},
               {"h264-bframes.mp4", 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuickTimeMovieReader reader{String(seeds + c.name)};
    ASSERT_EQ(reader.size(), c.videoTracks);
    EXPECT_EQ(reader.trackInfo(0).has_transform_chain, c.chains);
    EXPECT_NE(reader.nextFrame(0), nullptr);
  }

  // The movie reader's: the movies of its tests, each read to its end but one it refuses.
  const std::string readerSeeds =
      std::string(PK_TEST_SOURCE_DIR) + "/../../../../fuzz/MovieReaderSeeds/";
  // A seed with frames of -1 has to be refused on opening; for the others the exact number of
  // frames up to the end is known.
  const struct
  {
    const char* name;
    int frames; // -1: refused
    bool chains;
  } readerCases[] = {{"h264-edit-inside-a-frame.mp4", 14, false},
                     {"h264-empty-edit.mp4", 14, false},
                     {"h264-mdat-to-the-end.mp4", 14, true},
                     {"h264-stsz-twice.mp4", -1, false},
                     {"mjpeg-and-sound.mov", 3, false},
                     {"png.mov", 3, false}};
  for (const auto& c : readerCases) {
    SCOPED_TRACE(c.name);
    if (c.frames < 0) {
      // This refusal has code 1, that of a failed movie call, not the 1102 of a movie with an
      // unsupported or invalid description.
      EXPECT_EQ(failureOf([&] { QuickTimeMovieReader reader{String(readerSeeds + c.name)}; }).code,
                1);
      continue;
    }
    QuickTimeMovieReader reader{String(readerSeeds + c.name)};
    EXPECT_EQ(reader.trackInfo(0).has_transform_chain, c.chains);
    int frames = 0;
    // The loop ends at the first null frame, so a track that stops early shows up as too small a
    // count.
    while (reader.nextFrame(0))
      ++frames;
    EXPECT_EQ(frames, c.frames);
  }
}

} // namespace quick_time_movie_reader_test
