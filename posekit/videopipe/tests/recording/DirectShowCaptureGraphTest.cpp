// The capture graph: the choice between the Windows Media chain and the AVI
// chain, the default extension, overwriting, and movies that read back through
// FFmpeg and the movie file information with the frames pushed, their size,
// rate and pixels (exact for AVI, close for ASF).

#include "platform/movie/MovieProbe.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/MovieFileInfo.h"
#include "posekit/videopipe/media/CodecUtils.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/recording/DirectShowCaptureGraph.h"

#include "../media/MediaTestSupport.h"
#include "RecordingTesting.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

namespace direct_show_capture_graph_test {

using CameraPack::VideoFormat;
using DirectShow::Private::DirectShowCaptureGraph;
using namespace ov::image;
using namespace recording_test;
using posekit::test::TempFolder;

// The first character goes into the lowest byte: "WMV2" becomes 0x32564D57. Each character passes
// through uint8_t first, since a negative char would otherwise spread its sign over the higher
// bytes. The array type admits literals of four characters only.
constexpr std::uint32_t fourcc(const char (&t)[5])
{
  return std::uint32_t(std::uint8_t(t[0])) | std::uint32_t(std::uint8_t(t[1])) << 8 |
         std::uint32_t(std::uint8_t(t[2])) << 16 | std::uint32_t(std::uint8_t(t[3])) << 24;
}

QString q(const std::string& s)
{
  return QString::fromStdString(s);
}

/// Records frames pattern images of the code into the graph; the path written.
QString record(DirectShowCaptureGraph& graph, ImageCode code, int width, int height, int frames)
{
  // Order matters: a push before start is refused, and the frame count and the file are read only
  // after stop has let the queued images through.
  graph.start();
  for (int k = 0; k < frames; ++k)
    EXPECT_TRUE(graph.pushImage(patternImage(code, width, height, k)));
  EXPECT_TRUE(graph.stop(true, 10000));
  EXPECT_EQ(graph.deliveredFrameCount(), frames);
  return graph.outputFile();
}

struct ChainCase
{
  const char* name;
  bool compression;
  int width;
  int height;
  // Expected only when compression was asked for and had to be given up; an uncompressed recording
  // of the same size does not warn.
  bool warned;
  bool asf;
};

TEST(DirectShowCaptureGraphTest, TheChainFollowsTheCompressionAndTheImageSides)
{
  // 642 and 482 each leave 2 when divided by 8, so one bad side, either the width or the height,
  // is covered by each of the last two cases.
  const ChainCase cases[] = {
      {"compressed, sides of 8", true, 640, 480, false, true},
      {"compressed, 642 wide", true, 642, 480, true, false},
      {"uncompressed, 482 high", false, 640, 482, false, false},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    // Must exist before the graph, because the warning is logged while the constructor picks the
    // chain.
    testing_support::LogCapture log;
    DirectShowCaptureGraph graph(VideoFormat(BGR_24U, 30.0, c.width, c.height), 4, q(dir.file("take")),
                                 c.compression);
    EXPECT_EQ(log.contains("WARNING: Cannot write compressed file due to image dimensions not being "
                           "divisible by 8"),
              c.warned);
    const QString path = record(graph, BGR_24U, c.width, c.height, 5);
    EXPECT_EQ(path, q(dir.file("take.wmv"))) << "no extension: \".wmv\", for either chain";
    const platform::movie::ProbeResult probe = platform::movie::probeMovieFile(path.toStdString());
    // The stream is indexed below, so the test stops here if the probe failed or found no stream.
    ASSERT_EQ(probe.failure, platform::movie::ProbeResult::Failure::None);
    ASSERT_EQ(probe.streams.size(), 1u) << "video only";
    if (c.asf) {
      EXPECT_EQ(probe.streams[0].codecTag, fourcc("WMV2"));
      // Stays -1 if no codec is preferred, which the assertion catches before the value is used as
      // an index.
      int preferred = -1;
      DirectShow::Private::supportedWMCodecs(preferred);
      ASSERT_GE(preferred, 0);
      EXPECT_EQ(graph.codecName(), DirectShow::Private::WMCodecInfoList()[std::size_t(preferred)].name);
      EXPECT_NE(graph.codecName(), QStringLiteral("Uncompressed"));
    } else {
      EXPECT_TRUE(probe.streams[0].raw);
      EXPECT_EQ(graph.codecName(), QStringLiteral("Uncompressed"));
    }
  }
}

TEST(DirectShowCaptureGraphTest, AviMoviesReadBackUprightWithThePushedPixels)
{
  const struct
  {
    ImageCode code;
    int channels;
  } cases[] = {{BGR_24U, 3}, {GRAY_8U, 1}, {BGRA_32U, 4}};
  const int w = 64, h = 48, frames = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    TempFolder dir;
    DirectShowCaptureGraph graph(VideoFormat(c.code, 25.0, w, h), 4, q(dir.file("raw.avi")), false);
    const QString path = record(graph, c.code, w, h, frames);
    EXPECT_EQ(path, q(dir.file("raw.avi")));
    const DecodedMovie movie = decodeMovie(path.toStdString());
    EXPECT_EQ(movie.width, w);
    EXPECT_EQ(movie.height, h);
    EXPECT_NEAR(movie.frameRate, 25.0, 1e-6);
    ASSERT_EQ(movie.frames.size(), std::size_t(frames));
    // Rows 0 and h - 1 would trade places in a picture stored upside down. A grey movie must
    // repeat its single channel in blue, green and red; the fourth channel of BGRA is not
    // compared.
    for (int k = 0; k < frames; ++k)
      for (int y : {0, 1, h - 1})
        for (int x : {0, 7, w - 1})
          for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(bgrAt(movie, std::size_t(k), x, y)[ch], pattern(x, y, c.channels == 1 ? 0 : ch, k))
                << k << ": " << x << "," << y << "," << ch;
    // A second reader has to agree with FFmpeg on the number of frames.
    CameraPack::MovieFileInfo info(path);
    ASSERT_TRUE(info.isValid()) << info.errorString().toStdString();
    EXPECT_EQ(info.numFrames(0), frames);
  }
}

