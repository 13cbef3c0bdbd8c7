// The compression graph: destination names, refused sources, Windows Media
// output with and without sound, progress, the time-out, abort, and runs one
// after another.

#include "platform/movie/MovieProbe.h"
#include "platform/movie/testing/TestMovieWriter.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/recording/DirectShowCaptureGraph.h"
#include "posekit/videopipe/recording/DirectShowCompressionGraph.h"
#include "posekit/videopipe/recording/MovieSourceFilter.h"

#include "../media/MediaTestSupport.h"
#include "RecordingTesting.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace direct_show_compression_graph_test {

using DirectShow::Private::DirectShowCompressionGraph;
using DirectShow::Private::MovieSourceFilter;
using platform::movie::StreamKind;
using posekit::test::MovieFolder;

// The tag stores its first letter in the lowest byte: 0x57 is W, 0x4D is M, 0x56 is V and 0x32 is
// 2, so the hex number reads back to front.
constexpr std::uint32_t kWmv2 = 0x32564D57; // "WMV2"

QString q(const std::string& s)
{
  return QString::fromStdString(s);
}

class CompressionGraphTest : public ::testing::Test
{
protected:
  // The frame delay is static and outlives the test that set it. Resetting it here also covers a
  // test that an ASSERT ended early; without it the tests that follow would run slowed down.
  void TearDown() override { MovieSourceFilter::setFrameDelayForTesting(0); }

  /// An uncompressed AVI movie of frames frames, as the AVI chain writes them.
  QString rawMovie(const std::string& name, int frames, bool withAudio = false)
  {
    platform::movie::testing::TestMovieRecipe recipe;
    recipe.codec = "rawvideo";
    recipe.frames = frames;
    recipe.withAudio = withAudio;
    return dir.movie(name, recipe);
  }

  MovieFolder dir;
};

struct ProgressLog
{
  // Appends under the lock because the slot may run on a thread other than the test's. The tests
  // read values without the lock, which holds only once start() has returned.
  void onProgress(double p)
  {
    std::lock_guard lock(mutex);
    values.push_back(p);
  }
  std::mutex mutex;
  std::vector<double> values;
  // Declared last, so it is destroyed first, while the mutex and the vector its handler uses still
  // exist.
  ov::pattern::signalslot::Slot<void(double)> slot{this, &ProgressLog::onProgress};
};

