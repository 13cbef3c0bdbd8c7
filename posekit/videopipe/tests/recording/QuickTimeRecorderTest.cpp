// The QuickTime recorder: one movie with a track per camera side by side,
// written on its worker from a queue that counts what it drops, the frame
// limit, conversion of odd images, recompression to H.264, cancels and save
// failures.

#include "platform/movie/BigEndian.h"
#include "platform/movie/MovieAtom.h"
#include "platform/movie/MovieProbe.h"
#include "posekit/diagnostics/tests/Eventually.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageCode.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/MovieReader.h"
#include "posekit/videopipe/recording/QuickTimeRecorder.h"
#include "posekit/videopipe/recording/QuickTimeRecorderWorker.h"
#include "posekit/videopipe/tests/PipeTesting.h"

#include "../media/MediaTestSupport.h"
#include "RecordingTesting.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

namespace quick_time_recorder_test {

using CameraPack::QuickTimeRecorder;
using CameraPack::VideoFormat;
using CameraPack::Private::QuickTimeRecorderWorker;
using posekit::test::TempFolder;
using recording_test::EventLog;

constexpr std::uint32_t kAvc1 = 0x31637661; // "avc1", first character lowest
// One GRAY_8U image of 64 x 48 takes 3072 bytes. This has to match the fixture's format and the
// defaults of push(), because the queue test works out its memory from it.
constexpr std::uint64_t kFrameBytes = 64 * 48;

using Push = std::vector<std::shared_ptr<const ov::image::ImageBase>>;

// Camera c gets the pattern of frame k + c, so the images within one push differ and swapped
// tracks would show. Camera 1 of push 3, for example, carries the same pattern as camera 0 of push
// 4.
Push push(int cameras, int k, ov::image::ImageCode code = ov::image::GRAY_8U, int cols = 64, int rows = 48)
{
  Push images;
  for (int c = 0; c < cameras; ++c)
    images.push_back(recording_test::patternImage(code, cols, rows, k + c));
  return images;
}

/// A gate the worker's writes (or any slot) wait at until it opens; it tells when one waits.
class Gate
{
public:
  void pass()
  {
    std::unique_lock lock(_mutex);
    // The count goes up before the wait and never comes down, so a watcher that arrives late still
    // learns that someone has reached the gate.
    ++_waiting;
    // The watcher and the held threads share one condition variable, so each change wakes them all
    // and their predicates sort out who goes on.
    _changed.notify_all();
    _changed.wait(lock, [this] { return _open; });
  }
  bool waitUntilSomeoneWaits()
  {
    std::unique_lock lock(_mutex);
    // The time limit turns a worker that never reaches the gate into a failed assertion instead of
    // a test that hangs.
    return _changed.wait_for(lock, std::chrono::seconds(10), [this] { return _waiting > 0; });
  }
  void open()
  {
    std::lock_guard lock(_mutex);
    // Nothing closes the gate again, so once it is open later calls of pass() return at once and
    // only the first stretch of work is held.
    _open = true;
    _changed.notify_all();
  }

private:
  std::mutex _mutex;
  std::condition_variable _changed;
  int _waiting = 0;
  bool _open = false;
};

/// Every frame of the track, read back.
std::vector<std::shared_ptr<ov::image::ImageBase>> framesOf(const QString& movie, int track)
{
  ov::image::io::movie::Reader reader{ov::string::String(movie)};
  std::vector<std::shared_ptr<ov::image::ImageBase>> frames;
  // The reader hands out the frames of one track in turn and ends with a null pointer, which ends
  // the loop.
  while (auto frame = reader.nextFrame(track))
    frames.push_back(frame);
  return frames;
}

/// The gray value at (x, y) of a frame read back (the reader may give it in colour).
int grayAt(const ov::image::ImageBase& frame, int x, int y)
{
  // Frames are brought to one byte per pixel first, so callers can compare with pattern() whatever
  // code the reader chose.
  auto gray = ov::image::ops::create::create(ov::image::GRAY_8U, frame.size());
  ov::image::ops::convert::convertImageBase(frame, *gray, ov::image::ops::convert::SCALE);
  return gray->rowPointer(y)[x];
}

// Holds the output folder, the gate and the hooks that the tests set. The hooks are static and
// outlive a single test, so TearDown has to clear them.
class QuickTimeRecorderTest : public ::testing::Test
{
protected:
  void TearDown() override
  {
    gate.open();
    // The hook set by holdWrites() captures this fixture. Left in place, it would call into a
    // destroyed gate during the next test that records.
    QuickTimeRecorderWorker::setBeforeWriteForTesting({});
    QuickTimeRecorder::setFrameworkCheckForTesting({});
    CameraPack::Private::setAvailableMemoryForTesting({});
  }
  // The .avi ending and the missing rec folder are deliberate input: the recorder has to make the
  // folder and write take_0.mov there.
  QString target() const { return QString::fromStdString(dir.file("rec/take.avi")); }
  void holdWrites()
  {
    // The hook runs on the worker thread, so pushes from the test thread go on while the worker
    // stands at the gate.
    QuickTimeRecorderWorker::setBeforeWriteForTesting([this] { gate.pass(); });
  }

