// The Windows Media recorder: a file per camera, the frame limit stopping on the
// command thread, dropped frames, the disk check before any file, stop and
// cancel, and the recompression with its events.

#include "platform/movie/MovieProbe.h"
#include "posekit/diagnostics/FifoConnection.h"
#include "posekit/diagnostics/tests/Eventually.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageCode.h"
#include "posekit/videopipe/recording/DirectShowCaptureGraph.h"
#include "posekit/videopipe/recording/DirectShowRecorder.h"

#include "../media/MediaTestSupport.h"
#include "RecordingTesting.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

namespace direct_show_recorder_test {

using CameraPack::DirectShowRecorder;
using CameraPack::VideoFormat;
using posekit::test::TempFolder;
using recording_test::EventLog;

// The largest 32-bit int, given to stopRecording() as its time limit so that the wait for the
// writers is not cut short.
constexpr int kForever = 2147483647;
constexpr std::uint32_t kWmv2 = 0x32564D57; // "WMV2"
// One grey frame at one byte a pixel: 3072 bytes. The memory and disk sums below are built on it.
constexpr std::uint64_t kFrameBytes = 64 * 48;

using Push = std::vector<std::shared_ptr<const ov::image::ImageBase>>;

// Camera c gets pattern k + c, so the cameras record different pictures for the same push.
Push push(int cameras, int k)
{
  Push images;
  for (int c = 0; c < cameras; ++c)
    images.push_back(recording_test::patternImage(ov::image::GRAY_8U, 64, 48, k + c));
  return images;
}

// Counts the lines that contain the text; a line that contains it twice still counts once.
int countLines(const testing_support::LogCapture& log, const std::string& text)
{
  const auto lines = log.lines();
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

class DirectShowRecorderTest : public ::testing::Test
{
protected:
  // The writer hold and both resource queries are shared by the whole process, so they are cleared
  // after each test. A hold left behind would block the writers of later recordings.
  void TearDown() override
  {
    DirectShow::Private::DirectShowCaptureGraph::holdWritersForTesting(false);
    CameraPack::Private::setFreeSpaceForTesting({});
    CameraPack::Private::setAvailableMemoryForTesting({});
  }
  QString target() const { return QString::fromStdString(dir.file("rec/take.avi")); }
  static bool exists(const QString& name) { return QFileInfo::exists(name); }
  // The name a recording is moved to while it is recompressed: take.wmv becomes
  // uncompressed_take.wmv in the same folder.
  static QString uncompressedOf(const QString& name)
  {
    const QFileInfo info(name);
    return info.absolutePath() + QStringLiteral("/uncompressed_") + info.fileName();
  }

  const VideoFormat format{ov::image::GRAY_8U, 30.0, 64, 48};
  TempFolder dir;
};

TEST_F(DirectShowRecorderTest, EachCameraRecordsItsOwnFileNamedByItsPosition)
{
  struct Case
  {
    // A single camera gets the plain name; from two cameras on, each file carries its position.
    int cameras;
    std::vector<std::string> names;
  } cases[] = {{1, {"take.wmv"}}, {2, {"take_0.wmv", "take_1.wmv"}}};
  for (const Case& c : cases) {
    DirectShowRecorder recorder(format, c.cameras);
    // The list starts with an entry on purpose: startRecording() has to replace the contents, or
    // the size check below would be off by one.
    QStringList files{QStringLiteral("left over")};
    // The number is the frame limit, and the return value is the limit really in force. The three
    // flags ask for real-time compression, for recompression after the stop, and for deleting the
    // uncompressed copy afterwards.
    ASSERT_EQ(recorder.startRecording(target(), files, 100, false, false, false), 100);
    ASSERT_EQ(files.size(), c.cameras);
    for (int i = 0; i < c.cameras; ++i)
      EXPECT_EQ(files[i].toStdString(), dir.file("rec/" + c.names[std::size_t(i)]));
    for (int k = 0; k < 3; ++k)
      EXPECT_TRUE(recorder.pushImages(push(c.cameras, k)));
    EXPECT_TRUE(recorder.stopRecording(kForever));
    EXPECT_TRUE(recorder.isIdle());
    EXPECT_EQ(recorder.numFramesRecorded(), 3);
    // Progress reads 100 once the recording is over, although only 3 of the 100 allowed frames
    // were taken.
    EXPECT_EQ(recorder.recordingProgress(), 100);
    for (int i = 0; i < c.cameras; ++i) {
      const auto movie = recording_test::decodeMovie(files[i].toStdString());
      ASSERT_EQ(movie.frames.size(), 3u) << files[i].toStdString();
      EXPECT_TRUE(platform::movie::probeMovieFile(files[i].toStdString()).streams.at(0).raw);
    }
  }
}

TEST_F(DirectShowRecorderTest, ThePushReachingTheLimitStopsTheRecordingOnTheCommandThread)
{
  DirectShowRecorder recorder(format, 1);
  // Both logs are connected before the start, so that the first event, 0, is not missed.
  EventLog events(recorder.statusChangedSignal());
  EventLog progress(recorder.recordingProgressSignal());
  QStringList files;
  ASSERT_EQ(recorder.startRecording(target(), files, 3, false, false, false), 3);
  // A limit of 0 only asks for the state and does not wait.
  EXPECT_FALSE(recorder.waitTillIdle(0));
  EXPECT_TRUE(recorder.pushImages(push(1, 0)));
  EXPECT_TRUE(recorder.pushImages(push(1, 1)));
  EXPECT_TRUE(recorder.pushImages(push(1, 2)));
  EXPECT_FALSE(recorder.pushImages(push(1, 3))) << "past the limit";
  // The stop runs on another thread, so its event may arrive after the last push has returned and
  // has to be waited for.
  ASSERT_TRUE(events.waitFor(1));
  EXPECT_NE(events.threadOf(1), std::this_thread::get_id());
  // A default thread id stands for no thread at all, so this rules out an event whose thread was
  // not recorded.
  EXPECT_NE(events.threadOf(1), std::thread::id());
  EXPECT_TRUE(recorder.waitTillIdle(5000));
  EXPECT_FALSE(recorder.pushImages(push(1, 4)));
  EXPECT_EQ(events.values(), (std::vector<int>{0, 1}));
  // Whole per cents, rounded down: 1 of 3 gives 33 and 2 of 3 gives 66. The refused pushes add no
  // value.
  EXPECT_EQ(progress.values(), (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(recording_test::decodeMovie(files[0].toStdString()).frames.size(), 3u);
}

TEST_F(DirectShowRecorderTest, ARefusedImageCostsOneDroppedFrameAndTheOtherGraphsGetTheirs)
{
  // Each graph's queue holds one image; the second graph's writer is held.
  CameraPack::Private::setAvailableMemoryForTesting([] { return 2 * 3 * kFrameBytes; });
  // The memory reported is 2 * 3 * 3072 = 18432 bytes, which is two images for each of the three
  // graphs.
  DirectShowRecorder recorder(format, 3);
  QStringList files;
  ASSERT_EQ(recorder.startRecording(target(), files, 100, false, false, false), 100);
  // Set after the start and matched by the end of the file name, so only the second camera's
  // writer stands still.
  DirectShow::Private::DirectShowCaptureGraph::holdWritersForTesting(true, QStringLiteral("_1.wmv"));

  // How many pushes fit before one is refused is left open, as the held writer may have an image
  // in hand besides the queued one. The limit of five ends the loop if none is refused.
  int pushed = 0;
  bool refused = false;
  while (!refused && pushed < 5) {
    auto pushing = std::async(std::launch::async, [&] { return recorder.pushImages(push(3, pushed)); });
    // Status answers while the push waits for room in the held graph.
    while (pushing.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      // These calls must return while the push is blocked. The frame count itself is of no
      // interest, only that asking for it does not hang.
      EXPECT_TRUE(recorder.isRecording());
      recorder.numFramesRecorded();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // get() also makes it correct to change pushed afterwards, as the pushing thread reads it by
    // reference.
    refused = !pushing.get();
    ++pushed;
  }
  ASSERT_TRUE(refused);
  // The refused push counts once, not once per camera, and is not part of the recorded frames.
  EXPECT_EQ(recorder.numFramesDropped(), 1);
  EXPECT_EQ(recorder.numFramesRecorded(), pushed - 1);
  // The writer is let go before the stop, which otherwise could not empty the second graph's
  // queue.
  DirectShow::Private::DirectShowCaptureGraph::holdWritersForTesting(false);
  EXPECT_TRUE(recorder.stopRecording(kForever));
  EXPECT_EQ(recording_test::decodeMovie(files[2].toStdString()).frames.size(), std::size_t(pushed))
      << "the third graph took the image of the refused push";
  // After a drop the files differ in length: the held graph lacks the frame that its neighbours
  // have.
  EXPECT_EQ(recording_test::decodeMovie(files[1].toStdString()).frames.size(), std::size_t(pushed - 1));
}

TEST_F(DirectShowRecorderTest, TheDiskDecidesTheLimitBeforeAnyFileIsMade)
{
  // 10 MB must stay free, so 11 MB leave 1048576 bytes to use. A frame for two cameras takes 6144
  // bytes, which gives 170 whole frames. A request of -1 takes them all, 1000 is cut to 170, 20
  // stays as it is, and with 10 MB free nothing starts.
  struct Case
  {
    const char* what;
    std::uint64_t free_mb;
    int asked;
    int expected;
    std::string logged;
  } cases[] = {
      {"as many as fit", 11, -1, int(1048576 / (2 * kFrameBytes)), ""},
      {"lowered to what fits", 11, 1000, 170,
       "Not enough disk space to record requested number of frames, recording 170 frames instead."},
      {"what fits", 11, 20, 20, ""},
      {"a full disk", 10, 20, 0, "WARNING: Low disk space"},
  };
  for (const Case& c : cases) {
    CameraPack::Private::setFreeSpaceForTesting([free_mb = c.free_mb](const QString&) { return free_mb; });
    testing_support::LogCapture log;
    DirectShowRecorder recorder(format, 2);
    QStringList files;
    EXPECT_EQ(recorder.startRecording(target(), files, c.asked, false, false, false), c.expected) << c.what;
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged)) << c.what;
    }
    // value(0) is used because the list may be empty after a refused start, where an index would
    // be out of range.
    EXPECT_EQ(exists(files.value(0)), c.expected > 0) << c.what;
    EXPECT_EQ(recorder.isRecording(), c.expected > 0) << c.what;
    // Called in the refused case too, where nothing is running.
    recorder.cancelRecording();
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("rec"))) << c.what << ": a cancel deletes the files";
  }
  QStringList files;
  // A limit of 0 starts nothing, unlike -1, which asks for as many frames as fit.
  EXPECT_EQ(DirectShowRecorder(format, 1).startRecording(target(), files, 0, false, false, false), 0);
}

