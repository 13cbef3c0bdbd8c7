// The general movie reader on movies made with FFmpeg's encoders: every frame
// with its own content and number, the end with and without loop, seeks by
// frame number in every test container, files that cannot be sought, stops that
// release the streaming thread, the deep-copy notice, the format and rate; and
// the file source playing a movie through it.

#include "posekit/videopipe/DirectShowReader.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageCode.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"
#include "posekit/videopipe/FileVideoSource.h"
#include "posekit/videopipe/tests/media/MediaTestSupport.h"
#include "platform/movie/testing/TestMovieWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace direct_show_reader_test {

using platform::movie::testing::TestMovieRecipe;
using VideoSourcePack::DirectShowReader;
using Clock = std::chrono::steady_clock;

const VideoSourcePack::ImageConversion none;

// The frame of the movie a delivered frame shows.
int shownFrame(const CameraPack::VideoFrame& frame)
{
  // Reads the number out of the picture itself, not from the frame's own number, so the tests can
  // compare the two and catch a right picture with a wrong label or the reverse. The frame and its
  // source image are dereferenced unchecked, so callers test for an empty frame first.
  const ov::image::ImageBase& image = *frame.sourceImage().sourceImage();
  return platform::movie::testing::testFrameNumber(image.rowPointer(0), image.cols(), image.rows(),
                                                   image.stepBytes(), false);
}

// The movie frame the reader's next frame shows; -1 for no frame.
int nextShown(DirectShowReader& reader)
{
  // Each call takes one frame from the reader and so moves it on. Frames count from 0, which keeps
  // -1 free to mean that none came.
  const auto frame = reader.readNextImage(none);
  return frame ? shownFrame(*frame) : -1;
}

// Threads of this process named as the graph's streaming thread (cut to 15 characters).
// A thread that has ended its work may linger a moment in the system's list.
int streamingThreads()
{
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // The name has exactly the 15 characters the system keeps, so a whole comparison works; the
    // result adds 0 or 1. A thread that ends between the listing and the opening of its file
    // leaves the name empty and counts as 0.
    n += name == "FileReaderGraph";
  }
  return n;
}

class DirectShowReaderTest : public ::testing::Test
{
protected:
  // Each test gets its own fixture and so its own folder. Readers are locals of the test body and
  // are gone before the folder is removed.
  posekit::test::MovieFolder folder;

  QString write(const std::string& name, const TestMovieRecipe& recipe) { return folder.movie(name, recipe); }
  QString movie100() { return write("movie.avi", TestMovieRecipe{}); }
};

TEST_F(DirectShowReaderTest, AMovieWithoutLoopGivesEveryFrameThenNothing)
{
  DirectShowReader reader(movie100(), 3);
  EXPECT_EQ(reader.numFrames(), 100);
  // The expected value is 1 although the first frame read below is number 0, so this is not the
  // index of the coming frame.
  EXPECT_EQ(reader.nextFrameNumber(), 1);
  reader.start();
  for (int k = 0; k < 100; ++k) {
    const auto frame = reader.readNextImage(none);
    ASSERT_TRUE(frame) << k;
    EXPECT_EQ(frame->frameNumber(), static_cast<std::uint32_t>(k));
    EXPECT_EQ(shownFrame(*frame), k);
  }
  // At the end a read must come back empty soon instead of waiting for a frame that will not
  // arrive; the time limit tells the two apart.
  const auto before = Clock::now();
  EXPECT_FALSE(reader.readNextImage(none));
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(1500));
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.nextFrameNumber(), 0);
  reader.stop();
  // Stopping clears the end state, so a caller that needs it has to ask before stop().
  EXPECT_FALSE(reader.atEnd());
}

TEST_F(DirectShowReaderTest, WithLoopFrameZeroFollowsTheLastFrame)
{
  TestMovieRecipe recipe;
  recipe.frames = 20;
  DirectShowReader reader(write("short.avi", recipe), 2);
  reader.setLoop(true);
  EXPECT_TRUE(reader.loop());
  reader.start();
  // 45 reads of 20 frames pass the end twice: reads 20 and 40 must show frame 0, and the last, k =
  // 44, shows frame 4.
  for (int k = 0; k < 45; ++k) {
    const auto frame = reader.readNextImage(none);
    ASSERT_TRUE(frame) << k;
    EXPECT_EQ(frame->frameNumber(), static_cast<std::uint32_t>(k % 20));
    EXPECT_EQ(shownFrame(*frame), k % 20);
  }
}

TEST_F(DirectShowReaderTest, TheNextFrameNumberWrapsAroundTheFrameCount)
{
  DirectShowReader reader(movie100(), 2);
  reader.start();
  reader.setNextFrameNumber(250);
  const auto frame = reader.readNextImage(none);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frameNumber(), 50u);
  EXPECT_EQ(shownFrame(*frame), 50);
  // 250 % 100 gave 50, and the read after it gives 51: the seek moves the playing position, not
  // just one delivery.
  EXPECT_EQ(nextShown(reader), 51);
}

