// Recording what a display shows: the format from the display's size and the
// recording rate, the recorder that exists only while enabled, the forwarded
// signals that survive a new recorder, and the painted pictures in the file.

#include "platform/movie/MovieProbe.h"
#include "platform/movie/StreamDecoder.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageCode.h"
#include "posekit/videodisplay/VideoDisplay.h"
#include "posekit/videodisplay/VideoDisplayRecorder.h"
#include "posekit/videodisplay/tests/DisplayPicture.h"
#include "posekit/videodisplay/tests/PaintCounter.h"
#include "posekit/videodisplay/tests/SettledWidget.h"
#include "posekit/videopipe/DisplayProcessor.h"
#include "posekit/videopipe/recording/DirectShowCaptureGraph.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace video_display_recorder_test {

using namespace display_testing;
using videoLib::VideoDisplay;
using OverlayVector = videoLib::VideoDisplayInterface::OverlayVector;

constexpr int kForever = 2147483647;

class Folder
{
public:
  Folder()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "pk_display_rec_XXXXXX").string();
    if (::mkdtemp(pattern.data()))
      _path = pattern;
  }
  ~Folder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  QString file(const char* name) const { return QString::fromStdString((_path / name).string()); }

private:
  std::filesystem::path _path;
};

struct Events
{
  void onEvent(int event)
  {
    std::lock_guard lock(mutex);
    values.push_back(event);
  }
  std::vector<int> taken()
  {
    std::lock_guard lock(mutex);
    return values;
  }
  std::mutex mutex;
  std::vector<int> values;
  ov::pattern::signalslot::Slot<void(int)> slot{this, &Events::onEvent};
};