TEST_F(DirectShowRecorderTest, CancelSendsAnEventOnlyWhenSomethingRuns)
{
  DirectShowRecorder recorder(format, 1);
  EventLog events(recorder.statusChangedSignal());
  recorder.cancelRecording();
  EXPECT_TRUE(events.values().empty());
  EXPECT_TRUE(recorder.stopRecording(kForever)) << "nothing to stop";
  QStringList files;
  ASSERT_GT(recorder.startRecording(target(), files, 10, false, false, false), 0);
  recorder.pushImages(push(1, 0));
  recorder.cancelRecording();
  // Read without waiting: event 4 has been sent by the time cancelRecording() returns.
  EXPECT_EQ(events.values(), (std::vector<int>{0, 4}));
  EXPECT_FALSE(exists(files[0]));
  EXPECT_TRUE(recorder.isIdle());
}

TEST_F(DirectShowRecorderTest, RealTimeCompressionWinsOverRecompression)
{
  testing_support::LogCapture log;
  DirectShowRecorder recorder(format, 1);
  EventLog events(recorder.statusChangedSignal());
  QStringList files;
  ASSERT_GT(recorder.startRecording(target(), files, 10, true, true, false), 0);
  // The results are left unchecked, as this test is about the encoding and the events, not about
  // the number of frames.
  for (int k = 0; k < 4; ++k)
    recorder.pushImages(push(1, k));
  EXPECT_TRUE(recorder.stopRecording(kForever));
  EXPECT_TRUE(recorder.isIdle()) << "no recompression follows";
  EXPECT_EQ(countLines(log, "Recompression option ignored, using real-time compression"), 1);
  // No event 2 or 3 follows the stop, which is how a recompression would show.
  EXPECT_EQ(events.values(), (std::vector<int>{0, 1}));
  const auto probe = platform::movie::probeMovieFile(files[0].toStdString());
  ASSERT_EQ(probe.streams.size(), 1u);
  EXPECT_EQ(probe.streams[0].codecTag, kWmv2);
}