  // Same code and size as the defaults of push(), so ordinary pushes already match the recording
  // format.
  const VideoFormat format{ov::image::GRAY_8U, 30.0, 64, 48};
  TempFolder dir;
  Gate gate;
};

TEST_F(QuickTimeRecorderTest, TwoCamerasGiveOneMovieWithTracksSideBySide)
{
  QuickTimeRecorder recorder(format, 2);
  EventLog events(recorder.statusChangedSignal());
  EXPECT_FALSE(recorder.pushImages(push(2, 0))) << "closed before a start";
  QStringList files;
  // The return value is the number of frames granted, here all 50 asked for; a refused start
  // returns 0. The file list gets a single entry although there are two cameras, because they
  // share one movie.
  ASSERT_EQ(recorder.startRecording(target(), files, 50, false, false, false), 50);
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(files[0].toStdString(), dir.file("rec/take_0.mov"));
  for (int k = 0; k < 4; ++k)
    EXPECT_TRUE(recorder.pushImages(push(2, k)));
  EXPECT_TRUE(recorder.stopRecording(5000));
  EXPECT_FALSE(recorder.pushImages(push(2, 9))) << "closed after a stop";
  // Status signals may come from another thread, so the test waits for the last value before it
  // compares the whole sequence.
  ASSERT_TRUE(events.waitFor(3));
  EXPECT_EQ(events.values(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(recorder.numFramesRecorded(), 4);
  EXPECT_EQ(recorder.numFramesDropped(), 0);
  // Progress reads 100 after the stop even though only 4 of the 50 granted frames were recorded.
  EXPECT_EQ(recorder.recordingProgress(), 100);

  for (int track = 0; track < 2; ++track) {
    const auto frames = framesOf(files[0], track);
    ASSERT_EQ(frames.size(), 4u) << track;
    // The last push had k = 3, so track 0 expects 7 * 3 + 5 * 5 + 3 * 11 = 79 and track 1 expects
    // 90. The tolerance of 1 allows for rounding when the frame is turned back into gray.
    EXPECT_NEAR(grayAt(*frames[3], 7, 5), recording_test::pattern(7, 5, 0, 3 + track), 1) << track;
  }
  // tkhd's matrix, a b u c d v x y w behind 40 bytes of its header: x is one image width.
  const platform::movie::Atom moov = platform::movie::readMovieAtom(platform::movie::FileByteSource(files[0].toStdString()));
  const auto traks = moov.childrenOf(platform::movie::fourcc("trak"));
  ASSERT_EQ(traks.size(), 2u);
  for (int track = 0; track < 2; ++track) {
    const platform::movie::Atom* tkhd = traks[std::size_t(track)]->child(platform::movie::fourcc("tkhd"));
    // The matrix has nine 4-byte values behind the 40 bytes, so 76 bytes are needed before any of
    // it may be read.
    ASSERT_TRUE(tkhd && tkhd->payload.size() >= 76u);
    // x is the seventh value and is stored as 16.16 fixed point, hence the shift: 0 for track 0
    // and 64 << 16 for track 1.
    EXPECT_EQ(platform::movie::readU32(tkhd->payload.data() + 40 + 4 * 6), std::uint32_t(track * 64) << 16) << track;
    EXPECT_EQ(platform::movie::readU32(tkhd->payload.data() + 40 + 4 * 7), 0u) << track;
  }
}

// An idle recorder accepts both calls: the stop reports success even with a timeout of 0, and no
// status is sent for either.
TEST_F(QuickTimeRecorderTest, StopAndCancelWhileIdleChangeNothing)
{
  QuickTimeRecorder recorder(format, 1);
  EventLog events(recorder.statusChangedSignal());
  EXPECT_TRUE(recorder.stopRecording(0));
  recorder.cancelRecording();
  EXPECT_TRUE(recorder.isIdle());
  EXPECT_TRUE(events.values().empty());
  EXPECT_FALSE(recorder.supportsRealTimeCompression());
  EXPECT_TRUE(recorder.supportsRecompression());
  EXPECT_FALSE(recorder.hasCodecPropertyPages());
}

TEST_F(QuickTimeRecorderTest, PushesPastTheLimitAreTakenButNotWritten)
{
  // Holding the worker makes sure all six pushes arrive before the limit of three written frames
  // can end the recording.
  holdWrites();
  QuickTimeRecorder recorder(format, 1);
  QStringList files;
  ASSERT_EQ(recorder.startRecording(target(), files, 3, false, false, false), 3);
  for (int k = 0; k < 6; ++k)
    EXPECT_TRUE(recorder.pushImages(push(1, k))) << k;
  gate.open();
  // No stop is called here: reaching the limit has to bring the recorder back to idle by itself.
  ASSERT_TRUE(recorder.waitTillIdle(20000));
  EXPECT_EQ(recorder.numFramesRecorded(), 3);
  EXPECT_EQ(framesOf(files[0], 0).size(), 3u);
}

TEST_F(QuickTimeRecorderTest, AFullQueueDropsItsOldestPushAndCountsIt)
{
  // The queue holds one push; the worker is held on the first frame it writes.
  CameraPack::Private::setAvailableMemoryForTesting([] { return 2 * kFrameBytes; });
  // The hook above reports 2 * 3072 = 6144 bytes. Half of that is used for images, which leaves
  // room for exactly one.
  holdWrites();
  QuickTimeRecorder recorder(format, 1);
  QStringList files;
  ASSERT_GT(recorder.startRecording(target(), files, 10, false, false, false), 0);
  ASSERT_TRUE(recorder.pushImages(push(1, 0)));
  // Push 0 must have left the queue before the next pushes come. Otherwise it would still fill the
  // only place and be dropped itself, and the counts below would differ.
  ASSERT_TRUE(gate.waitUntilSomeoneWaits());
  EXPECT_TRUE(recorder.pushImages(push(1, 1)));
  // A push that displaces another still returns true; the loss shows only in numFramesDropped().
  EXPECT_TRUE(recorder.pushImages(push(1, 2))) << "the oldest push makes room";
  EXPECT_EQ(recorder.numFramesDropped(), 1);
  gate.open();
  EXPECT_TRUE(recorder.stopRecording(5000));
  ASSERT_TRUE(recorder.waitTillIdle(20000));
  const auto frames = framesOf(files[0], 0);
  ASSERT_EQ(frames.size(), 2u);
  // Frame 1 of the movie is push 2, with the value 21 + 25 + 22 = 68 at this point. Push 1 would
  // have given 57, well outside the tolerance.
  EXPECT_NEAR(grayAt(*frames[1], 7, 5), recording_test::pattern(7, 5, 0, 2), 1) << "push 1 was dropped";
}

TEST_F(QuickTimeRecorderTest, ImagesOfAnotherSizeOrCodeAreWrittenResizedAndConverted)
{
  QuickTimeRecorder recorder(format, 2);
  QStringList files;
  ASSERT_GT(recorder.startRecording(target(), files, 10, false, false, false), 0);
  // Camera 0 sends a smaller colour image and camera 1 a larger gray one, so a single push covers
  // scaling up, scaling down and a change of code.
  Push odd = push(1, 0, ov::image::BGR_24U, 32, 24);
  odd.push_back(push(1, 0, ov::image::GRAY_8U, 128, 96)[0]);
  EXPECT_TRUE(recorder.pushImages(odd));
  EXPECT_TRUE(recorder.stopRecording(5000));
  ASSERT_TRUE(recorder.waitTillIdle(20000));
  EXPECT_EQ(recorder.numFramesRecorded(), 1);
  for (int track = 0; track < 2; ++track) {
    const auto frames = framesOf(files[0], track);
    ASSERT_EQ(frames.size(), 1u) << track;
    EXPECT_EQ(frames[0]->cols(), 64) << track;
    EXPECT_EQ(frames[0]->rows(), 48) << track;
  }
}

TEST_F(QuickTimeRecorderTest, RecompressionLeavesAnH264MovieAndTheCopyAsAsked)
{
  // Both passes write the same names in the same folder. The deleting pass goes first, so an
  // uncompressed copy found in the second pass can only come from that pass.
  for (bool delete_uncompressed : {true, false}) {
    SCOPED_TRACE(delete_uncompressed);
    QuickTimeRecorder recorder(format, 2);
    EventLog events(recorder.statusChangedSignal());
    EventLog compression(recorder.compressionProgressSignal());
    QStringList files;
    ASSERT_GT(recorder.startRecording(target(), files, 10, false, true, delete_uncompressed), 0);
    for (int k = 0; k < 5; ++k)
      recorder.pushImages(push(2, k));
    EXPECT_TRUE(recorder.stopRecording(5000));
    // stopRecording() can return while the recompression is still running, so the finished movie
    // may be read only after status 3.
    ASSERT_TRUE(events.waitFor(3, 30000));
    EXPECT_EQ(events.values(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(compression.values().back(), 100);
    const auto probe = platform::movie::probeMovieFile(files[0].toStdString());
    ASSERT_EQ(probe.streams.size(), 2u);
    EXPECT_EQ(probe.streams[0].codecTag, kAvc1);
    EXPECT_EQ(QFileInfo::exists(QString::fromStdString(dir.file("rec/uncompressed_take_0.mov"))),
              !delete_uncompressed);
  }
}

/// Holds the recompression at its first progress report until the gate opens.
struct ProgressHolder
{
  void onProgress(int) { gate->pass(); }
  Gate* gate;
  // The slot is bound to this object's address, so a holder has to stay where it was made for as
  // long as it is connected.
  ov::pattern::signalslot::Slot<void(int)> slot{this, &ProgressHolder::onProgress};
};

TEST_F(QuickTimeRecorderTest, ACancelDuringRecompressionAwaitsItsEnd)
{
  QuickTimeRecorder recorder(format, 1);
  EventLog events(recorder.statusChangedSignal());
  ProgressHolder holder{&gate};
  // A direct connection runs the slot on the emitting thread, so waiting at the gate stops the
  // recompression itself. A queued call would leave it running.
  recorder.compressionProgressSignal().connect(holder.slot, ov::pattern::signalslot::policy::DirectConnection());
  QStringList files;
  ASSERT_GT(recorder.startRecording(target(), files, 10, false, true, false), 0);
  for (int k = 0; k < 3; ++k)
    recorder.pushImages(push(1, k));
  EXPECT_TRUE(recorder.stopRecording(5000));
  ASSERT_TRUE(gate.waitUntilSomeoneWaits());
  EXPECT_TRUE(recorder.isCompressing());
  // The cancel is expected to block, so it runs on a thread of its own while the test keeps the
  // means to open the gate.
  auto cancelling = std::async(std::launch::async, [&] { recorder.cancelRecording(); });
  // Still waiting after 200 ms shows that the cancel neither returns early nor abandons the
  // recompression.
  EXPECT_EQ(cancelling.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  gate.open();
  // Has to come after the gate opens, since the cancel cannot finish before that. It also makes
  // sure the state below is read after the cancel has returned.
  cancelling.get();
  EXPECT_TRUE(recorder.isIdle());
  ASSERT_TRUE(events.waitFor(3));
  // The sequence is that of an ordinary finish, without status 4: a cancel this late lets the
  // recompression complete and keeps its movie.
  EXPECT_EQ(events.values(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(platform::movie::probeMovieFile(files[0].toStdString()).streams.at(0).codecTag, kAvc1);
}

TEST_F(QuickTimeRecorderTest, DestructionDuringRecompressionWaitsForItAndStopsTheWorker)
{
  testing_support::LogCapture log;
  // Held by pointer so that the destructor can run on another thread and be seen to block.
  auto recorder = std::make_unique<QuickTimeRecorder>(format, 1);
  ProgressHolder holder{&gate};
  recorder->compressionProgressSignal().connect(holder.slot, ov::pattern::signalslot::policy::DirectConnection());
  QStringList files;
  ASSERT_GT(recorder->startRecording(target(), files, 10, false, true, true), 0);
  for (int k = 0; k < 3; ++k)
    recorder->pushImages(push(1, k));
  EXPECT_TRUE(recorder->stopRecording(5000));
  ASSERT_TRUE(gate.waitUntilSomeoneWaits());
  auto destroying = std::async(std::launch::async, [&] { recorder.reset(); });
  EXPECT_EQ(destroying.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  gate.open();
  destroying.get();
  // The message shows that the worker thread was ended in an orderly way before the destructor
  // returned.
  EXPECT_TRUE(log.contains("Stopped thread QuickTimeRecorderWorker ok."));
  EXPECT_EQ(platform::movie::probeMovieFile(files[0].toStdString()).streams.at(0).codecTag, kAvc1);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("rec/uncompressed_take_0.mov"))));
}

TEST_F(QuickTimeRecorderTest, ASaveFailureWhileWritingEndsAsACancelAndRemovesTheMovie)
{
  // The exception is thrown on the worker at the point of writing, so it must be handled there;
  // the test thread only sees the status and the log.
  QuickTimeRecorderWorker::setBeforeWriteForTesting(
      [] { throw ov::exception::SaveException(ov::string::String("disk full"), OV_SOURCE_LOCATION()); });
  testing_support::LogCapture log;
  QuickTimeRecorder recorder(format, 1);
  EventLog events(recorder.statusChangedSignal());
  QStringList files;
  ASSERT_GT(recorder.startRecording(target(), files, 10, false, false, false), 0);
  recorder.pushImages(push(1, 0));
  ASSERT_TRUE(events.waitFor(4));
  EXPECT_TRUE(recorder.waitTillIdle(5000));
  // Status 4 follows 0 directly. The recording ends without any stop call and without passing
  // through 1, 2 or 3.
  EXPECT_EQ(events.values(), (std::vector<int>{0, 4}));
  EXPECT_FALSE(QFileInfo::exists(files[0]));
  EXPECT_TRUE(log.contains("disk full")) << testing::PrintToString(log.lines());
}

TEST_F(QuickTimeRecorderTest, AFailedRecompressionKeepsTheRecordingUnderItsOwnName)
{
  QuickTimeRecorder recorder(format, 1);
  EventLog events(recorder.statusChangedSignal());
  // A progress slot that throws makes the recompression fail.
  struct Thrower
  {
    void onProgress(int) { throw std::runtime_error("no room for the recompressed movie"); }
    ov::pattern::signalslot::Slot<void(int)> slot{this, &Thrower::onProgress};
  } thrower;
  // Only a direct connection lets the exception travel back into the recompressing code that sent
  // the progress.
  recorder.compressionProgressSignal().connect(thrower.slot, ov::pattern::signalslot::policy::DirectConnection());
  testing_support::LogCapture log;
  QStringList files;
  // Deletion of the uncompressed movie is asked for, yet it must not happen here, because that
  // movie is the only good copy left.
  ASSERT_GT(recorder.startRecording(target(), files, 10, false, true, true), 0);
  for (int k = 0; k < 3; ++k)
    recorder.pushImages(push(1, k));
  EXPECT_TRUE(recorder.stopRecording(5000));
  ASSERT_TRUE(events.waitFor(4));
  // Unlike a failure while writing, this one comes after the stop, so 1 and 2 are sent before 4.
  EXPECT_EQ(events.values(), (std::vector<int>{0, 1, 2, 4}));
  EXPECT_TRUE(log.contains("Recompression failed, the uncompressed recording is kept as " + files[0].toStdString()));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("rec/uncompressed_take_0.mov"))));
  EXPECT_EQ(framesOf(files[0], 0).size(), 3u) << "the raw recording, back under its name";
}

TEST_F(QuickTimeRecorderTest, RefusalsAndAMissingFrameworkAreReported)
{
  // The framework is checked in the constructor, so the hook has to be set before the recorder is
  // made.
  QuickTimeRecorder::setFrameworkCheckForTesting([] { return false; });
  try {
    QuickTimeRecorder recorder(format, 1);
    ADD_FAILURE() << "made without the movie framework";
  } catch (const Debug::ProgramError& error) {
    EXPECT_EQ(error.message(), "Failed to initialize quicktime.");
    EXPECT_EQ(error.title(), "SequenceRecorderInterface");
  }
  // The check is restored here and not left to TearDown, because the rest of the test needs a
  // recorder that can be made.
  QuickTimeRecorder::setFrameworkCheckForTesting({});

  QuickTimeRecorder recorder(format, 1);
  testing_support::LogCapture log;
  QStringList files;
  EXPECT_EQ(recorder.startRecording(target(), files, 0, false, false, false), 0);
  EXPECT_TRUE(log.contains("WARNING: Invalid parameter 'max_frames' - zero frames requested. Cannot start recording."));
  ASSERT_GT(recorder.startRecording(target(), files, 10, false, false, false), 0);
  // A second start is refused with 0 and empties the caller's list, so names from the running
  // recording do not look like the result of this call.
  EXPECT_EQ(recorder.startRecording(target(), files, 10, false, false, false), 0);
  EXPECT_TRUE(log.contains("WARNING: Recorder is not idle. Cannot start recording."));
  EXPECT_TRUE(files.isEmpty());
  // The count of 2 is valid in itself, so it is the idle half of the precondition that fails.
  testing_support::expectFatal([&] { recorder.setExpectedNumImages(2); },
                               "Precondition failure: isIdle() && expected_num_images_per_push > 0");
  recorder.cancelRecording();
  EXPECT_TRUE(recorder.isIdle());
}

} // namespace quick_time_recorder_test