// Gives the display count frames from another thread, as the pipe's display thread does, while
// this (the GUI) thread runs the events that paint them.
void feedFromAnotherThread(VideoDisplay& display, int count)
{
  auto feeding = std::async(std::launch::async, [&] {
    for (int k = 0; k < count; ++k)
      display.setImage(quadrantImage(64, 48), OverlayVector(), false);
  });
  while (feeding.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    QApplication::processEvents();
  feeding.get();
}

int decodedFrames(const QString& path)
{
  platform::movie::StreamDecoder decoder(path.toStdString());
  platform::movie::BgrFrame frame;
  int frames = 0;
  while (decoder.next(frame))
    ++frames;
  return frames;
}

// The column of the yellow marker (see quadrantImage) in rows 9 to 12 of a decoded frame,
// -1 without one.
int markerColumn(const platform::movie::BgrFrame& frame)
{
  for (int y = 9; y <= 12; ++y) {
    // The decoder gives the bottom row first, in B, G, R.
    const std::uint8_t* row = frame.data + (frame.height - 1 - y) * frame.step;
    for (int x = 0; x < frame.width; ++x)
      if (row[3 * x + 2] > 200 && row[3 * x + 1] > 200 && row[3 * x] < 80)
        return x;
  }
  return -1;
}

TEST(VideoDisplayRecorderTest, TheFormatFollowsTheDisplayInWholeIncrements)
{
  struct Case
  {
    int width;
    int height;
    int cols;
    int rows;
  } cases[] = {{643, 481, 640, 480}, {5, 5, 8, 8}, {64, 48, 64, 48}};
  for (const Case& c : cases) {
    VideoDisplay display(true, c.width, c.height);
    display.resize(c.width, c.height);
    videoLib::Private::VideoDisplayRecorder recorder(display);
    recorder.setRecordingFrameRate(25.0f);
    const CameraPack::VideoFormat format = recorder.expectedFormat();
    EXPECT_EQ(format.imageCode(), ov::image::RGB_24U) << c.width;
    EXPECT_EQ(format.width(), c.cols) << c.width;
    EXPECT_EQ(format.height(), c.rows) << c.width;
    EXPECT_DOUBLE_EQ(format.frameRate(), 25.0) << c.width;
  }
}

TEST(VideoDisplayRecorderTest, WithoutRecordingEnabledItAnswersIdleAndRefusesToStart)
{
  VideoDisplay display(true, 64, 48);
  CameraPack::SequenceRecorderClientInterface& recorder = display.sequenceRecorder();
  EXPECT_TRUE(recorder.isIdle());
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_FALSE(recorder.isCompressing());
  EXPECT_EQ(recorder.numFramesRecorded(), 0);
  EXPECT_EQ(recorder.recordingProgress(), 0);
  EXPECT_FALSE(recorder.supportsRealTimeCompression());
  EXPECT_FALSE(recorder.stopRecording(kForever));
  testing_support::LogCapture log;
  Folder folder;
  QStringList files;
  EXPECT_EQ(recorder.startRecording(folder.file("display.avi"), files, 10, false, false, false), 0);
  EXPECT_TRUE(log.contains("WARNING: Display recording is disabled"));
  try {
    display.setRecordingFrameRate(0.0f);
    ADD_FAILURE() << "a rate of 0 was taken";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Precondition failure: frame_rate > 0.0f");
  }
}

TEST(VideoDisplayRecorderTest, RecordsEveryPaintedFrameAtTheDividedRateThroughANewRecorder)
{
  testing_support::FakeVideoPipe pipe;
  VideoPipePack::DisplayProcessor processor(pipe);
  VideoDisplay display(true, 64, 48);
  display.show();
  VideoPipePack::RawImageDisplayTraits traits;
  traits.frameDivisor = 2;
  processor.addDisplay(&display, traits);

  Events events;
  display.sequenceRecorder().statusChangedSignal().connect(events.slot,
                                                           ov::pattern::signalslot::policy::DirectConnection());
  // A recorder made, released and made again: the client's connection holds.
  display.setRecordingEnabled(true);
  display.setRecordingEnabled(false);
  display.setRecordingEnabled(true);

  Folder folder;
  QStringList files;
  ASSERT_GT(display.sequenceRecorder().startRecording(folder.file("display.avi"), files, 100, false, false, false),
            0);
  testing_support::LogCapture log;
  QStringList again;
  EXPECT_EQ(display.sequenceRecorder().startRecording(folder.file("again.avi"), again, 100, false, false, false), 0);
  EXPECT_TRUE(log.contains("WARNING: Recorder is not idle. Cannot start recording."));
  feedFromAnotherThread(display, 4);
  EXPECT_FALSE(log.contains("Display recording timeout"));
  const int recorded = display.sequenceRecorder().numFramesRecorded();
  EXPECT_GE(recorded, 4) << "every frame passed on while recording was painted and recorded";
  EXPECT_TRUE(display.sequenceRecorder().stopRecording(kForever));
  EXPECT_EQ(events.taken(), (std::vector<int>{0, 1}));
  processor.removeDisplay(&display);

  ASSERT_EQ(files.size(), 1);
  const auto probe = platform::movie::probeMovieFile(files[0].toStdString());
  ASSERT_EQ(probe.streams.size(), 1u);
  EXPECT_EQ(probe.streams[0].width, 64);
  EXPECT_EQ(probe.streams[0].height, 48);
  EXPECT_NEAR(probe.streams[0].frameRate, 15.0, 0.01) << "30 frames a second over the divisor 2";
  EXPECT_EQ(decodedFrames(files[0]), display.sequenceRecorder().numFramesRecorded());

  display.setRecordingEnabled(false);
  EXPECT_TRUE(display.sequenceRecorder().isIdle());
}

// A display that is never shown gets no paint events; recording it still records every frame
// it is given, painted off screen, whichever thread gives them.
// Raw frames in AVI, or compressed as they are written: then the painted pictures (BGRA) go to
// the writer as they are.
TEST(VideoDisplayRecorderTest, AHiddenDisplayRecordsEveryFrameItIsGiven)
{
  const struct
  {
    const char* file;
    bool compressed;
    ov::image::ImageCode code;
  } cases[] = {{"hidden.avi", false, ov::image::RGB_24U}, {"hidden.wmv", true, ov::image::BGRA_32U}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing_support::FakeVideoPipe pipe;
    VideoPipePack::DisplayProcessor processor(pipe);
    VideoDisplay display(true, 64, 48);
    processor.addDisplay(&display, VideoPipePack::RawImageDisplayTraits());
    display.setRecordingEnabled(true);
    Folder folder;
    QStringList files;
    ASSERT_GT(display.sequenceRecorder().startRecording(folder.file(c.file), files, 100, c.compressed, false, false),
              0);
    EXPECT_EQ(dynamic_cast<CameraPack::SequenceRecorderInterface&>(display.sequenceRecorder()).expectedFormat().imageCode(),
              c.code);
    testing_support::LogCapture log;
    // One frame from the GUI thread, three as the pipe's display thread gives them.
    display.setImage(quadrantImage(64, 48), OverlayVector(), false);
    feedFromAnotherThread(display, 3);
    EXPECT_FALSE(display.isVisible());
    EXPECT_FALSE(log.contains("Display recording timeout"));
    EXPECT_EQ(display.sequenceRecorder().numFramesRecorded(), 4);
    EXPECT_TRUE(display.sequenceRecorder().stopRecording(kForever));
    processor.removeDisplay(&display);

    ASSERT_EQ(files.size(), 1);
    platform::movie::StreamDecoder decoder(files[0].toStdString());
    platform::movie::BgrFrame frame;
    int frames = 0;
    while (decoder.next(frame)) {
      ++frames;
      // The picture, upright, not the background: red at the top left, white at the bottom
      // right (the decoder gives the bottom row first, in B, G, R).
      const auto pixel = [&](int x, int y) { return frame.data + (frame.height - 1 - y) * frame.step + 3 * x; };
      const std::uint8_t* top_left = pixel(10, 10);
      const std::uint8_t* bottom_right = pixel(54, 38);
      EXPECT_GT(top_left[2], 200);
      EXPECT_LT(top_left[1], 60);
      EXPECT_GT(bottom_right[0], 200);
      EXPECT_GT(bottom_right[1], 200);
      EXPECT_GT(bottom_right[2], 200);
    }
    EXPECT_EQ(frames, 4);
    display.setRecordingEnabled(false);
  }
}

// A display on screen, fed on the GUI thread: no event loop runs between the frames to paint
// them, so each is painted within its setImage (off screen while the window is not exposed
// yet), recorded once and in order, without waiting out the recording time-out.
TEST(VideoDisplayRecorderTest, AShownDisplayFedOnTheGuiThreadRecordsEveryFrameOnce)
{
  const struct
  {
    const char* name;
    bool exposed;
  } cases[] = {{"before its window is exposed", false}, {"in an exposed window", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::FakeVideoPipe pipe;
    VideoPipePack::DisplayProcessor processor(pipe);
    VideoDisplay display(true, 64, 48);
    processor.addDisplay(&display, VideoPipePack::RawImageDisplayTraits());
    if (c.exposed)
      settle(display);
    else
      display.show();
    ASSERT_EQ(display.windowHandle() && display.windowHandle()->isExposed(), c.exposed);
    display.setRecordingEnabled(true);
    Folder folder;
    QStringList files;
    ASSERT_GT(display.sequenceRecorder().startRecording(folder.file("shown.avi"), files, 100, false, false, false),
              0);
    testing_support::LogCapture log;
    const int markers[] = {12, 24, 36, 48};
    for (const int marker : markers)
      display.setImage(quadrantImage(64, 48, marker), OverlayVector(), false);
    EXPECT_TRUE(display.isVisible());
    EXPECT_FALSE(log.contains("Display recording timeout"));
    EXPECT_EQ(display.sequenceRecorder().numFramesRecorded(), 4);
    if (c.exposed) {
      // The paints asked for on the way were done with the frames: none records again.
      for (int k = 0; k < 5; ++k)
        QApplication::processEvents();
      EXPECT_EQ(display.sequenceRecorder().numFramesRecorded(), 4);
    }
    EXPECT_TRUE(display.sequenceRecorder().stopRecording(kForever));
    processor.removeDisplay(&display);

    ASSERT_EQ(files.size(), 1);
    platform::movie::StreamDecoder decoder(files[0].toStdString());
    platform::movie::BgrFrame frame;
    std::vector<int> columns;
    while (decoder.next(frame))
      columns.push_back(markerColumn(frame));
    ASSERT_EQ(columns.size(), std::size(markers));
    for (std::size_t k = 0; k < columns.size(); ++k)
      EXPECT_NEAR(columns[k], markers[k], 1) << "frame " << k;
    display.setRecordingEnabled(false);
  }
}

TEST(VideoDisplayRecorderTest, APictureWaitsForRoomInAQueueOfOnePictureAndNoneIsDropped)
{
  testing_support::FakeVideoPipe pipe;
  VideoPipePack::DisplayProcessor processor(pipe);
  VideoDisplay display(true, 64, 48);
  processor.addDisplay(&display, VideoPipePack::RawImageDisplayTraits());
  display.setRecordingEnabled(true);
  display.setRecordingQueueBytes(1);
  Folder folder;
  QStringList files;
  ASSERT_GT(display.sequenceRecorder().startRecording(folder.file("queue.avi"), files, 100, false, false, false),
            0);
  testing_support::LogCapture log;
  using DirectShow::Private::DirectShowCaptureGraph;
  // The writer holds the first picture and the queue the second: the third paint waits in its
  // push on the GUI thread, while the recorder still answers another thread, which lets the
  // writer go once two pictures are in.
  DirectShowCaptureGraph::holdWritersForTesting(true);
  constexpr int kFrames = 5;
  auto releasing = std::async(std::launch::async, [&] {
    while (display.sequenceRecorder().numFramesRecorded() < 2)
      std::this_thread::yield();
    DirectShowCaptureGraph::holdWritersForTesting(false);
  });
  feedFromAnotherThread(display, kFrames);
  releasing.get();
  EXPECT_FALSE(log.contains("Display recording timeout"));
  EXPECT_EQ(display.sequenceRecorder().numFramesRecorded(), kFrames);
  EXPECT_EQ(display.sequenceRecorder().numFramesDropped(), 0);
  EXPECT_TRUE(display.sequenceRecorder().stopRecording(kForever));
  processor.removeDisplay(&display);
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(decodedFrames(files[0]), kFrames);
  display.setRecordingEnabled(false);
}

// Fed on the GUI thread, a hidden recording display paints inside setImage, and a paint whose
// picture finds the queue full waits there for room. That wait must leave the display's lock
// free: here the thread that lets the writer go on first asks the recorder how far it got.
// Were the lock held, both would wait for each other; a watchdog lets the writer go after
// 10 s so that the case fails instead of hanging.
TEST(VideoDisplayRecorderTest, APushWaitingOnTheGuiThreadLeavesTheRecorderToOtherThreads)
{
  testing_support::FakeVideoPipe pipe;
  VideoPipePack::DisplayProcessor processor(pipe);
  VideoDisplay display(true, 64, 48);
  processor.addDisplay(&display, VideoPipePack::RawImageDisplayTraits());
  display_testing::PaintCounter paints(*display.backendWidget());
  display.setRecordingEnabled(true);
  display.setRecordingQueueBytes(1);
  Folder folder;
  QStringList files;
  ASSERT_GT(display.sequenceRecorder().startRecording(folder.file("gui.avi"), files, 100, false, false, false), 0);
  testing_support::LogCapture log;
  using DirectShow::Private::DirectShowCaptureGraph;
  DirectShowCaptureGraph::holdWritersForTesting(true);
  constexpr int kFrames = 3;
  std::promise<void> fed;
  std::atomic<bool> rescued{false};
  auto watchdog = std::async(std::launch::async, [&, done = fed.get_future()] {
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      rescued = true;
      DirectShowCaptureGraph::holdWritersForTesting(false);
    }
  });
  // The writer holds the first picture and the queue the second: the third paint's push waits.
  auto releasing = std::async(std::launch::async, [&] {
    while (paints.count() < kFrames && !rescued)
      std::this_thread::yield();
    EXPECT_GE(display.sequenceRecorder().numFramesRecorded(), 2);
    DirectShowCaptureGraph::holdWritersForTesting(false);
  });
  for (int k = 0; k < kFrames; ++k)
    display.setImage(quadrantImage(64, 48), OverlayVector(), false);
  releasing.get();
  fed.set_value();
  watchdog.get();
  EXPECT_FALSE(rescued) << "the push on the GUI thread held the display's lock while it waited for room";
  EXPECT_FALSE(log.contains("Display recording timeout"));
  EXPECT_EQ(display.sequenceRecorder().numFramesRecorded(), kFrames);
  EXPECT_TRUE(display.sequenceRecorder().stopRecording(kForever));
  processor.removeDisplay(&display);
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(decodedFrames(files[0]), kFrames);
  display.setRecordingEnabled(false);
}

} // namespace video_display_recorder_test