TEST_F(DirectShowRecorderTest, RecompressionReplacesEveryFileAndCancelLeavesNeitherCopy)
{
  {
    DirectShowRecorder recorder(format, 2);
    EventLog events(recorder.statusChangedSignal());
    QStringList files;
    ASSERT_GT(recorder.startRecording(target(), files, 10, false, true, true), 0);
    for (int k = 0; k < 5; ++k)
      ASSERT_TRUE(recorder.pushImages(push(2, k)));
    EXPECT_TRUE(recorder.stopRecording(kForever));
    // stopRecording() returns when the recording is done, while the recompression goes on behind
    // it. Its end is event 3.
    ASSERT_TRUE(events.waitFor(3));
    // The event alone does not prove that the recorder is idle, so the state is waited for
    // separately.
    EXPECT_TRUE(recorder.waitTillIdle(5000));
    EXPECT_EQ(events.values(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(recorder.compressionProgress(), 100);
    for (const QString& file : files) {
      const auto probe = platform::movie::probeMovieFile(file.toStdString());
      ASSERT_EQ(probe.streams.size(), 1u);
      EXPECT_EQ(probe.streams[0].codecTag, kWmv2);
      EXPECT_EQ(recording_test::decodeMovie(file.toStdString()).frames.size(), 5u);
      EXPECT_FALSE(exists(uncompressedOf(file))) << "deleted as asked";
    }
  }
  // Declared outside the block, because the paths are needed after the recorder is gone.
  QStringList files;
  {
    DirectShowRecorder recorder(format, 1);
    EventLog events(recorder.statusChangedSignal());
    ASSERT_GT(recorder.startRecording(target(), files, 10, false, true, false), 0);
    for (int k = 0; k < 5; ++k)
      recorder.pushImages(push(1, k));
    EXPECT_TRUE(recorder.stopRecording(kForever));
    // The state is already "compressing" when stopRecording() returns, with no idle moment in
    // between that the cancel could fall into.
    EXPECT_TRUE(recorder.isCompressing());
    recorder.cancelRecording();
    EXPECT_TRUE(recorder.isIdle());
    // The list is copied once, so all three checks see the same events. It is not compared as a
    // whole, since how far the recompression got is a matter of timing; what counts is that 4
    // comes last and 3 never came.
    const std::vector<int> sent = events.values();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 4);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 3), 0) << testing::PrintToString(sent);
  }
  // Destruction waited for the command thread, which deleted both copies and then ended.
  EXPECT_FALSE(exists(files[0]));
  EXPECT_FALSE(exists(uncompressedOf(files[0])));
  EXPECT_FALSE(Pattern::FifoThreadPool::instance()->hasThread(0));
}

