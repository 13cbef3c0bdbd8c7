/*
 * Exercises the controls that steer file sources: mode, frame number, and the frame rate shared
 * through a proxy. Each test writes small files, opens sources on them that read without pacing,
 * and pulls frames with accessVideoFrame(). A source starts out attached to its own controls and
 * can be attached to those of another as well, in which case the tests detach it again before the
 * sources are destroyed. The threaded tests would show a lock conflict by hanging, not by a failed
 * check.
 */
#include "posekit/videopipe/FileVideoSourceControls.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/FileVideoSource.h"
#include "posekit/videopipe/tests/SourceFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace file_video_source_controls_test {

using testing_support::Hd3Layout;
using VideoSourcePack::FileVideoSource;
using VideoSourcePack::FileVideoSourceControls;
using VideoSourcePack::FileVideoSourceTraits;

class FileVideoSourceControlsTest : public testing::Test
{
protected:
  std::unique_ptr<FileVideoSource> source(const std::string& name, int frames)
  {
    const QString path = folder.file(name);
    testing_support::writeBytes(path, testing_support::hd3Bytes(Hd3Layout(), frames));
    auto made = std::make_unique<FileVideoSource>(0);
    made->initialize(std::any(FileVideoSourceTraits{path, QString(), false, 0}));
    // Reading as fast as possible keeps the tests from waiting out the frame period of the file.
    made->setReadAFAP(true);
    return made;
  }

  testing_support::TemporaryFolder folder;
};

