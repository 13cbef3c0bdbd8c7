// The file reader graph on movies made with FFmpeg's encoders: what it learns
// of a file when built, samples on the streaming thread in order with their own
// content and times, which samples pass around stops, rewinds and seeks, the
// end of the stream, files without frame numbers, the buffer capacity, the
// building errors and slots that throw.

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/DirectShowFileReaderGraph.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/tests/media/MediaTestSupport.h"
#include "platform/movie/testing/TestMovieWriter.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace DirectShow::Private {
namespace {

using platform::movie::testing::TestMovieRecipe;
using ov::pattern::signalslot::policy::DirectConnection;

// One sample as the slot saw it: its time in seconds, the frame number read back from the picture
// itself, and the name of the delivering thread. Reading the number from the pixels checks the
// content independently of the time.
struct Delivered
{
  double time;
  int frame;
  std::string thread;
};

// Records what the graph delivers; throwOnFrame makes the slot throw once for that frame, and
// holdOnFrame makes it wait at that frame until released. Tests declare it before the graph,
// so that it outlives the streaming thread.
class Receiver
{
public:
  explicit Receiver(int width = 64, int height = 48) : _width(width), _height(height) {}

  void onSample(std::shared_ptr<MediaSample> sample, bool)
  {
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    // Rows are padded to a multiple of 4 bytes. A width of 64 gives 192, which already is one; 65
    // would give 195, rounded up to 196.
    const int step = (_width * 3 + 3) & ~3;
    const int frame = platform::movie::testing::testFrameNumber(sample->data(), _width, _height, step, true);
    {
      // The sample is recorded before the slot holds or throws, so the frame concerned counts
      // among those delivered.
      std::lock_guard lock(_mutex);
      _samples.push_back({sample->sampleTime(), frame, name});
      _arrived.notify_all();
    }
    if (frame == holdOnFrame) {
      // Waiting gives up the mutex, so the test can still read samples and call release(). The
      // wait has no time limit: a test that sets holdOnFrame must release it before stopping or
      // destroying the graph, or the streaming thread stays blocked.
      std::unique_lock lock(_mutex);
      _held = true;
      _arrived.notify_all();
      _arrived.wait(lock, [&] { return _released; });
    }
    if (frame == throwOnFrame)
      throw std::runtime_error("slot failed");
  }

  /// Waits up to 5 s for n samples; all delivered so far.
  std::vector<Delivered> waitFor(std::size_t n)
  {
    // Returns a copy made under the lock, since the streaming thread may still be adding. After a
    // timeout it holds fewer than n, so callers must check the size before indexing.
    std::unique_lock lock(_mutex);
    _arrived.wait_for(lock, std::chrono::seconds(5), [&] { return _samples.size() >= n; });
    return _samples;
  }
  /// Waits up to 5 s for the slot to hold its frame; whether it does.
  bool waitUntilHeld()
  {
    std::unique_lock lock(_mutex);
    return _arrived.wait_for(lock, std::chrono::seconds(5), [&] { return _held; });
  }
  void release()
  {
    std::lock_guard lock(_mutex);
    // This is not reset, so a later pass over the same frame goes through without holding.
    _released = true;
    _arrived.notify_all();
  }
  void clear()
  {
    std::lock_guard lock(_mutex);
    _samples.clear();
  }