TEST_F(DirectShowReaderTest, AFileThatCannotBeSoughtByFrameKeepsItsPlace)
{
  TestMovieRecipe recipe;
  recipe.container = "h264";
  recipe.codec = "libx264";
  recipe.frames = 10;
  DirectShowReader reader(write("e.h264", recipe), 2);
  EXPECT_EQ(reader.numFrames(), -1);
  reader.start();
  EXPECT_EQ(nextShown(reader), 0);
  // Opened after the first read, right before the seek, so that the warning found belongs to this
  // call.
  testing_support::LogCapture log;
  reader.setNextFrameNumber(7);
  EXPECT_TRUE(log.contains("WARNING: Cannot seek file by frame-number."));
  // The refused seek leaves the position alone: after frame 0 comes 1, not 7.
  EXPECT_EQ(nextShown(reader), 1);
}

TEST_F(DirectShowReaderTest, ALoopThatCannotRewindGivesNoFrameInsteadOfWaiting)
{
  TestMovieRecipe recipe;
  recipe.container = "h264";
  recipe.codec = "libx264";
  recipe.frames = 10;
  DirectShowReader reader(write("e.h264", recipe), 2);
  reader.setLoop(true);
  reader.start();
  for (int k = 0; k < 10; ++k)
    EXPECT_EQ(nextShown(reader), k);
  // The second round shows that a failed rewind stays a quick empty read. Its fresh capture means
  // the message has to be logged again.
  for (int again = 0; again < 2; ++again) {
    testing_support::LogCapture log;
    const auto before = Clock::now();
    EXPECT_EQ(nextShown(reader), -1);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_TRUE(log.contains("Failed to seek to frame number: 0"));
  }
}

TEST_F(DirectShowReaderTest, SamplesOfOneFrameNumberGetTheNextOne)
{
  // The number is the time divided by the frame duration and cut, not rounded: 0.079 / 0.04 =
  // 1.975 gives 1. If that equals the last number pushed, the next one is taken, so 0.08 after 2
  // gives 3. A last number of -1 stands for nothing pushed yet.
  const struct
  {
    double time;
    int lastPushed;
    int number;
  } cases[] = {
      {0.08, -1, 2}, {0.08, 2, 3}, {0.12, 2, 3}, {0.0, 0, 1}, {0.0, -1, 0}, {0.079, 0, 1}, {2.0, -1, 50},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DirectShowReader::frameNumberOf(c.time, 0.04, c.lastPushed), c.number)
        << c.time << " after " << c.lastPushed;
}

TEST_F(DirectShowReaderTest, AStopReleasesTheStreamingThreadWaitingToPush)
{
  DirectShowReader reader(movie100(), 3);
  reader.start();
  EXPECT_TRUE(reader.readNextImage(none));
  // Nobody reads: the streaming thread waits with the FIFO's one place taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Without this check the count of 0 further down would also pass if the thread had never run or
  // had another name.
  EXPECT_GE(streamingThreads(), 1);
  const auto before = Clock::now();
  reader.stop();
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(300));
  // Polls for at most a second, 100 times 10 ms, and the check after it decides.
  for (int i = 0; i < 100 && streamingThreads() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(streamingThreads(), 0);
  EXPECT_FALSE(reader.readNextImage(none));
}

TEST_F(DirectShowReaderTest, TheDeepCopyIsReportedOncePerStart)
{
  DirectShowReader reader(movie100(), 2);
  testing_support::LogCapture log;
  // Compares whole messages. The capture lives across both starts, so the count adds up: 1 after
  // the first start, 2 after the second.
  const auto reports = [&] {
    int n = 0;
    for (const std::string& line : log.messages())
      n += line == "WARNING: Deep copying image data from source.";
    return n;
  };
  reader.start();
  for (int k = 0; k < 3; ++k)
    ASSERT_TRUE(reader.readNextImage(none));
  EXPECT_EQ(reports(), 1);
  reader.stop();
  reader.start();
  ASSERT_TRUE(reader.readNextImage(none));
  EXPECT_EQ(reports(), 2);
}