TEST_F(CompressionGraphTest, RecompressesIntoWindowsMediaNamedAfterTheDestination)
{
  const QString source = rawMovie("uncompressed_clip.avi", 12);
  // All three must end as clip.wmv in their own folder. The name is cut at its first dot, so
  // clip.part1.avi loses "part1" as well as its extension.
  const struct
  {
    const char* destination;
  } cases[] = {{"clip.avi"}, {"clip.part1.avi"}, {"sub/clip.avi"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    DirectShowCompressionGraph graph;
    QString destination = q(dir.file(c.destination));
    const QString expected = QFileInfo(destination).path() + QStringLiteral("/clip.wmv");
    // An ofstream makes no folders, so the older file is planted only where the folder is already
    // there.
    if (QFileInfo(QFileInfo(expected).path()).isDir())
      std::ofstream(expected.toStdString()) << "an older file";
    ProgressLog progress;
    graph.progressSignal().connect(progress.slot, ov::pattern::signalslot::policy::DirectConnection());
    // setFiles() takes the destination by reference and rewrites it to the name really used. The
    // other tests rely on this: they ask for out.avi and then probe whatever destination holds.
    ASSERT_TRUE(graph.setFiles(source, destination));
    EXPECT_EQ(destination, expected);
    EXPECT_FALSE(QFileInfo::exists(expected)) << "an existing destination is deleted first";
    // start() blocks until the run is over, so the file can be probed on the next line without any
    // waiting.
    ASSERT_TRUE(graph.start(-1));
    const platform::movie::ProbeResult probe = platform::movie::probeMovieFile(expected.toStdString());
    ASSERT_EQ(probe.streams.size(), 1u) << "a source without sound: video only";
    EXPECT_EQ(probe.streams[0].codecTag, kWmv2);
    EXPECT_EQ(recording_test::decodeMovie(expected.toStdString()).frames.size(), 12u);
    // Two values are the least that can hold both the opening 0.0 and the closing 1.0.
    ASSERT_GE(progress.values.size(), 2u);
    EXPECT_EQ(progress.values.front(), 0.0);
    EXPECT_EQ(progress.values.back(), 1.0);
    // Equal neighbours pass: progress may stand still between two reports but must not go back.
    for (std::size_t i = 1; i < progress.values.size(); ++i)
      EXPECT_GE(progress.values[i], progress.values[i - 1]);
  }
}

TEST_F(CompressionGraphTest, ASourceWithSoundKeepsASoundStream)
{
  const QString source = rawMovie("with_sound.avi", 25, true);
  DirectShowCompressionGraph graph;
  QString destination = q(dir.file("out.avi"));
  ASSERT_TRUE(graph.setFiles(source, destination));
  ASSERT_TRUE(graph.start(-1));
  const platform::movie::ProbeResult probe = platform::movie::probeMovieFile(destination.toStdString());
  ASSERT_EQ(probe.streams.size(), 2u);
  EXPECT_EQ(probe.streams[0].kind, StreamKind::Video);
  EXPECT_EQ(probe.streams[1].kind, StreamKind::Audio);
  // The 25 frames come with about one second of sound, so a stream of 0.7 to 1.3 seconds is
  // accepted.
  EXPECT_NEAR(probe.streams[1].duration, 1.0, 0.3);
}

TEST_F(CompressionGraphTest, RecompressesWhatTheCaptureGraphRecorded)
{
  // The capture graph lives in a block of its own, so it is stopped and destroyed before its file
  // becomes the source of the compression graph.
  const QString recorded = q(dir.file("a.wmv"));
  {
    DirectShow::Private::DirectShowCaptureGraph capture(CameraPack::VideoFormat(ov::image::BGR_24U, 25.0, 64, 48),
                                                        4, recorded, false);
    capture.start();
    for (int k = 0; k < 10; ++k)
      ASSERT_TRUE(capture.pushImage(recording_test::patternImage(ov::image::BGR_24U, 64, 48, k)));
    ASSERT_TRUE(capture.stop(true, 5000));
  }
  DirectShowCompressionGraph graph;
  QString destination = q(dir.file("b.wmv"));
  ASSERT_TRUE(graph.setFiles(recorded, destination));
  ASSERT_TRUE(graph.start(-1));
  const recording_test::DecodedMovie movie = recording_test::decodeMovie(destination.toStdString());
  ASSERT_EQ(movie.frames.size(), 10u);
  // Comparing frame k with pattern k checks the order as well as the picture. The floor of 18 dB
  // leaves room for what lossy encoding changes.
  for (std::size_t k = 0; k < movie.frames.size(); ++k)
    EXPECT_GT(recording_test::patternPsnr(movie, k, static_cast<int>(k)), 18.0);
}

TEST_F(CompressionGraphTest, BadSourcesAreRefused)
{
  DirectShowCompressionGraph graph;
  testing_support::LogCapture log;
  const std::string junk = dir.file("junk.avi");
  std::ofstream(junk) << "not a movie";
  QString destination = q(dir.file("out.wmv"));
  EXPECT_FALSE(graph.setFiles(q(junk), destination));
  EXPECT_TRUE(log.contains("WARNING: Source file not valid: " + junk));
  EXPECT_FALSE(graph.setFiles(q(dir.file("missing.avi")), destination));
  // Both setFiles() calls were refused, so the graph has nothing to run and start() reports that
  // with false.
  EXPECT_FALSE(graph.start(-1)) << "no files set";
}

TEST_F(CompressionGraphTest, TheThirdUnsuccessfulWaitOfTwoAndAHalfSecondsEndsTheRun)
{
  const QString source = rawMovie("slow.avi", 40);
  // At 200 ms a frame the 40 frames need about 8 seconds, far beyond the limit of 2500 ms given to
  // start(), so the run cannot finish before it times out.
  MovieSourceFilter::setFrameDelayForTesting(200);
  DirectShowCompressionGraph graph;
  QString destination = q(dir.file("slow_out.avi"));
  ASSERT_TRUE(graph.setFiles(source, destination));
  testing_support::LogCapture log;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(graph.start(2500));
  const auto took = std::chrono::steady_clock::now() - before;
  // The lower bound lies above the 2500 ms asked for: the limit is noticed at the end of a wait,
  // not at the exact millisecond.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(5000));
  EXPECT_TRUE(log.contains("WARNING: Error building or running capture graph: Time out is exceeded"));
}

TEST_F(CompressionGraphTest, AbortEndsARunWithinASecondAndAFinishedRunCanBeRepeated)
{
  const QString source = rawMovie("long.avi", 40);
  MovieSourceFilter::setFrameDelayForTesting(100);
  DirectShowCompressionGraph graph;
  QString destination = q(dir.file("long_out.avi"));
  ASSERT_TRUE(graph.setFiles(source, destination));
  // start() blocks, so it needs a thread of its own to be aborted from here. The future is
  // declared after the graph and its destructor waits for the thread, so the thread cannot outlive
  // the graph if an assertion fails.
  auto run = std::async(std::launch::async, [&] { return graph.start(-1); });
  // After 600 ms the run is under way and far from done, since 40 frames at 100 ms take about 4
  // seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(graph.start(-1)) << "refused while running";
  QString other = q(dir.file("other.avi"));
  EXPECT_FALSE(graph.setFiles(source, other)) << "refused while running";
  const auto before = std::chrono::steady_clock::now();
  graph.abort();
  // The result of the aborted run is left unchecked; get() is here to wait for start() to return,
  // so the time measured covers the whole wind-down.
  run.get();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));

  MovieSourceFilter::setFrameDelayForTesting(0);
  // No new setFiles() call is needed: the graph keeps its files through an abort and through a
  // finished run.
  ASSERT_TRUE(graph.start(-1)) << "the same files again";
  // Exactly 40 frames means that nothing of the aborted attempt is left in the output.
  EXPECT_EQ(recording_test::decodeMovie(destination.toStdString()).frames.size(), 40u);
  ASSERT_TRUE(graph.start(-1));
}

} // namespace direct_show_compression_graph_test