TEST_F(FileVideoSourceControlsTest, FreezeAndFrameNumberDeliverThatFrameOnceAndKeepIt)
{
  auto file = source("take.hd3", 12);
  FileVideoSourceControls& controls = *file->controls();
  file->start();
  // Takes frame 0, so the next frame in sequence is 1.
  ASSERT_TRUE(file->accessVideoFrame({}));
  controls.frameNumber().set(10);
  EXPECT_EQ(testing_support::frameIndexOf(file->accessVideoFrame({})), 1) << "in Run a new Frame Number changes nothing";

  controls.mode().set(FileVideoSourceControls::Freeze);
  // Set again now that the mode is Freeze, where a new number delivers its frame once without a
  // step.
  controls.frameNumber().set(10);
  EXPECT_EQ(testing_support::frameIndexOf(file->accessVideoFrame({})), 10);
  // The next read blocks, so it needs a thread of its own; this one stays free to check the wait
  // and then to release it.
  auto waiting = std::async(std::launch::async, [&] { return file->accessVideoFrame({}); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "frozen: no frame until a step";
  // Freeze to Run releases the waiting reader; frame 10 is still the current one.
  controls.mode().set(FileVideoSourceControls::Run);
  EXPECT_EQ(testing_support::frameIndexOf(waiting.get()), 10);
  EXPECT_EQ(testing_support::frameIndexOf(file->accessVideoFrame({})), 11);
}

TEST_F(FileVideoSourceControlsTest, TheProxyRateReachesEveryAttachedSource)
{
  auto first = source("a.hd3", 3);
  auto second = source("b.hd3", 3);
  FileVideoSourceControls& controls = *first->controls();
  controls.attachSource(second.get());
  EXPECT_EQ(controls.proxy(), &first->frameRateParameter());
  // Both rate parameters are read-only after initialize() and are opened before the rate is set.
  second->frameRateParameter().setReadOnly(false);
  first->frameRateParameter().setReadOnly(false);
  first->frameRateParameter().set(25);
  EXPECT_EQ(second->frameRateParameter().value(), 25);

  // Detaching the source behind the proxy passes the role to the next attached one; with none left
  // the proxy is null.
  controls.detachSource(first.get());
  EXPECT_EQ(controls.proxy(), &second->frameRateParameter());
  EXPECT_EQ(controls.sources(), std::vector<FileVideoSource*>{second.get()});
  controls.detachSource(second.get());
  EXPECT_EQ(controls.proxy(), nullptr);
  // Returns the source to its own controls, as it was after initialize().
  controls.attachSource(first.get());
}

TEST_F(FileVideoSourceControlsTest, TheEndOfASequenceFreezesEveryAttachedSource)
{
  auto first = source("a.hd3", 1);
  auto second = source("b.hd3", 5);
  first->controls()->attachSource(second.get());
  first->start();
  second->start();
  ASSERT_TRUE(first->accessVideoFrame({}));
  // The file has a single frame, so this second read meets the end. It also stops the free run of
  // the second source, which has not delivered any of its five frames.
  EXPECT_FALSE(first->accessVideoFrame({}));
  EXPECT_FALSE(second->freeRunning());
  EXPECT_EQ(first->controls()->mode().value(), FileVideoSourceControls::Freeze);
  first->controls()->detachSource(second.get());
}

TEST_F(FileVideoSourceControlsTest, TwoSourcesEndingAtOnceOnTwoThreadsDoNotDeadlock)
{
  // Whether the two ends really collide depends on thread timing, so the attempt is repeated with
  // fresh sources.
  for (int round = 0; round < 20; ++round) {
    auto first = source("a.hd3", 1);
    auto second = source("b.hd3", 1);
    // Each source is attached to the other's controls, so the end of either one reaches into both.
    first->controls()->attachSource(second.get());
    second->controls()->attachSource(first.get());
    first->start();
    second->start();
    // Uses up the only frame of each file, so that the reads on the two threads both run into the
    // end.
    ASSERT_TRUE(first->accessVideoFrame({}));
    ASSERT_TRUE(second->accessVideoFrame({}));
    std::thread a([&] { first->accessVideoFrame({}); });
    std::thread b([&] { second->accessVideoFrame({}); });
    // Whichever ends first freezes both, so the other may wait for a step: the stops
    // release it. A deadlock would hang here (the test's time-out).
    while (first->freeRunning() || second->freeRunning())
      std::this_thread::yield();
    // The stops must come before the joins: a reader left waiting for a step would otherwise never
    // return.
    first->stop();
    second->stop();
    a.join();
    b.join();
    first->controls()->detachSource(second.get());
    second->controls()->detachSource(first.get());
  }
}

TEST_F(FileVideoSourceControlsTest, ModeAndFrameNumberSetOnTwoThreadsWhileTheSourcePlays)
{
  auto file = source("take.hd3", 12);
  FileVideoSourceControls& controls = *file->controls();
  // Looping keeps the source from reaching an end, which would freeze the controls by itself.
  file->setLoop(true);
  file->start();
  std::atomic<bool> done{false};
  // The source plays on, moving the controls' Frame Number itself.
  std::thread playing([&] {
    while (!done.load())
      (void)file->accessVideoFrame({});
  });
  std::thread modes([&] {
    const int order[] = {FileVideoSourceControls::Repeat, FileVideoSourceControls::Freeze,
                         FileVideoSourceControls::Run};
    // The last value is i = 299, and 299 % 3 is 2, so this thread finishes on Run.
    for (int i = 0; i < 300; ++i)
      controls.mode().set(order[i % 3]);
  });
  std::thread numbers([&] {
    // The file has 12 frames, and i % 12 stays within the valid numbers 0 to 11.
    for (int i = 0; i < 300; ++i)
      controls.frameNumber().set(i % 12);
  });
  // A wait of one setter on the other would hang here (the test's time-out).
  modes.join();
  numbers.join();
  // A frozen source may have the reader blocked inside accessVideoFrame(), where it cannot see
  // done. Run has to release it before the join.
  controls.mode().set(FileVideoSourceControls::Run);
  done = true;
  playing.join();
  file->stop();
  EXPECT_EQ(controls.mode().value(), FileVideoSourceControls::Run);
  EXPECT_TRUE(file->freeRunning());
}

} // namespace file_video_source_controls_test