  // Set these before the graph starts: the streaming thread reads them without the lock.
  int throwOnFrame = -1;
  int holdOnFrame = -1;
  ov::pattern::signalslot::Slot<void(std::shared_ptr<MediaSample>, bool)> slot{this, &Receiver::onSample};

private:
  int _width;
  int _height;
  std::mutex _mutex;
  std::condition_variable _arrived;
  std::vector<Delivered> _samples;
  bool _held = false;
  bool _released = false;
};

// A sample of a made-up time.
class TimedSample final : public MediaSample
{
public:
  // A sample with no data is enough to test the graph's filter, which passes or drops samples by
  // their time.
  explicit TimedSample(double time) : _time(time) {}
  double sampleTime() const override { return _time; }
  std::uint8_t* data() const override { return nullptr; }
  long size() const override { return 0; }
  const std::shared_ptr<MediaSampleBuffer>& mediaSample() const override { return _buffer; }

private:
  double _time;
  std::shared_ptr<MediaSampleBuffer> _buffer;
};

// Counts the samples that pass the graph's filter.
struct PassCounter
{
  // No lock is needed, because the test hands samples to the graph from its own thread and never
  // starts it.
  void onSample(std::shared_ptr<MediaSample> sample, bool) { times.push_back(sample->sampleTime()); }
  std::vector<double> times;
  ov::pattern::signalslot::Slot<void(std::shared_ptr<MediaSample>, bool)> slot{this, &PassCounter::onSample};
};

// Polls for up to 500 x 10 ms, about 5 s. The condition is evaluated once more on return, so a
// change during the last sleep still counts.
bool waitUntil(const std::function<bool()>& condition)
{
  for (int i = 0; i < 500 && !condition(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

class DirectShowFileReaderGraphTest : public ::testing::Test
{
protected:
  posekit::test::MovieFolder folder;

  QString write(const std::string& name, const TestMovieRecipe& recipe) { return folder.movie(name, recipe); }
  QString movie100() { return write("movie.avi", TestMovieRecipe{}); }
  QString writeBytes(const std::string& name, const std::string& bytes)
  {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed out.
    std::ofstream(folder.file(name), std::ios::binary) << bytes;
    return QString::fromStdString(folder.file(name));
  }
};

TEST_F(DirectShowFileReaderGraphTest, ABuiltGraphKnowsTheFileAndStandsStoppedAtFrameZero)
{
  const QString path = movie100();
  // The capture must exist before the graph, because these messages are logged while it is being
  // built. The duration follows from 100 frames at 25 per second.
  testing_support::LogCapture log;
  DirectShowFileReaderGraph graph(path, false, 3);
  EXPECT_TRUE(log.contains("Source file format: "));
  EXPECT_TRUE(log.contains(" Duration: 4(secs) Frames: 100"));
  EXPECT_TRUE(log.contains("Time format is: TIME_FORMAT_FRAME"));
  EXPECT_EQ(graph.numFrames(), 100);
  EXPECT_EQ(graph.currentFrame(), 0);
  EXPECT_TRUE(graph.canSeekFrames());
  EXPECT_TRUE(graph.isStopped());
  EXPECT_FALSE(graph.isRunning());
  EXPECT_FALSE(graph.isAtEnd());
  EXPECT_EQ(graph.fileName(), path);
  EXPECT_EQ(graph.bufferCapacity(), 3);
  EXPECT_EQ(graph.format().subtype(), MEDIASUBTYPE_RGB24);
  EXPECT_DOUBLE_EQ(graph.format().frameRate(), 25.0);
  EXPECT_EQ(graph.format().size(), ov::vector::iVector2(64, 48));
  EXPECT_TRUE(graph.format().isBottomUp());
}

TEST_F(DirectShowFileReaderGraphTest, SamplesComeOnTheStreamingThreadInOrderUntilTheEnd)
{
  Receiver receiver;
  DirectShowFileReaderGraph graph(movie100(), false, 2);
  // Connected before start(), or the first samples could pass with no slot to take them. The
  // direct connection makes the slot run on the streaming thread, whose name is checked below.
  graph.mediaSampleSignal().connect(receiver.slot, DirectConnection());
  graph.start();
  EXPECT_TRUE(graph.isRunning());
  const std::vector<Delivered> samples = receiver.waitFor(100);
  ASSERT_EQ(samples.size(), 100u);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(samples[k].frame, k);
    EXPECT_NEAR(samples[k].time, k / 25.0, 1e-6);
    EXPECT_EQ(samples[k].thread, "FileReaderGraph") << k; // the name cut to 15 characters
  }
  // The end may be noted only after the last sample was delivered, so it is polled. The current
  // frame then stays at 99, the last valid number, and does not become 100.
  EXPECT_TRUE(waitUntil([&] { return graph.isAtEnd(); }));
  EXPECT_EQ(graph.currentFrame(), 99);
  graph.stop();
  EXPECT_TRUE(graph.isStopped());

  // Again from the start.
  receiver.clear();
  // The rewind clears the end mark and sets the frame to 0 at once, before any sample flows.
  graph.rewind();
  EXPECT_FALSE(graph.isAtEnd());
  EXPECT_EQ(graph.currentFrame(), 0);
  graph.start();
  EXPECT_EQ(receiver.waitFor(100).size(), 100u);
}

// A reader stopping closes its queue before the graph's stop ends the streaming thread: samples
// then find no taker. The stream must not run on through the movie meanwhile: after
// stopDecoding only the frame being delivered comes, and a start goes on from the next one.
TEST_F(DirectShowFileReaderGraphTest, AfterStopDecodingTheStreamGoesOnWhereItStood)
{
  Receiver receiver;
  // When the slot holds here, frames 0, 1 and 2 have been recorded and the streaming thread is
  // blocked inside the delivery of frame 2.
  receiver.holdOnFrame = 2;
  DirectShowFileReaderGraph graph(movie100(), false, 2);
  graph.mediaSampleSignal().connect(receiver.slot, DirectConnection());
  graph.start();
  ASSERT_TRUE(receiver.waitUntilHeld());
  // Called while the delivery is still held, so the thread finds the request as soon as the slot
  // returns. Releasing first would let further frames through.
  graph.stopDecoding();
  receiver.release();
  // Time for frames the thread would decode on to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Decoding has stopped, but the graph still counts as running until stop(), and it has not
  // reached its end.
  EXPECT_TRUE(graph.isRunning());
  EXPECT_FALSE(graph.isAtEnd());
  graph.stop();
  std::vector<Delivered> samples = receiver.waitFor(3);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples.back().frame, 2);

  // The earlier samples were not cleared, so index and frame number still agree if the start
  // neither repeats nor skips a frame.
  graph.start();
  samples = receiver.waitFor(100);
  ASSERT_EQ(samples.size(), 100u);
  for (int k = 3; k < 100; ++k)
    EXPECT_EQ(samples[k].frame, k);
  graph.stop();
}

TEST_F(DirectShowFileReaderGraphTest, SamplesPassByTheirTimesAroundStopsRewindsAndSeeks)
{
  PassCounter passed;
  DirectShowFileReaderGraph graph(movie100(), false, 2);
  graph.mediaSampleSignal().connect(passed.slot, DirectConnection());
  // Hands one sample straight to the filter. The connection is direct, so the counter has grown on
  // return exactly if the sample passed.
  const auto offer = [&](double t) {
    const std::size_t before = passed.times.size();
    graph.handleMediaSample(std::make_shared<TimedSample>(t), false);
    return passed.times.size() > before;
  };
  EXPECT_TRUE(offer(0.5));
  EXPECT_FALSE(offer(0.5)); // the same time again
  EXPECT_FALSE(offer(0.3));
  EXPECT_TRUE(offer(0.6));
  // A stop forgets the last time passed, even on a graph that never ran: 0.1 passes although 0.6
  // came before. A rewind does the same.
  graph.stop();
  EXPECT_TRUE(offer(0.1));
  graph.rewind();
  EXPECT_TRUE(offer(0.1));

  // Frame 10 lies at 0.4 s.
  EXPECT_EQ(graph.seekFrame(10), 10);
  // After a seek, samples are dropped until one lies close to the time sought: 0.01 s off is
  // refused on either side, 0.005 s off passes. From then on times only have to rise again, so
  // 0.405 is refused the second time and 0.44 passes.
  EXPECT_FALSE(offer(0.39));
  EXPECT_FALSE(offer(0.41));
  EXPECT_TRUE(offer(0.405));
  EXPECT_FALSE(offer(0.405));
  EXPECT_TRUE(offer(0.44));

  // Frame numbers wrap around the 100 frames: -1 is 99, 100 and -100 are 0, and 250 is 50. Landing
  // on the last frame sets the end mark, and leaving it clears the mark.
  EXPECT_EQ(graph.seekFrame(-1), 99);
  EXPECT_TRUE(graph.isAtEnd());
  EXPECT_EQ(graph.currentFrame(), 99);
  EXPECT_EQ(graph.seekFrame(100), 0);
  EXPECT_FALSE(graph.isAtEnd());
  EXPECT_EQ(graph.seekFrame(-100), 0);
  EXPECT_EQ(graph.seekFrame(250), 50);
}

TEST_F(DirectShowFileReaderGraphTest, ASeekPlaysFromTheFrameSought)
{
  Receiver receiver;
  TestMovieRecipe recipe;
  recipe.container = "mp4";
  recipe.codec = "libx264";
  // With B-frames, the order of decoding differs from the order of display, so a seek has to
  // deliver the right picture first and not just the first one decoded.
  recipe.bFrames = true;
  recipe.frames = 60;
  DirectShowFileReaderGraph graph(write("b.mp4", recipe), false, 1);
  graph.mediaSampleSignal().connect(receiver.slot, DirectConnection());
  // A seek from the start, one backwards, and one to the last frame, which must still deliver that
  // single sample although the graph then counts as being at its end.
  for (int frame : {37, 5, 59}) {
    SCOPED_TRACE(frame);
    receiver.clear();
    ASSERT_EQ(graph.seekFrame(frame), frame);
    graph.start();
    const std::vector<Delivered> samples = receiver.waitFor(60 - frame);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(60 - frame));
    EXPECT_EQ(samples.front().frame, frame);
    EXPECT_NEAR(samples.front().time, frame / 25.0, 1e-6);
    EXPECT_EQ(samples.back().frame, 59);
    // Stopping before the next round clears the receiver keeps late samples of this round out of
    // the next.
    graph.stop();
  }
}

TEST_F(DirectShowFileReaderGraphTest, AStreamWithoutALengthPlaysWithoutFrameNumbers)
{
  Receiver receiver;
  TestMovieRecipe recipe;
  // A bare H.264 stream has no container to state its length, so the graph can offer no frame
  // numbers.
  recipe.container = "h264";
  recipe.codec = "libx264";
  recipe.frames = 10;
  const QString path = write("e.h264", recipe);
  testing_support::LogCapture log;
  DirectShowFileReaderGraph graph(path, false, 2);
  EXPECT_TRUE(log.contains("WARNING: Cannot use frame-numbers to control playback."));
  EXPECT_EQ(graph.numFrames(), DirectShowFileReaderGraph::UNKNOWN_FRAMES);
  EXPECT_EQ(graph.currentFrame(), -1);
  EXPECT_FALSE(graph.canSeekFrames());
  // Without frame numbers a seek is declined with -1 and does not throw, unlike the rewind at the
  // end of this test.
  EXPECT_EQ(graph.seekFrame(3), -1);
  graph.mediaSampleSignal().connect(receiver.slot, DirectConnection());
  graph.start();
  const std::vector<Delivered> samples = receiver.waitFor(10);
  ASSERT_EQ(samples.size(), 10u);
  EXPECT_EQ(samples.back().frame, 9);
  EXPECT_EQ(graph.currentFrame(), -1);
  EXPECT_TRUE(waitUntil([&] { return graph.isAtEnd(); }));
  // Its demuxer cannot seek: a rewind fails and leaves the graph at its end.
  posekit::test::expectError<DirectShowException>([&] { graph.rewind(); }, "Failed to seek to frame number: 0");
  EXPECT_TRUE(graph.isAtEnd());
}

TEST_F(DirectShowFileReaderGraphTest, TheBufferCapacityChangesOnlyWhileStopped)
{
  DirectShowFileReaderGraph graph(movie100(), false, 3);
  graph.setBufferCapacity(3);
  EXPECT_EQ(graph.bufferCapacity(), 3);
  graph.setBufferCapacity(5);
  EXPECT_EQ(graph.bufferCapacity(), 5);
  graph.start();
  // The refused call must leave the old capacity of 5 in place.
  posekit::test::expectFatal([&] { graph.setBufferCapacity(2); }, "Precondition failure: isStopped()");
  EXPECT_EQ(graph.bufferCapacity(), 5);
}

TEST_F(DirectShowFileReaderGraphTest, FilesThatAreNoMoviesAreRefused)
{
  // An empty or missing path breaks a precondition and is fatal; a file that exists but cannot be
  // read as a movie raises an exception the caller can handle.
  posekit::test::expectFatal([] { DirectShowFileReaderGraph(QString(), false, 1); },
                             "Precondition failure: !source_filepath.isEmpty()");
  posekit::test::expectFatal(
      [&] { DirectShowFileReaderGraph(QString::fromStdString(folder.file("missing.avi")), false, 1); },
      "Precondition failure: QFile::exists(source_filepath)");

  const QString good = movie100();
  const auto size = std::filesystem::file_size(good.toStdString());
  std::filesystem::copy_file(good.toStdString(), folder.file("headers.avi"));
  // Keeps at most the first 100 bytes of a good movie. The minimum matters because resize_file
  // would lengthen a shorter file.
  std::filesystem::resize_file(folder.file("headers.avi"), std::min<std::uintmax_t>(size, 100));
  // Another format's signature under a movie's extension, no bytes at all, bytes of no format, and
  // a movie cut off within its headers: all must end in the same error.
  const QString files[] = {
      writeBytes("png.avi", "\x89PNG\r\n\x1a\n" + std::string(64, '\0')),
      writeBytes("empty.avi", ""),
      writeBytes("garbage.avi", std::string(4096, '\x5a')),
      QString::fromStdString(folder.file("headers.avi")),
  };
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    testing_support::LogCapture log;
    const std::string details = posekit::test::expectError<DirectShowException>(
        [&] { DirectShowFileReaderGraph(file, false, 1); },
        "Failed to locate appropriate source filter for file - unknown file type: ");
    EXPECT_NE(details.find("0x80004005"), std::string::npos) << details;
    EXPECT_TRUE(log.contains("WARNING: "));
  }
}