TEST_F(DirectShowReaderTest, EveryContainerPlaysFrameAccurately)
{
  for (const TestMovieRecipe& recipe : platform::movie::testing::everyTestContainer(30)) {
    SCOPED_TRACE(recipe.path);
    // The recipe's path serves as the bare file name here; the folder puts the full path into its
    // own copy, so the shared recipe is unchanged.
    DirectShowReader reader(write(recipe.path, recipe), 2);
    ASSERT_EQ(reader.numFrames(), 30);
    reader.start();
    // Every frame, in an order that jumps back and forth (7 and 30 have no common factor).
    for (int j = 0; j < 30; ++j) {
      // Gives 0, 7, 14, 21, 28, 5 and so on: steps of 7 forward or 23 back, so no read can pass by
      // simply playing on.
      const int k = j * 7 % 30;
      reader.setNextFrameNumber(k);
      const auto frame = reader.readNextImage(none);
      ASSERT_TRUE(frame) << k;
      EXPECT_EQ(frame->frameNumber(), static_cast<std::uint32_t>(k));
      EXPECT_EQ(shownFrame(*frame), k);
    }
  }
}

TEST_F(DirectShowReaderTest, TheFormatIsBgrAtTheMoviesRate)
{
  TestMovieRecipe recipe;
  recipe.frames = 10;
  recipe.rateNum = 30000;
  recipe.rateDen = 1001;
  DirectShowReader reader(write("ntsc.avi", recipe), 2);
  const CameraPack::VideoFormat format = reader.videoFormat();
  EXPECT_EQ(format.imageCode(), ov::image::BGR_24U);
  EXPECT_EQ(reader.imageCode(), ov::image::BGR_24U);
  EXPECT_NEAR(format.frameRate(), 29.97, 0.001);
  EXPECT_EQ(format.width(), 64);
  EXPECT_EQ(format.height(), 48);
  // The reader's own rate is a whole number, cut from 29.97 to 29 and not rounded to 30; the exact
  // rate is in the video format.
  EXPECT_EQ(reader.frameRate(), 29);
  EXPECT_FALSE(reader.streamFlag());
}

TEST_F(DirectShowReaderTest, TheBufferCapacityChangesWhileStopped)
{
  DirectShowReader reader(movie100(), 2);
  reader.changeBufferCapacity(4);
  reader.start();
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(nextShown(reader), k);
  reader.stop();
  // A stopped reader moves, and plays from there once started.
  reader.rewind();
  // Moving a stopped reader does not start it, so a read still gives nothing.
  EXPECT_EQ(nextShown(reader), -1);
  reader.start();
  EXPECT_EQ(nextShown(reader), 0);
  reader.stop();
  // A position set while stopped must survive the start.
  reader.setNextFrameNumber(60);
  reader.start();
  EXPECT_EQ(nextShown(reader), 60);
}

TEST_F(DirectShowReaderTest, TheFileSourcePlaysMoviesThroughTheMovieReaders)
{
  TestMovieRecipe recipe;
  recipe.container = "mp4";
  recipe.codec = "libx264";
  // With B-frames the file stores frames in another order than they are shown, so the count below
  // also checks that they come out in display order.
  recipe.bFrames = true;
  recipe.frames = 30;
  const QString mp4 = write("take.mp4", recipe);
  VideoSourcePack::FileVideoSource source(0);
  source.initialize(std::any(VideoSourcePack::FileVideoSourceTraits{mp4, QString(), false, 0}));
  EXPECT_EQ(source.currentVideoFormat().imageCode(), ov::image::BGR_24U);
  source.setReadAFAP(true);
  struct EndCounter
  {
    void onEnd() { ++ends; }
    std::atomic<int> ends{0};
  } counter;
  // The slot keeps the counter's address, so the counter has to outlive it; declaring the counter
  // first ensures that.
  ov::pattern::signalslot::Slot<void()> slot(&counter, &EndCounter::onEnd);
  source.endOfSequenceSignal().connect(slot, ov::pattern::signalslot::policy::DirectConnection());
  source.start();
  int frames = 0;
  // The limit of 40 lies above the 30 frames to leave room for empty reads, and ends the test if
  // the end signal never comes.
  for (int calls = 0; calls < 40 && counter.ends == 0; ++calls) {
    if (const auto frame = source.accessVideoFrame({})) {
      EXPECT_EQ(shownFrame(*frame), frames++);
    }
  }
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(counter.ends, 1);
  // The end froze the source: one step more gives nothing, and no second signal.
  source.step();
  EXPECT_FALSE(source.accessVideoFrame({}));
  EXPECT_EQ(counter.ends, 1);
  source.stop();

  const std::string mov = folder.file("take.mov");
  posekit::test::writeMovie(mov, {{posekit::test::MovieTrack::RAW_RGB, 16, 8, 4}});
  // The same source is initialised again after its stop; a width of 16 instead of 64 shows that
  // the new file's format replaced the old one.
  source.initialize(std::any(VideoSourcePack::FileVideoSourceTraits{QString::fromStdString(mov), QString(), false, 0}));
  EXPECT_EQ(source.currentVideoFormat().width(), 16);
}

} // namespace direct_show_reader_test
