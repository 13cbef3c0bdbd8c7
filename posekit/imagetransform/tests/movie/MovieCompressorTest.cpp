// Movie recompression: raw movies made by the movie writer recompressed and
// read back (frames, sizes, display times, chains, matrices), copied sound
// tracks, the status and progress sent, and the failures, after which no
// destination remains and the source is as it was.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/movie/MovieInfo.h"
#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/tests/movie/ChainTestSupport.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"
#include "posekit/imagetransform/MovieCompressor.h"
#include "posekit/imagetransform/MovieReader.h"
#include "posekit/imagetransform/MovieWriter.h"
#include "posekit/imagetransform/detail/QuickTimeMovieCompressor.h"
#include "posekit/imagetransform/tests/movie/FileSizeLimit.h"
#include "platform/movie/BigEndian.h"
#include "platform/movie/MediaFile.h"
#include "platform/movie/MovieAtom.h"
#include "platform/movie/TrackTable.h"
#include "platform/movie/VideoEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::image::io::movie {

// Found by argument-dependent lookup from the test's comparisons and messages.
static bool operator==(const QuickTimeMovieCompressor::Status& a,
                       const QuickTimeMovieCompressor::Status& b)
{
  // Takes in all seven fields, since a field left out here would go unchecked when the recorded
  // statuses are compared as whole vectors.
  return a.num_tracks == b.num_tracks && a.track_index == b.track_index &&
         a.frame_index == b.frame_index && a.num_frames == b.num_frames &&
         a.frames_done == b.frames_done && a.frames_total == b.frames_total && a.mode == b.mode;
}

// gtest uses this to print the statuses of a failed comparison. The fields come in the order in
// which the tests brace-initialize a Status, so a printed line can be matched to its expected
// entry.
static std::ostream& operator<<(std::ostream& out, const QuickTimeMovieCompressor::Status& s)
{
  return out << "{tracks " << s.num_tracks << ", track " << s.track_index << ", frame "
             << s.frame_index << " of " << s.num_frames << ", done " << s.frames_done << " of "
             << s.frames_total << ", mode " << s.mode << "}";
}

} // namespace ov::image::io::movie