TEST(DirectShowCaptureGraphTest, AsfMoviesHoldEveryFrameCloseToThePushedOne)
{
  TempFolder dir;
  const int w = 64, h = 48, frames = 20;
  DirectShowCaptureGraph graph(VideoFormat(BGR_24U, 30.0, w, h), 4, q(dir.file("clip.wmv")), true);
  const QString path = record(graph, BGR_24U, w, h, frames);
  const DecodedMovie movie = decodeMovie(path.toStdString());
  EXPECT_EQ(movie.width, w);
  EXPECT_EQ(movie.height, h);
  ASSERT_EQ(movie.frames.size(), std::size_t(frames));
  // The compression is lossy, so the frames are held to a minimum signal-to-noise ratio and not to
  // equal pixels.
  for (int k = 0; k < frames; ++k)
    EXPECT_GT(patternPsnr(movie, std::size_t(k), k), 18.0) << k; // the wrapping ramps lose detail in 4:2:0
  CameraPack::MovieFileInfo info(path);
  ASSERT_TRUE(info.isValid());
  // The file information may be off by one frame here, whereas the decoded count above must be
  // exact.
  EXPECT_NEAR(info.numFrames(0), frames, 1);
  EXPECT_NEAR(info.frameRate(0), 30.0, 0.5);
}

TEST(DirectShowCaptureGraphTest, AnExistingFileIsOverwritten)
{
  TempFolder dir;
  const std::string path = dir.file("old.wmv");
  // The temporary stream closes at the end of the statement, so the old file is complete before
  // the graph opens it. Its 100000 bytes far exceed the new pixels, 2 * 16 * 8 = 256 bytes, so
  // remains of it would outlast the movie.
  std::ofstream(path) << std::string(100000, 'x');
  DirectShowCaptureGraph graph(VideoFormat(GRAY_8U, 25.0, 16, 8), 4, q(path), false);
  record(graph, GRAY_8U, 16, 8, 2);
  EXPECT_EQ(decodeMovie(path).frames.size(), 2u);
}

TEST(DirectShowCaptureGraphTest, WithoutAWindowsMediaEncoderTheAviChainIsWritten)
{
  // Replaces the list of encoders for the whole process with an empty one.
  DirectShow::Private::setWMEncoderEnumeration([] { return std::vector<DirectShow::Private::WMEncoderEntry>(); });
  TempFolder dir;
  testing_support::LogCapture log;
  DirectShowCaptureGraph graph(VideoFormat(BGR_24U, 25.0, 64, 48), 4, q(dir.file("x.wmv")), true);
  // Reset straight after the constructor, which has already chosen the chain, and before any
  // check, so that later tests do not inherit the empty list.
  DirectShow::Private::setWMEncoderEnumeration({});
  EXPECT_TRUE(log.contains("Error trying to write a compressed file: No Windows Media video codec available"));
  EXPECT_EQ(graph.codecName(), QStringLiteral("Uncompressed"));
  const QString path = record(graph, BGR_24U, 64, 48, 2);
  // The name still ends in .wmv: the extension does not decide the chain.
  EXPECT_TRUE(platform::movie::probeMovieFile(path.toStdString()).streams.at(0).raw);
}

