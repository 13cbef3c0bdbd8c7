/*
 * Writes small movies and broken files into a test folder, opens them as AviFileInfo and checks
 * what is reported: streams, subtypes, frame counts, durations, audio and error texts. Reading
 * happens in the constructor, which logs as it goes, so log captures are set up before the object
 * is made. Two tests skip the files and call the detail functions for rounding frame counts and
 * for turning a probed stream into a media type, which lets them try values no ordinary movie
 * would have.
 */
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"
#include "posekit/videopipe/media/AviFileInfo.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/tests/media/MediaTestSupport.h"
#include "platform/movie/MovieProbe.h"
#include "platform/movie/testing/TestMovieWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <stdexcept>
#include <vector>

namespace DirectShow::Private {
namespace {

using platform::movie::testing::TestMovieRecipe;

// Ten frames unless a test says otherwise.
TestMovieRecipe shortMovie()
{
  TestMovieRecipe movie;
  movie.codec = "rawvideo";
  movie.frames = 10;
  return movie;
}

// googletest builds a new fixture object for each test, so each one has its own folder member.
// Both helpers return the path as a QString, ready for AviFileInfo.
class AviFileInfoTest : public ::testing::Test
{
protected:
  posekit::test::MovieFolder folder;

  QString write(const std::string& name, const TestMovieRecipe& recipe) { return folder.movie(name, recipe); }
  QString writeBytes(const std::string& name, const std::vector<char>& bytes)
  {
    const std::string path = folder.file(name);
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before its path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return QString::fromStdString(path);
  }
};

TEST_F(AviFileInfoTest, RawRgbAvi)
{
  TestMovieRecipe movie = shortMovie();
  movie.width = 32;
  movie.height = 24;
  movie.frames = 300;
  movie.rateNum = 30000;
  movie.rateDen = 1001;
  // Must exist before the AviFileInfo is built, since the line with the stream count is logged
  // during construction.
  testing_support::LogCapture log;
  const QString path = write("raw.avi", movie);
  const AviFileInfo info(path);
  ASSERT_TRUE(info.isValid()) << info.errorText().toStdString();
  EXPECT_TRUE(log.contains(path.toStdString() + " has 1 streams"));
  ASSERT_EQ(info.numVideoStreams(), 1);
  EXPECT_EQ(info.numFrames(0), 300);
  EXPECT_TRUE(info.isRgb(0));
  EXPECT_FALSE(info.hasAudio());
  EXPECT_TRUE(info.errorText().isEmpty());
  EXPECT_EQ(info.fileName(), path);
  const VideoMediaType& stream = info.videoStream(0);
  EXPECT_EQ(stream.subtype(), MEDIASUBTYPE_RGB24);
  EXPECT_EQ(stream.size(), ov::vector::iVector2(32, 24));
  // Rows of raw RGB are stored from the bottom up here; the YUY2 movie further down reports the
  // opposite.
  EXPECT_TRUE(stream.isBottomUp());
  EXPECT_NEAR(stream.frameRate(), 29.97, 0.001);
  // 300 frames at 30000 / 1001 Hz last 300 * 1001 / 30000 = 10.01 s.
  EXPECT_NEAR(info.duration(), 10.01, 0.001);
  // A stream number out of range gives std::out_of_range for both methods, below zero as well as
  // past the end.
  EXPECT_THROW(info.videoStream(1), std::out_of_range);
  EXPECT_THROW(info.videoStream(-1), std::out_of_range);
  EXPECT_THROW(info.numFrames(1), std::out_of_range);
}

TEST_F(AviFileInfoTest, FrameCountsRoundToEven)
{
  // 10.0 * 29.97 is 299.7, which rounds up to 300; cutting it off would lose a frame.
  EXPECT_EQ(detail::roundedFrameCount(10.0, 29.97), 300);
  // Exact halves go to the even neighbour: 2.5 becomes 2, while 3.5 on the next line becomes 4.
  EXPECT_EQ(detail::roundedFrameCount(2.5, 1.0), 2);
  EXPECT_EQ(detail::roundedFrameCount(3.5, 1.0), 4);
  EXPECT_EQ(detail::roundedFrameCount(0.0, 30.0), 0);
}

TEST_F(AviFileInfoTest, CompressedMoviesGiveTheirSubtypes)
{
  TestMovieRecipe asf = shortMovie();
  asf.container = "asf";
  asf.codec = "wmv2";
  asf.pixelFormat = "yuv420p";
  const AviFileInfo wmv(write("movie.wmv", asf));
  ASSERT_TRUE(wmv.isValid()) << wmv.errorText().toStdString();
  EXPECT_EQ(wmv.videoStream(0).subtype(), MEDIASUBTYPE_WMV2);
  EXPECT_EQ(wmv.videoStream(0).name(), "WMV2");
  EXPECT_FALSE(wmv.isRgb(0));

  const std::string mp4 = folder.file("movie.mp4");
  posekit::test::H264Movie h264;
  h264.width = 64;
  h264.height = 48;
  h264.frames = 10;
  posekit::test::writeH264Movie(mp4, h264);
  const AviFileInfo avc(QString::fromStdString(mp4));
  ASSERT_TRUE(avc.isValid()) << avc.errorText().toStdString();
  // The subtype is built from the four characters of the codec tag.
  EXPECT_EQ(avc.videoStream(0).subtype(), fourccGuid("avc1"));
  EXPECT_FALSE(avc.isRgb(0));
  EXPECT_EQ(avc.numFrames(0), 10);
  // A compressed stream has no matching image code, which is reported as -1.
  EXPECT_EQ(avc.videoStream(0).imageCode(), -1);
}

TEST_F(AviFileInfoTest, RawYuvAndAudio)
{
  TestMovieRecipe movie = shortMovie();
  movie.pixelFormat = "yuyv422";
  movie.withAudio = true;
  const AviFileInfo info(write("sound.avi", movie));
  ASSERT_TRUE(info.isValid()) << info.errorText().toStdString();
  EXPECT_TRUE(info.hasAudio());
  // The sound track is reported by hasAudio() and is not counted among the video streams.
  ASSERT_EQ(info.numVideoStreams(), 1);
  EXPECT_EQ(info.videoStream(0).subtype(), MEDIASUBTYPE_YUY2);
  EXPECT_FALSE(info.isRgb(0));
  EXPECT_FALSE(info.videoStream(0).isBottomUp());
}

TEST_F(AviFileInfoTest, AStreamWithoutAFrameRateGetsThirtyHertz)
{
  TestMovieRecipe movie = shortMovie();
  movie.container = "matroska";
  movie.codec = "mjpeg";
  movie.pixelFormat = "yuvj420p";
  // A single frame leaves no spacing between frames from which a rate could be worked out, and the
  // next line keeps it from being stored.
  movie.frames = 1;
  movie.withoutFrameRate = true;
  const AviFileInfo info(write("single.mkv", movie));
  ASSERT_TRUE(info.isValid()) << info.errorText().toStdString();
  EXPECT_DOUBLE_EQ(info.videoStream(0).frameRate(), 30.0);
  // Frame times are in units of 100 ns: 10,000,000 / 30 is 333,333.3, cut to 333333.
  EXPECT_EQ(info.videoStream(0).frameTime(), 333333);
}

// Feeds made-up stream figures straight into streamMediaType. Impossible sizes must give an
// invalid record, and impossible rates a frame time of 0.
TEST_F(AviFileInfoTest, ClaimsThatCannotBeTrueAreRefused)
{
  platform::movie::ProbedStream stream;
  stream.kind = platform::movie::StreamKind::Video;
  stream.raw = true;
  stream.pixelFormat = platform::movie::RawPixelFormat::BGR24;
  stream.frameRate = 25.0;
  const struct
  {
    int width;
    int height;
    bool valid;
  } sides[] = {{640, 480, true}, {16384, 16384, true}, {16385, 480, false}, {640, 0, false}, {-640, 480, false}};
  // A side may be as long as 16384, and 16385 is refused even beside a modest height. Zero and
  // negative sides are refused as well, and a refused record reports a width of 0 instead of the
  // claimed one.
  for (const auto& side : sides) {
    stream.width = side.width;
    stream.height = side.height;
    const VideoMediaType record(detail::streamMediaType(stream));
    EXPECT_EQ(record.isValid(), side.valid) << side.width << " x " << side.height;
    EXPECT_EQ(record.width(), side.valid ? side.width : 0);
  }
  stream.width = 640;
  stream.height = 480;
  for (double rate : {0.0, -25.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    stream.frameRate = rate;
    EXPECT_EQ(videoInfoHeader(detail::streamMediaType(stream))->AvgTimePerFrame, 0) << rate;
  }
  // The loop above left NaN as the rate, so a usable one is put back before the remaining checks.
  stream.frameRate = 25.0;
  const MediaType rgb = detail::streamMediaType(stream);
  EXPECT_EQ(bitmapInfoHeader(rgb)->biCompression, BI_RGB);
  // A positive height in a bitmap header means rows stored from the bottom up.
  EXPECT_EQ(bitmapInfoHeader(rgb)->biHeight, 480);
  // With the raw flag off and no pixel format, the codec tag decides the subtype.
  stream.raw = false;
  stream.pixelFormat = platform::movie::RawPixelFormat::None;
  stream.codecTag = makeFourcc("WMV2");
  EXPECT_EQ(detail::streamMediaType(stream).subtype, MEDIASUBTYPE_WMV2);
}

TEST_F(AviFileInfoTest, UnreadableFilesAreInvalidWithoutThrowing)
{
  TestMovieRecipe movie = shortMovie();
  const QString good = write("good.avi", movie);
  std::ifstream in(good.toStdString(), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<char> garbage(4096);
  // Fills the buffer by a formula, so the bytes are the same on each run. For i = 7 the sum is 917
  // + 1 = 918, of which the cast keeps the low byte, 150.
  for (std::size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<char>(i * 131 + i / 7);
  const std::string text = "This is not a movie.\n";

  const QString files[] = {
      QString::fromStdString(folder.file("missing.avi")),
      writeBytes("text.avi", std::vector<char>(text.begin(), text.end())),
      writeBytes("empty.avi", {}),
      writeBytes("garbage.avi", garbage),
      writeBytes("truncated.avi", std::vector<char>(bytes.begin(), bytes.begin() + 100)),
  };
  for (const QString& file : files) {
    testing_support::LogCapture log;
    std::unique_ptr<AviFileInfo> info;
    // The pointer is declared outside, so the object made inside the macro is still there for the
    // checks that follow.
    ASSERT_NO_THROW(info = std::make_unique<AviFileInfo>(file)) << file.toStdString();
    EXPECT_FALSE(info->isValid()) << file.toStdString();
    EXPECT_EQ(info->numVideoStreams(), 0) << file.toStdString();
    EXPECT_FALSE(info->errorText().isEmpty()) << file.toStdString();
    EXPECT_TRUE(log.contains("WARNING: ")) << file.toStdString();
  }
  // The prefix is checked for the missing file and the text file; for the other three, an error
  // text that is not empty is enough.
  for (const QString& file : {files[0], files[1]}) {
    const AviFileInfo info(file);
    EXPECT_TRUE(info.errorText().startsWith(QStringLiteral("Failed to set filename to Media Detector: ")))
        << info.errorText().toStdString();
  }
}

} // namespace
} // namespace DirectShow::Private