namespace movie_compressor_test {

using namespace ov::image;
using namespace ov::image::io::movie;
using ov::string::String;
using ov::vector::iVector2;
using posekit::test::chainBytes;
using posekit::test::numberedChain;

/// Frame k of a camera: a smooth picture moving with k (what an encoder codes well), with
/// chain number k.
std::shared_ptr<ImageBase> cameraFrame(ImageCode code, int cols, int rows, int k)
{
  // The picture is drawn in RGB whatever the code. For 32 x 24 and k = 35, red reaches at most 40
  // + 155 + 35 = 230 and blue falls to 200 - 96 - 35 = 69, so no byte wraps. A much larger k would
  // wrap and break the smoothness the PSNR limit counts on.
  auto rgb = ops::create::create(RGB_24U, iVector2(cols, rows));
  for (int y = 0; y < rows; ++y) {
    unsigned char* row = rgb->rowPointer(y);
    for (int x = 0; x < cols; ++x) {
      row[3 * x] = static_cast<unsigned char>(40 + (x * 160) / cols + k);
      row[3 * x + 1] = static_cast<unsigned char>(60 + (y * 120) / rows);
      row[3 * x + 2] = static_cast<unsigned char>(200 - ((x + y) * 100) / (cols + rows) - k);
    }
  }
  std::shared_ptr<ImageBase> frame = rgb;
  if (code != RGB_24U) {
    frame = ops::create::create(code, iVector2(cols, rows));
    ops::convert::convertImageBase(*rgb, *frame, ops::convert::SCALE);
  }
  // Set after the conversion, on the image that is returned, so the chain does not depend on the
  // conversion carrying it over.
  frame->setImageTransformChain(numberedChain(k));
  return frame;
}

/// The frame as 24-bit RGB.
std::shared_ptr<ImageBase> asRgb(const ImageBase& frame)
{
  // psnr() steps three bytes per pixel, so a grey frame has to pass through here before it is
  // compared.
  auto rgb = ops::create::create(RGB_24U, frame.size());
  ops::convert::convertImageBase(frame, *rgb, ops::convert::SCALE);
  return rgb;
}

/// The peak signal-to-noise ratio of decoded over the area of expected (both RGB_24U; the
/// decoded frame may be larger), in dB; 99 for equal pixels.
double psnr(const ImageBase& decoded, const ImageBase& expected)
{
  // Walks the area of expected only, so decoded must be at least that large, and padding beyond it
  // does not count. A difference of 1 in every byte gives a mean square of 1, about 48.1 dB; 30 dB
  // stands for a mean square of about 65, or 8 levels.
  double squares = 0.0;
  for (int y = 0; y < expected.rows(); ++y)
    for (int x = 0; x < 3 * expected.cols(); ++x) {
      const double d = double(decoded.rowPointer(y)[x]) - double(expected.rowPointer(y)[x]);
      squares += d * d;
    }
  const double mse = squares / (3.0 * expected.cols() * expected.rows());
  // Equal pixels would divide by zero; 99 stands in as a finite value above the limits tested.
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

/// The mean difference of the bytes of column cols (the padding of an odd width) from those
/// of column cols - 1, which it repeats.
double paddingDifference(const ImageBase& frame, int cols)
{
  // The frame needs at least cols + 1 columns. For cols = 15, bytes 45 to 47 of a row are compared
  // with bytes 42 to 44. All rows of the frame count, a padded last row included.
  double sum = 0.0;
  for (int y = 0; y < frame.rows(); ++y)
    for (int c = 0; c < 3; ++c)
      sum += std::abs(double(frame.rowPointer(y)[3 * cols + c]) -
                      double(frame.rowPointer(y)[3 * (cols - 1) + c]));
  return sum / (3.0 * frame.rows());
}

// Pixel format and size of one source track; a camera's place in the vector is its track index.
struct Camera
{
  ImageCode code;
  int cols;
  int rows;
};

/// A raw movie of the cameras' frames 0 ... frames - 1, interleaved, track t's matrix moved by
/// (10 + t, -4.5).
void writeRawMovie(const std::string& path, const std::vector<Camera>& cameras, int frames)
{
  Writer writer;
  writer.open(String(path));
  // All tracks are added before the first frame is written, in vector order, so that the index t
  // given to writeFrame() below names the right one.
  for (std::size_t t = 0; t < cameras.size(); ++t) {
    TrackSettings settings{cameras[t].code, cameras[t].cols, cameras[t].rows};
    settings.matrix[0][2] = 10.0 + static_cast<double>(t);
    settings.matrix[1][2] = -4.5;
    writer.newTrack(settings);
  }
  for (int k = 0; k < frames; ++k)
    for (std::size_t t = 0; t < cameras.size(); ++t)
      writer.writeFrame(static_cast<int>(t),
                        *cameraFrame(cameras[t].code, cameras[t].cols, cameras[t].rows, k));
  // Closed here so that the callers can open the file or read its bytes as soon as this returns.
  writer.close();
}

std::vector<std::uint8_t> fileBytes(const std::string& path)
{
  // A file that cannot be opened gives an empty vector, so a source that had vanished would differ
  // from its bytes taken before.
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/// The 36 bytes of the track's tkhd matrix (a version-0 header).
std::vector<std::uint8_t> trackMatrixBytes(const QuickTimeMovie& movie, int track)
{
  // In a version-0 header the matrix follows 40 bytes: 24 of version, times, id and duration, 8
  // reserved, and 8 of layer, group, volume and padding. Its nine 32-bit values end at byte 76,
  // hence the size check; a missing or shorter atom gives an empty vector.
  const platform::movie::Atom* tkhd = movie.trackAtom(track).child(platform::movie::fourcc("tkhd"));
  if (!tkhd || tkhd->payload.size() < 76)
    return {};
  return std::vector<std::uint8_t>(tkhd->payload.begin() + 40, tkhd->payload.begin() + 76);
}

/// The track's display times, sorted.
std::vector<std::int64_t> displayTimes(const platform::movie::TrackTable& table)
{
  // Samples are stored in decoding order, which differs from display order once there are
  // B-frames. Sorting lets an encoded track be compared with its raw source.
  std::vector<std::int64_t> times;
  for (std::int64_t s = 0; s < table.sampleCount(); ++s)
    times.push_back(table.displayTime(s));
  std::sort(times.begin(), times.end());
  return times;
}

// Returns the what() of the exception thrown by call, for searching. Without a throw the text
// returned holds none of the texts looked for, so the caller's check fails. Exceptions not derived
// from std::exception pass through.
std::string failureText(const std::function<void()>& call)
{
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// gtest builds a new fixture object for each test, so initialize() runs ahead of each test body
// and dir is constructed anew.
class MovieCompressorTest : public ::testing::Test
{
protected:
  void SetUp() override { initialize(); }
  ov::test::TestDirectory dir{"moviecompressor"};
};

TEST_F(MovieCompressorTest, RawTracksBecomeH264TracksWithTheirFramesTimesChainsAndMatrices)
{
  // An even and an odd camera; more frames than a key-frame interval.
  const std::vector<Camera> cameras = {{RGB_24U, 32, 24}, {GRAY_8U, 15, 9}};
  // 36 frames exceed the 30-frame key interval, so a track whose sole key frame is frame 0 fails
  // the checks below.
  constexpr int kFrames = 36;
  const std::string source = dir.path("raw.mov");
  const std::string destination = dir.path("h264.mov");
  writeRawMovie(source, cameras, kFrames);

  Compressor compressor;
  compressor.compress(String(source), String(destination));

  // The source's movie time scale (the muxer's own is 1000).
  const platform::movie::Atom moov =
      platform::movie::readMovieAtom(platform::movie::FileByteSource(destination));
  const platform::movie::Atom* mvhd = moov.child(platform::movie::fourcc("mvhd"));
  // Byte 12 holds the time scale in version 0 only, after 4 bytes of version and flags and two
  // 4-byte times; version 1 has 8-byte times. Hence the assertion before the read.
  ASSERT_TRUE(mvhd && mvhd->payload.size() >= 16 && mvhd->payload[0] == 0);
  EXPECT_EQ(platform::movie::readU32(mvhd->payload.data() + 12), 600u);

  // Braces are needed: with parentheses this would declare a function taking a String named
  // destination. The same goes for the readers.
  const Info info{String(destination)};
  ASSERT_EQ(info.numTracks(), 2u);
  EXPECT_TRUE(info.codec()); // no raw track left
  const std::shared_ptr<QuickTimeMovie> raw = openMovie(String(source));
  const std::shared_ptr<QuickTimeMovie> movie = openMovie(String(destination));
  Reader reader{String(destination)};
  // Frames in another order than shown (B-frames) somewhere: display times and chains must
  // survive the reordering.
  bool reordered = false;
  for (int t = 0; t < 2; ++t) {
    const Camera& camera = cameras[static_cast<std::size_t>(t)];
    SCOPED_TRACE(testing::Message() << "track " << t);
    // QuickTimeMovie counts its tracks from 1, the reader from 0, so t + 1 and t name the same
    // track in this loop.
    const platform::movie::TrackTable& table = movie->trackTable(t + 1);
    EXPECT_EQ(table.description().format, platform::movie::fourcc("avc1"));
    EXPECT_EQ(table.timeScale(), 600);
    // Asserted, not just expected, because the loops below index samples up to kFrames.
    ASSERT_EQ(table.sampleCount(), kFrames);
    // The source's display times, frame k at 20 k.
    EXPECT_EQ(displayTimes(table), displayTimes(raw->trackTable(t + 1)));
    // Key frames at most 30 frames apart.
    std::int64_t last_key = 0;
    // Goes through the samples in stored order, measuring from the last key frame seen. Key frames
    // at 0 and 30 pass; 0 and 31 fail.
    for (std::int64_t s = 0; s < kFrames; ++s) {
      if (table.isSync(s)) {
        EXPECT_LE(s - last_key, 30);
        last_key = s;
      }
      // Without reordering, sample s would be shown at 20 s. A sample 1 shown at 60, for example,
      // proves frames were stored out of display order. The flag gathers over both tracks.
      reordered = reordered || table.displayTime(s) != 20 * s;
    }
    // The loop measures gaps between key frames; this covers the run after the last one. With 36
    // frames the last key frame must be sample 6 or later.
    EXPECT_LE(kFrames - last_key, 30);
    EXPECT_EQ(trackMatrixBytes(*movie, t + 1), trackMatrixBytes(*raw, t + 1));

    // Frames in display order: each close to its source frame and with its chain; an odd
    // side comes back one larger.
    for (int k = 0; k < kFrames; ++k) {
      // Each track has its own reading position: track 0 is read to its end before track 1 is
      // begun, although the source was written interleaved.
      const std::shared_ptr<ImageBase> frame = reader.nextFrame(t);
      ASSERT_TRUE(frame) << "frame " << k;
      // A 15 x 9 camera comes back as 16 x 10, since 4:2:0 colour halves both sides; 32 x 24 stays
      // as it is.
      EXPECT_EQ(frame->size(), iVector2(camera.cols + camera.cols % 2, camera.rows + camera.rows % 2));
      EXPECT_GT(psnr(*frame, *asRgb(*cameraFrame(camera.code, camera.cols, camera.rows, k))), 30.0)
          << "frame " << k;
      EXPECT_EQ(chainBytes(frame->transformChain()), chainBytes(numberedChain(k))) << "frame " << k;
      // psnr() leaves the padding out, so the added column is checked here. It need only be near
      // its neighbour, as the coding is lossy.
      if (camera.cols % 2 != 0) {
        EXPECT_LT(paddingDifference(*frame, camera.cols), 6.0) << "frame " << k;
      }
    }
    EXPECT_FALSE(reader.nextFrame(t));
  }
  // If no track held reordered frames, the checks of times and chains above would not have tested
  // reordering at all.
  EXPECT_TRUE(reordered);
}

TEST_F(MovieCompressorTest, QualityLevelsGiveTheirCodecQualitiesAndX264Settings)
{
  // Indexed by level, and not rising with it: level 0 gives 1024 and level 2 gives 0. The table
  // needs an entry for each level below QUALITY_LAST.
  const int codec_quality[] = {1024, 1023, 0, 256, 512, 768};
  for (int level = 0; level < Compressor::QUALITY_LAST; ++level)
    EXPECT_EQ(Compressor::compressionQuality(level), codec_quality[level]) << level;
  // The values just outside either end of the range; the text searched for is the failed
  // precondition itself.
  for (int level : {-1, 6})
    EXPECT_NE(failureText([&] { Compressor::compressionQuality(level); })
                  .find("quality >= 0 && quality < Compressor::QUALITY_LAST"),
              std::string::npos)
        << level;

  // Codec qualities between the levels' take the rate control of the level below.
  const struct
  {
    // For example, 900 lies between 768 and 1023 and takes the crf of 768, and 511 takes that of
    // 256. Values below 0 are treated like 0. A qp of -1 marks the entries that go by crf, so crf
    // is compared for those alone.
    int codec_quality;
    int qp;
    double crf;
  } settings[] = {{1024, 0, 0.0}, {1023, -1, 12.0}, {900, -1, 18.0}, {768, -1, 18.0},
                  {512, -1, 23.0}, {511, -1, 28.0}, {256, -1, 28.0}, {0, -1, 35.0},
                  {-7, -1, 35.0}};
  for (const auto& s : settings) {
    const X264RateControl r = x264RateControl(s.codec_quality);
    EXPECT_EQ(r.qp, s.qp) << s.codec_quality;
    if (s.qp < 0) {
      EXPECT_EQ(r.crf, s.crf) << s.codec_quality;
    }
  }
}

/// Frame k of a grey camera seeing noise, which costs an encoder bits at every quality.
std::shared_ptr<ImageBase> noiseFrame(int cols, int rows, int k)
{
  auto frame = ops::create::create(GRAY_8U, iVector2(cols, rows));
  // A linear congruential generator seeded with k, so the same k gives the same picture when it is
  // written and again when it is compared. The unsigned arithmetic wraps by definition. The top
  // byte is used because the low bits of such a generator repeat quickly; pixels fall in 32 to
  // 223.
  std::uint32_t state = 12345u + static_cast<std::uint32_t>(k);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      state = state * 1664525u + 1013904223u;
      frame->rowPointer(y)[x] = static_cast<unsigned char>(32 + (state >> 24) % 192);
    }
  return frame;
}

TEST_F(MovieCompressorTest, TheCodecQualityReachesTheEncoder)
{
  constexpr int kFrames = 4;
  const std::string source = dir.path("raw.mov");
  {
    Writer writer;
    writer.open(String(source));
    writer.newTrack(TrackSettings{GRAY_8U, 32, 16});
    for (int k = 0; k < kFrames; ++k)
      writer.writeFrame(0, *noiseFrame(32, 16, k));
    writer.close();
  }
  // Compresses the source at one codec quality and returns the lowest PSNR of its frames. The
  // quality is set before open(), and the compressor is gone before the file is read back. Each
  // quality has its own destination, so runs do not overwrite one another.
  const auto worstPsnr = [&](int codec_quality) {
    const std::string destination = dir.path("q" + std::to_string(codec_quality) + ".mov");
    {
      QuickTimeMovieCompressor compressor;
      compressor.setCodecQuality(codec_quality);
      compressor.open(String(source), String(destination));
      compressor.compressAll();
      compressor.saveMovie();
    }
    Reader reader{String(destination)};
    double worst = 99.0;
    for (int k = 0; k < kFrames; ++k)
      worst = std::min(worst, psnr(*reader.nextFrame(0), *asRgb(*noiseFrame(32, 16, k))));
    return worst;
  };
  // Lossless coding of the 4:2:0 picture leaves only the colour conversions' rounding.
  const double lossless = worstPsnr(1024);
  const double normal = worstPsnr(512);
  const double lowest = worstPsnr(0);
  // 40 dB is a mean square of about 6.5. A drop of 3 dB is about twice the mean square error, so
  // the three qualities must lie clearly apart and in this order.
  EXPECT_GT(lossless, 40.0);
  EXPECT_LT(normal, lossless - 3.0);
  EXPECT_LT(lowest, normal - 3.0);
}

TEST_F(MovieCompressorTest, ASourceWithoutRawTracksIsLeftAlone)
{
  const std::string h264 = dir.path("h264.mp4");
  posekit::test::H264Movie small;
  small.width = 32;
  small.height = 16;
  small.frames = 4;
  posekit::test::writeH264Movie(h264, small);
  // Both the movie already in H.264 and the path without a file must make compress() return
  // normally: an exception would fail the test.
  for (const std::string& source : {h264, dir.path("missing.mov")}) {
    const std::string destination = dir.path("out.mov");
    Compressor compressor;
    int progress_sent = 0;
    struct Counter
    {
      int* n;
      void onProgress(double) { ++*n; }
    } counter{&progress_sent};
    ov::pattern::signalslot::Slot<void(double)> slot(&counter, &Counter::onProgress);
    compressor.progress().connect(slot, ov::pattern::signalslot::policy::DirectConnection());
    compressor.compress(String(source), String(destination));
    EXPECT_FALSE(std::filesystem::exists(destination)) << source;
    EXPECT_EQ(progress_sent, 0) << source;
  }
}

/// Records what a signal sends.
template <class T>
struct Recorder
{
  // The slot is built with this object's address, so a Recorder must stay in place while it is
  // connected.
  std::vector<T> values;
  void on(T value) { values.push_back(value); }
  ov::pattern::signalslot::Slot<void(T)> slot{this, &Recorder::on};
};

TEST_F(MovieCompressorTest, ASoundTrackIsCopiedAndCountedSoProgressEndsAtOne)
{
  const std::string source = dir.path("sound.mov");
  const std::string destination = dir.path("out.mov");
  posekit::test::writeMovie(source, {{posekit::test::MovieTrack::RAW_RGB, 16, 8, 10, 25},
                                     {posekit::test::MovieTrack::SOUND, 16, 8, 10, 25}});
  Compressor compressor;
  Recorder<double> progress;
  compressor.progress().connect(progress.slot, ov::pattern::signalslot::policy::DirectConnection());
  compressor.compress(String(source), String(destination));

  const std::shared_ptr<QuickTimeMovie> raw = openMovie(String(source));
  const std::shared_ptr<QuickTimeMovie> movie = openMovie(String(destination));
  ASSERT_EQ(movie->trackCount(), 2);
  EXPECT_EQ(movie->trackTable(1).description().format, platform::movie::fourcc("avc1"));
  EXPECT_EQ(movie->trackTable(1).sampleCount(), 10);
  EXPECT_EQ(movie->trackTable(2).mediaType(), platform::movie::fourcc("soun"));
  // media() finds samples by track id, not by position, so the id is looked up in each movie
  // separately.
  const std::uint32_t raw_sound = raw->trackTable(2).trackId();
  const std::uint32_t sound = movie->trackTable(2).trackId();
  // The muxer may gather the sound into other chunks: the bytes are what must stay.
  const auto soundBytes = [](QuickTimeMovie& m, std::uint32_t track) {
    std::vector<std::uint8_t> all, sample;
    for (std::int64_t s = 0; s < m.media().sampleCount(track); ++s) {
      m.media().readSample(track, s, sample);
      all.insert(all.end(), sample.begin(), sample.end());
    }
    return all;
  };
  const std::vector<std::uint8_t> raw_sound_bytes = soundBytes(*raw, raw_sound);
  // The size check also keeps the next comparison from passing on two empty vectors.
  EXPECT_EQ(raw_sound_bytes.size(), 10u * 320u * 2u);
  EXPECT_EQ(soundBytes(*movie, sound), raw_sound_bytes);

  ASSERT_FALSE(progress.values.empty());
  EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
  EXPECT_GE(progress.values.front(), 0.0);
  // Exactly 1.0 needs the frames done to equal the total. Sound samples missing from either count
  // would end progress below or above it.
  EXPECT_EQ(progress.values.back(), 1.0);
}

TEST_F(MovieCompressorTest, StatusIsSentAtEachTracksStartAndEndAndForFramesOffTheHundreds)
{
  const std::string source = dir.path("long.mov");
  // Enough to pass frame 100, for which no status is sent, and to see them resume at 101.
  constexpr int kFrames = 102;
  posekit::test::writeMovie(source, {{posekit::test::MovieTrack::RAW_RGB, 8, 8, kFrames, 25},
                                     {posekit::test::MovieTrack::SOUND, 8, 8, 4, 25}});
  const std::shared_ptr<QuickTimeMovie> raw = openMovie(String(source));
  // The sound's share of the counts is in samples as stored, so it is taken from the file and not
  // from the track description above.
  const auto sound =
      static_cast<std::int32_t>(raw->media().sampleCount(raw->trackTable(2).trackId()));
  ASSERT_GT(sound, 0);

  Recorder<QuickTimeMovieCompressor::Status> status;
  {
    QuickTimeMovieCompressor compressor;
    compressor.statusSignal().connect(status.slot,
                                      ov::pattern::signalslot::policy::DirectConnection());
    compressor.open(String(source), String(dir.path("out.mov")));
    compressor.compressAll();
    compressor.saveMovie();
  }
  const std::int32_t total = kFrames + sound;
  using Status = QuickTimeMovieCompressor::Status;
  // Video gives 102 entries: the start, frames 1 to 99 and 101, and the end. Frame k is sent with
  // k frames done. The sound then moves the count from 102 to the total in one step; its end
  // carries the index of its last sample, whereas the video's end carries the frame count.
  std::vector<Status> expected;
  // Video: the start, every frame but 0 and 100 (before it is counted), the end.
  expected.push_back(Status{2, 0, 0, kFrames, 0, total, 1});
  for (int k = 1; k < kFrames; ++k)
    if (k % 100 != 0)
      expected.push_back(Status{2, 0, k, kFrames, k, total, 1});
  expected.push_back(Status{2, 0, kFrames, kFrames, kFrames, total, 1});
  // Sound: the start and the end.
  expected.push_back(Status{2, 1, 0, sound, kFrames, total, 2});
  expected.push_back(Status{2, 1, sound - 1, sound, total, total, 2});
  EXPECT_EQ(status.values, expected);
}

TEST(MovieCompressorProgress, IsTheFractionOfFramesDoneAndOneWithoutFrames)
{
  using Status = QuickTimeMovieCompressor::Status;
  const struct
  {
    std::int32_t done;
    std::int32_t total;
    double progress;
  } cases[] = {
      {0, 0, 1.0},  // nothing to do
      {0, 8, 0.0},  {3, 12, 0.25}, {12, 12, 1.0},
      {-2, -1, double(0xFFFFFFFEu) / double(0xFFFFFFFFu)}, // counts taken as unsigned
  };
  for (const auto& c : cases) {
    Status s;
    s.frames_done = c.done;
    s.frames_total = c.total;
    // Exact comparison holds here: 0, 0.25 and 1 are exact in binary, and the unsigned case is
    // expected as the same division, 4294967294 / 4294967295.
    EXPECT_EQ(progressOf(s), c.progress) << c.done << " of " << c.total;
  }
}

TEST_F(MovieCompressorTest, EncodedFramesWithDisplayTimesTheSourceLacksFailTheCompression)
{
  const std::string source = dir.path("raw.mov");
  const std::string destination = dir.path("out.mov");
  writeRawMovie(source, {{RGB_24U, 16, 8}}, 5);
  const std::vector<std::uint8_t> before = fileBytes(source);
  {
    QuickTimeMovieCompressor compressor;
    // Moves each packet by one tick, so a frame due at 20 arrives at 21, a time no source frame
    // has. Both times move together, which keeps the distance between decoding and display.
    compressor.setEncodedFrameFilter([](platform::movie::EncodedPacket& p) {
      ++p.displayTime;
      ++p.decodeTime;
    });
    compressor.open(String(source), String(destination));
    try {
      compressor.compressAll();
      FAIL() << "compressed";
    } catch (const ov::exception::IOException& e) {
      EXPECT_EQ(e.code(), 1101);
      EXPECT_NE(e.message().toStdString().find("Compressor did not honour display times."),
                std::string::npos);
    }
    // Checked while the compressor still lives, so closing and removing the destination must be
    // the work of the failure itself and not of the destructor.
    EXPECT_FALSE(compressor.isOpen());
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
  EXPECT_EQ(fileBytes(source), before);
}

/// A progress slot that stops the compression (by throwing) at its n-th call.
struct Canceller
{
  // With 4, three calls pass and the fourth throws. Later calls go below zero and do not throw
  // again.
  int calls_left;
  void onProgress(double)
  {
    if (--calls_left == 0)
      throw std::runtime_error("cancelled");
  }
  ov::pattern::signalslot::Slot<void(double)> slot{this, &Canceller::onProgress};
};

TEST_F(MovieCompressorTest, AFailedOrCancelledCompressionLeavesNoDestination)
{
  const std::string source = dir.path("raw.mov");
  writeRawMovie(source, {{RGB_24U, 32, 24}}, 12);
  const std::vector<std::uint8_t> before = fileBytes(source);
  // The text of the save failure of a compression into destination.
  const auto saveFailure = [&](const std::string& destination) {
    Compressor compressor;
    try {
      compressor.compress(String(source), String(destination));
    } catch (const ov::exception::SaveException& e) {
      EXPECT_EQ(e.code(), 1103);
      EXPECT_TRUE(e.cause());
      return e.message().toStdString();
    }
    return std::string("(no save failure)");
  };
  const struct
  {
    const char* what;
    std::string destination;
    /// Runs the compression; returns the failure's text.
    std::function<std::string(const std::string&)> compress;
    const char* text;
  } cases[] = {
      {"cancelled by a progress slot", dir.path("cancelled.mov"),
       [&](const std::string& destination) {
         Compressor compressor;
         // The test relies on the slot's exception passing out of compress() with its text
         // unchanged.
         Canceller canceller{4};
         compressor.progress().connect(canceller.slot,
                                       ov::pattern::signalslot::policy::DirectConnection());
         return failureText([&] { compressor.compress(String(source), String(destination)); });
       },
       "cancelled"},
      {"the file cannot take the movie", dir.path("full.mov"),
       [&](const std::string& destination) {
         // 600 bytes are too few for the movie. The limit covers the whole process but ends when
         // this lambda returns, so the checks after it run without it; the source was written
         // before.
         const posekit::test::FileSizeLimit limit(600);
         return saveFailure(destination);
       },
       "QuickTime function call failed - "},
      {"a folder that does not exist", dir.path("no/such/folder/out.mov"), saveFailure,
       "File not found"},
      {"the source itself", source, saveFailure, "Failed to create file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.compress(c.destination).find(c.text), std::string::npos);
    // In the last case the destination is the source, which must still exist, and the comparison
    // of bytes below shows that the refused save did not truncate it.
    if (c.destination != source) {
      EXPECT_FALSE(std::filesystem::exists(c.destination));
    }
    // Compared after each case, since all of them share one source: damage shows under the case
    // that did it.
    EXPECT_EQ(fileBytes(source), before);
  }
}

} // namespace movie_compressor_test
