// Movies whose tables FFmpeg's demuxer reads otherwise than ours, or whose
// counts would cost memory the bytes never prove, each refused when it opens;
// frames of another size than their description; and the decoded codecs the
// reader once got wrong: PNG frames (every one a key frame) and MJPEG's
// full-range pictures.

#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/movie/QuickTimeMovieReader.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/image/tests/PngTestFiles.h"
#include "posekit/image/tests/movie/MovieReaderTestSupport.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"
#include "platform/movie/BigEndian.h"
#include "platform/movie/MediaFile.h"
#include "platform/movie/MovieAtom.h"
#include "platform/movie/TrackTable.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace quick_time_movie_damage_test {

using namespace ov::image;
using namespace ov::image::io::movie;
using ov::string::String;
using platform::movie::appendU32;
using platform::movie::Atom;
using platform::movie::fourcc;
using platform::movie::readU32;
using posekit::test::atomAt;
using posekit::test::failureOf;
using posekit::test::MovieTrack;
using Bytes = std::vector<std::uint8_t>;

// Gives the trak's stbl atom by reference, so changes reach the caller's tree. The whole path must
// exist, because a missing atom would mean dereferencing null.
Atom& sampleTableOf(Atom& trak)
{
  return *atomAt(trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
}

// The process's peak resident memory so far, in bytes.
std::int64_t peakMemory()
{
  // Linux counts ru_maxrss in KiB. The peak never falls, so the difference of two calls shows only
  // growth beyond the earlier peak.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::int64_t{usage.ru_maxrss} * 1024;
}

// A file of size bytes holding the bytes at its start and nothing (a hole) behind them.
void writeSparse(const std::string& path, const Bytes& head, std::int64_t size)
{
  posekit::test::writeBytes(path, head);
  // Truncating to a larger size extends the file with a hole that reads as zeros and takes no disk
  // space.
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// 536'870'912 bytes, which still fits the 32-bit size field of an atom.
constexpr std::int64_t kSparseSize = std::int64_t{512} << 20;

TEST(QuickTimeMovieDamage, TablesReadOtherwiseAndUnprovedCountsAreRefusedOnOpen)
{
  initialize();
  ov::test::TestDirectory dir("moviedamage");
  const std::string original = dir.path("original.mp4");
  // The default movie has 30 frames, the number that the hand-made tables and the last check below
  // rely on.
  posekit::test::writeH264Movie(original, {});

  // Each case changes its own copy of the movie, so the original stays intact for the check at the
  // end.
  const auto changed = [&](const std::string& name, const std::function<void(Atom&)>& change) {
    const std::string path = dir.path(name);
    posekit::test::writeBytes(path, posekit::test::readBytes(original));
    posekit::test::changeFirstTrack(path, [&](Atom& trak) { change(sampleTableOf(trak)); });
    return path;
  };
  // A second copy of a table, its numbers changed: the demuxer reads the last one.
  const auto duplicate = [](std::uint32_t type, std::size_t firstEntry, std::size_t entrySize) {
    // Captured by value, because the lambda runs after the call that made it has returned.
    return [=](Atom& stbl) {
      Atom copy = *stbl.child(type);
      // Numbers are big-endian, so byte 3 of each is the lowest, and flipping its last bit turns
      // 512 into 513. In stsz the sizes start at 12. In stts and ctts the first entry starts at 8,
      // so 12 with steps of 8 changes the times and leaves the run counts as they were.
      for (std::size_t at = firstEntry; at + 4 <= copy.payload.size(); at += entrySize)
        copy.payload[at + 3] ^= 1;
      stbl.children.push_back(copy);
    };
  };

  // A reordered track of 2^25 samples of one byte each in a sparse file: a display order of
  // 12 bytes a sample for a count no stored entry proves.
  const std::string reordered = dir.path("reordered.mp4");
  {
    Atom moov = platform::movie::readMovieAtom(platform::movie::FileByteSource(original));
    Atom& stbl = sampleTableOf(*moov.child(fourcc("trak")));
    // 33'554'432 samples; at 12 bytes each their display order would take 384 MiB, far over the
    // limit checked below.
    constexpr std::uint32_t kSamples = 1u << 25;
    Bytes stsz, stts, ctts;
    // A size other than 0 in the second field applies to every sample, so these 12 bytes describe
    // the whole track with no list of sizes.
    for (const std::uint32_t v : {0u, 1u, kSamples})
      appendU32(stsz, v);
    for (const std::uint32_t v : {0u, 1u, kSamples, 512u})
      appendU32(stts, v);
    // Two runs, one sample with offset 1024 and all others with 512, so the run counts add up to
    // kSamples. The differing offsets keep the track from being a plain one in decode order.
    for (const std::uint32_t v : {0u, 2u, 1u, 1024u, kSamples - 1, 512u})
      appendU32(ctts, v);
    stbl.child(fourcc("stsz"))->payload = stsz;
    stbl.child(fourcc("stts"))->payload = stts;
    stbl.child(fourcc("ctts"))->payload = ctts;
    Bytes file;
    platform::movie::appendAtom(moov, file);
    for (const std::uint32_t v : {0u, fourcc("mdat")}) // to the end of the file
      appendU32(file, v);
    writeSparse(reordered, file, kSparseSize);
  }
  // A moov of 512 MiB: 8 bytes of header and a hole.
  const std::string hugeMoov = dir.path("huge-moov.mov");
  {
    Bytes head;
    // The declared size equals the file's length, so the atom does not run past the end of the
    // file.
    appendU32(head, static_cast<std::uint32_t>(kSparseSize));
    appendU32(head, fourcc("moov"));
    writeSparse(hugeMoov, head, kSparseSize);
  }

  // The initializers call changed, so all files are written before the first memory measurement.
  const struct
  {
    const char* what;
    std::string path;
  } cases[] = {
      {"a second sample size table", changed("stsz.mp4", duplicate(fourcc("stsz"), 12, 4))},
      {"a second time-to-sample table", changed("stts.mp4", duplicate(fourcc("stts"), 12, 8))},
      {"a second composition table", changed("ctts.mp4", duplicate(fourcc("ctts"), 12, 8))},
      {"sizes in stsz and stz2",
       changed("stz2.mp4",
               [](Atom& stbl) {
                 // Version and flags, three reserved bytes and a field width of 16 bits, then the
                 // count. The 60 bytes that follow are 30 sizes of 0x0101, which is 257.
                 Bytes stz2{0, 0, 0, 0, 0, 0, 0, 16};
                 appendU32(stz2, 30);
                 stz2.resize(stz2.size() + 60, 1);
                 stbl.children.push_back(Atom{fourcc("stz2"), stz2, {}});
               })},
      {"more sizes than the chunks hold",
       changed("more.mp4",
               [](Atom& stbl) {
                 Bytes& stsz = stbl.child(fourcc("stsz"))->payload;
                 // Byte 11 is the lowest of the sample count, which goes from 30 to 35 to match
                 // the five sizes appended next.
                 stsz[11] += 5;
                 for (int i = 0; i < 5; ++i)
                   appendU32(stsz, 10);
                 // The last time run covers them too.
                 Bytes& stts = stbl.child(fourcc("stts"))->payload;
                 // The last run is 8 bytes long, its count first, so the count's lowest byte lies
                 // 5 from the end. Raising it keeps the time table in step with the 35 sizes.
                 stts[stts.size() - 5] += 5;
               })},
      {"a reordered track of one size, in a sparse file", reordered},
      {"a moov of 512 MiB, in a sparse file", hugeMoov},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t before = peakMemory();
    // Only the constructor runs here, so the refusal has to come from opening the file and not
    // from reading a frame.
    const auto failure = failureOf([&] { QuickTimeMovieReader reader{String(c.path)}; });
    EXPECT_EQ(failure.code, 1);
    EXPECT_EQ(failure.message, "An internal error has occured: QuickTime function call failed - "
                               "File is not a QuickTime movie.");
    // 64 MiB is well below both the 384 MiB of a display order and the 512 MiB of the moov, so
    // allocating either and touching its memory would show.
    EXPECT_LT(peakMemory() - before, std::int64_t{64} << 20);
  }
  // The file they were made of opens.
  QuickTimeMovieReader reader{String(original)};
  EXPECT_EQ(reader.trackInfo(0).frame_count, 30);
}

TEST(QuickTimeMovieDamage, FramesOfAnotherSizeThanTheirDescriptionAreRefused)
{
  initialize();
  ov::test::TestDirectory dir("moviedamage");
  const struct
  {
    // A JPEG picture carries its own size, so changing the description alone makes the two
    // disagree. The cases cover descriptions both smaller and larger than the picture.
    int width, height;   // the frames
    std::uint16_t w, h;  // the description
  } cases[] = {{64, 32, 8, 4}, {512, 256, 8, 4}, {64, 32, 128, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " as " << c.w << "x" << c.h);
    const std::string path = dir.path("sized.mov");
    posekit::test::writeMovie(path, {{MovieTrack::MJPEG, c.width, c.height, 2}});
    posekit::test::writeBytes(path, posekit::test::withStoredSize(posekit::test::readBytes(path), c.w, c.h));
    QuickTimeMovieReader reader{String(path)};
    // Opening succeeds and reports the description's size; the mismatch comes out only when a
    // frame is decoded.
    EXPECT_EQ(reader.trackInfo(0).width, c.w);
    EXPECT_EQ(reader.trackInfo(0).height, c.h);
    const auto failure = failureOf([&] { reader.nextFrame(0); });
    EXPECT_EQ(failure.code, 1);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the end of the message open.
    EXPECT_EQ(failure.message.rfind("An internal error has occured: Failed to "
                                    "ICMDecompressionSessionDecodeFrame - ",
                                    0),
              0u)
        << failure.message;
  }
}

TEST(QuickTimeMovieDamage, PngFramesDecodeExactly)
{
  initialize();
  ov::test::TestDirectory dir("moviedamage");
  const std::string path = dir.path("png.mov");
  constexpr int kCols = 24, kRows = 10, kFrames = 4;
  posekit::test::writeMovie(path, {{MovieTrack::PNG, kCols, kRows, kFrames}});
  QuickTimeMovieReader reader{String(path)};
  EXPECT_EQ(reader.trackInfo(0).codec_type, fourcc("png "));
  // The second pass shows that after the null at the end rewind makes the same frames readable
  // again from the first.
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < kFrames; ++k) {
      SCOPED_TRACE(k);
      const auto frame = reader.nextFrame(0);
      ASSERT_NE(frame, nullptr);
      ASSERT_EQ(frame->imageCode(), RGB_24U);
      // PNG is lossless, so every byte must match. A packed row has 72 bytes, so the first byte of
      // row 1 is rawByte(k, 72).
      for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < 3 * kCols; ++x)
          ASSERT_EQ(frame->rowPointer(y)[x],
                    posekit::test::rawByte(k, static_cast<std::size_t>(y * 3 * kCols + x)))
              << x << "," << y;
    }
    EXPECT_EQ(reader.nextFrame(0), nullptr);
    reader.rewind(0);
  }
}