TEST_F(DirectShowFileReaderGraphTest, AFileWhoseLastFramesAreCutOffEndsEarly)
{
  Receiver receiver;
  TestMovieRecipe recipe;
  recipe.frames = 30;
  const QString path = write("cut.avi", recipe);
  // Keeps two thirds of the file, so the headers may still announce 30 frames while the last ones
  // are gone.
  std::filesystem::resize_file(path.toStdString(), std::filesystem::file_size(path.toStdString()) * 2 / 3);
  // Held by pointer so that the graph can be built inside the try block and used after it.
  std::unique_ptr<DirectShowFileReaderGraph> graph;
  try {
    graph = std::make_unique<DirectShowFileReaderGraph>(path, false, 2);
  } catch (const DirectShowException&) {
    return; // refused when built is as good
  }
  graph->mediaSampleSignal().connect(receiver.slot, DirectConnection());
  graph->start();
  // The end comes, and stays, although the last frame never came.
  EXPECT_TRUE(waitUntil([&] { return graph->isAtEnd(); }));
  // Asking for 0 samples returns at once with those that have come; the end was already reached,
  // so the list is complete.
  const std::vector<Delivered> samples = receiver.waitFor(0);
  EXPECT_GT(samples.size(), 0u);
  EXPECT_LT(samples.size(), 30u);
  // Frames may be missing only at the end: those delivered start at 0 and have no gaps.
  for (std::size_t k = 0; k < samples.size(); ++k)
    EXPECT_EQ(samples[k].frame, static_cast<int>(k));
  EXPECT_LT(graph->currentFrame(), 29);
  EXPECT_TRUE(graph->isAtEnd());
}