TEST(DirectShowCaptureGraphTest, StopsAndTheDestructorEndARunWithoutWaiting)
{
  TempFolder dir;
  {
    DirectShowCaptureGraph graph(VideoFormat(GRAY_8U, 25.0, 16, 8), 4, q(dir.file("a.wmv")), false);
    EXPECT_TRUE(graph.stop(true, 1000)) << "not running";
    // The limit of 0 keeps a refused push from waiting; a null image is refused as well.
    EXPECT_FALSE(graph.pushImage(patternImage(GRAY_8U, 16, 8, 0), 0)) << "not streaming";
    EXPECT_FALSE(graph.pushImage(nullptr));
    graph.start();
    EXPECT_TRUE(graph.isRunning());
    EXPECT_TRUE(graph.pushImage(patternImage(GRAY_8U, 16, 8, 0)));
    EXPECT_TRUE(graph.stop(true, 1000));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(graph.stop(true, 1000));
    // The run is already over, so a second stop returns true at once instead of using up its limit
    // of 1000 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
    EXPECT_FALSE(graph.pushImage(patternImage(GRAY_8U, 16, 8, 0), 0)) << "a push after the stop";
  }
  const auto before = std::chrono::steady_clock::now();
  {
    // A queue of 100 has room for all 50 images, so the pushes do not wait. Nothing calls stop:
    // leaving the block makes the destructor end the run.
    DirectShowCaptureGraph graph(VideoFormat(GRAY_8U, 25.0, 16, 8), 100, q(dir.file("b.wmv")), false);
    graph.start();
    for (int k = 0; k < 50; ++k)
      graph.pushImage(patternImage(GRAY_8U, 16, 8, k));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(3000));
}

TEST(DirectShowCaptureGraphTest, AFailedSetUpLeavesTheConstructorWithItsError)
{
  TempFolder dir;
  testing_support::LogCapture log;
  // An image code without a media subtype: the source offers nothing the writer takes.
  posekit::test::expectError<DirectShow::Private::DirectShowException>(
      [&] { DirectShowCaptureGraph(VideoFormat(12345, 25.0, 16, 8), 4, q(dir.file("bad.wmv")), false); },
      "Failed to connect filters: ");
  // The failure is both logged and thrown, so the capture has to be in place before the
  // constructor runs.
  EXPECT_TRUE(log.contains("WARNING: Error trying to setup capture-graph: "));
}

// A push that waits without limit for room in a full queue, while the writer holds the
// image before: the recorder's stop (which drains the queue) ends the wait, the push answers
// false, and the movie has the two images the graph had taken.
TEST(DirectShowCaptureGraphTest, AStopEndsAPushThatWaitsForRoom)
{
  TempFolder dir;
  const QString name = q(dir.file("held.avi"));
  DirectShowCaptureGraph graph(VideoFormat(GRAY_8U, 25.0, 16, 8), 1, name, false);
  graph.start();
  // This holds the writers of every graph in the process, so it has to be released again below.
  DirectShowCaptureGraph::holdWritersForTesting(true);
  // The first image goes to the held writer, the second fills the queue, the third waits.
  EXPECT_TRUE(graph.pushImage(patternImage(GRAY_8U, 16, 8, 0), -1));
  // The queue's capacity is 1, the second constructor argument, and -1 means a wait without limit.
  EXPECT_TRUE(graph.pushImage(patternImage(GRAY_8U, 16, 8, 1), -1));
  // An explicit launch::async matters: a deferred call would not begin until get(), and the stop
  // would then never reach the waiting push.
  auto waiting = std::async(std::launch::async, [&] { return graph.pushImage(patternImage(GRAY_8U, 16, 8, 2), -1); });
  // Runs on its own thread because it cannot finish while the writer is held; the limit is the
  // largest int, so it does not time out here.
  auto stopping = std::async(std::launch::async, [&] { return graph.stop(true, 2147483647); });
  // Room cannot come while the writer is held: only the stop ends the wait.
  EXPECT_FALSE(waiting.get());
  // Has to come before stopping.get(), which would otherwise wait for a writer that never moves.
  DirectShowCaptureGraph::holdWritersForTesting(false);
  EXPECT_TRUE(stopping.get());
  // The refused third image must not appear, and the two accepted ones must not be lost by the
  // stop.
  EXPECT_EQ(decodeMovie(name.toStdString()).frames.size(), 2u);
}

} // namespace direct_show_capture_graph_test