// The luma FFmpeg's own MJPEG decoder gives the centre of the sample.
int decodedLuma(const Bytes& sample)
{
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Stays -1 when opening, sending or receiving fails, a value no decoded pixel can have.
  int luma = -1;
  if (avcodec_open2(context, codec, nullptr) == 0 &&
      av_new_packet(packet, static_cast<int>(sample.size())) == 0) {
    // av_new_packet allocates the padding that decoders may read past the data, which the plain
    // vector does not promise.
    std::copy(sample.begin(), sample.end(), packet->data);
    if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0)
      luma = frame->data[0][frame->height / 2 * frame->linesize[0] + frame->width / 2];
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return luma;
}

TEST(QuickTimeMovieDamage, MjpegFramesDecodeQuietlyInTheirFullRange)
{
  initialize();
  ov::test::TestDirectory dir("moviedamage");
  const std::string path = dir.path("mjpeg.mov");
  constexpr int kFrames = 8;
  posekit::test::writeMovie(path, {{MovieTrack::MJPEG, 32, 16, kFrames}});
  std::vector<int> lumas;
  {
    // The expected values are taken before stderr is captured, so anything the direct decoder
    // prints is not counted against the reader. Tracks are numbered from 1 here and samples from
    // 0.
    const auto movie = openMovie(String(path));
    Bytes sample;
    for (int k = 0; k < kFrames; ++k) {
      movie->media().readSample(movie->trackTable(1).trackId(), k, sample);
      lumas.push_back(decodedLuma(sample));
    }
  }
  // Saved only now, after writeMovie may have set the level itself. INFO lets FFmpeg's warnings
  // through, so an empty capture means the reader caused none.
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_INFO);
  testing::internal::CaptureStderr();
  std::vector<std::uint8_t> centres;
  {
    // The reader lives in its own block so that messages from closing it are captured too.
    QuickTimeMovieReader reader{String(path)};
    while (const auto frame = reader.nextFrame(0))
      for (int c = 0; c < 3; ++c)
        centres.push_back(frame->rowPointer(8)[3 * 16 + c]);
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  // Restored before the checks, because a failing ASSERT leaves the test at once and would pass
  // the level on to later tests.
  av_log_set_level(level);
  EXPECT_EQ(printed, "");
  ASSERT_EQ(centres.size(), 3u * kFrames);
  // With neutral chroma, red, green and blue all equal the luma in full range. Taken as limited
  // range, frame 1 with luma 16 would turn black, far outside the tolerance of 2 that allows for
  // rounding.
  for (int k = 0; k < kFrames; ++k)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(centres[static_cast<std::size_t>(3 * k + c)], lumas[static_cast<std::size_t>(k)], 2)
          << k << " " << c;
  // Full range: frame k is of luma 16 k, frame 0 black.
  EXPECT_LE(centres[0], 2);
}

} // namespace quick_time_movie_damage_test