TEST_F(DirectShowRecorderTest, ARecompressionThatCannotBePreparedKeepsTheRecordingAndSaysSo)
{
  DirectShowRecorder recorder(format, 2);
  EventLog events(recorder.statusChangedSignal());
  QStringList files;
  ASSERT_GT(recorder.startRecording(target(), files, 10, false, true, true), 0);
  // The second file's aside name is taken by a folder that cannot be deleted.
  std::filesystem::create_directories(uncompressedOf(files[1]).toStdString() + "/inside");
  // The folder put in the way holds another one, so it is not empty, and deleting it as a file or
  // as an empty folder fails.
  for (int k = 0; k < 3; ++k)
    recorder.pushImages(push(2, k));
  // Capturing begins just before the stop, which is where the recompression is prepared.
  testing_support::LogCapture log;
  EXPECT_TRUE(recorder.stopRecording(kForever)) << "the recording did stop";
  EXPECT_TRUE(recorder.isIdle());
  // Event 1 still reports the finished recording, and 4 then says that the recompression came to
  // nothing.
  EXPECT_EQ(events.values(), (std::vector<int>{0, 1, 4}));
  EXPECT_TRUE(log.contains("Recompression failed, the uncompressed recording is kept as " + files[0].toStdString()));
  for (const QString& file : files)
    EXPECT_EQ(recording_test::decodeMovie(file.toStdString()).frames.size(), 3u) << file.toStdString();
  // Preparation is all or nothing: the first file had no obstacle, yet because the second failed
  // it too must be found under its own name, with no copy left aside.
  EXPECT_FALSE(exists(uncompressedOf(files[0])));
}

} // namespace direct_show_recorder_test