TEST_F(DirectShowFileReaderGraphTest, AGraphNeverStartedMakesNoEventsHandler)
{
  const QString path = movie100();
  {
    testing_support::LogCapture log;
    { DirectShowFileReaderGraph graph(path, false, 1); }
    // The graph is destroyed before the log is checked, so anything logged during its destruction
    // counts as well.
    EXPECT_FALSE(log.contains("DirectShowEventsHandler0"));
  }
  testing_support::LogCapture log;
  {
    DirectShowFileReaderGraph graph(path, false, 1);
    // The handler is made only once a graph starts. A new capture is used here, so the message
    // must come from this second graph.
    graph.start();
  }
  EXPECT_TRUE(log.contains("DirectShowEventsHandler0"));
}

TEST_F(DirectShowFileReaderGraphTest, ASlotThatThrowsIsLoggedAndTheStreamGoesOn)
{
  Receiver receiver;
  DirectShowFileReaderGraph graph(movie100(), false, 2);
  receiver.throwOnFrame = 3;
  graph.mediaSampleSignal().connect(receiver.slot, DirectConnection());
  testing_support::LogCapture log;
  graph.start();
  const std::vector<Delivered> samples = receiver.waitFor(100);
  // Frame 3 was recorded before its slot threw, so all 100 are counted, and the exception neither
  // ends the streaming thread nor skips a frame.
  ASSERT_EQ(samples.size(), 100u);
  EXPECT_EQ(samples.back().frame, 99);
  EXPECT_TRUE(log.contains("WARNING: Exception in media-sample callback: "));
}

TEST_F(DirectShowFileReaderGraphTest, AVideoWindowIsNotShown)
{
  Receiver receiver;
  testing_support::LogCapture log;
  // Asking for a window only logs a warning; the movie is delivered in full all the same.
  DirectShowFileReaderGraph graph(movie100(), true, 1);
  EXPECT_TRUE(log.contains("WARNING: No video window here"));
  graph.mediaSampleSignal().connect(receiver.slot, DirectConnection());
  graph.start();
  EXPECT_EQ(receiver.waitFor(100).size(), 100u);
}

} // namespace
} // namespace DirectShow::Private
