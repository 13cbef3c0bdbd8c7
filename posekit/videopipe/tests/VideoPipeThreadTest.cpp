/*
 * Exercises the pipe's threads one level below the whole pipe: how items move from the data maker
 * through a FIFO and a processor list to the end point, where video frames are released, and what
 * a stop or a failure does. Chain links the threads by hand over a FakeVideoPipe and a camera that
 * lets frames through one at a time. Tests either run the threads, or open a FIFO and push items
 * themselves when they need an exact state. Threads are started from the end point backwards and
 * stopped from the camera forwards, so that a running thread finds its successor accepting items.
 */
#include "posekit/videopipe/VideoPipeThread.h"

#include "posekit/cameras/VideoFramePool.h"
#include "posekit/diagnostics/tests/Eventually.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/VideoDataMaker.h"
#include "posekit/videopipe/VideoPipeEndPoint.h"
#include "posekit/videopipe/tests/PipeTesting.h"
#include "posekit/videopipe/tests/PipeThreadTesting.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <chrono>

namespace video_pipe_thread_test {

using namespace VideoPipePack::Private;
using testing_support::CountingProcessor;
using testing_support::eventually;
using testing_support::expectFatal;
using testing_support::holdsFrames;
using testing_support::ScriptedCamera;
using Mode = ScriptedCamera::Mode;

// One scripted camera (released frame by frame), its data maker and end point, and the
// threads VPDM -> VPP1 -> VPEP, or VPDM alone into the end point.
struct Chain
{
  // Two routes share the data maker and the end point: first, middle and last, or alone by itself.
  // A test starts only one of them, since both would draw on the same maker.
  explicit Chain(int pool_frames = 32)
      : cameras{std::make_shared<ScriptedCamera>(64, 48, ov::image::GRAY_8U, 30.0, pool_frames)},
        pipe(testing_support::cameraList(cameras)), maker(pipe), endPoint(pipe)
  {
    // Set before the cameras start, so that no frame gets through until a test releases one or
    // changes the mode.
    cameras[0]->setMode(Mode::Block);
    pipe.cameraSet().start();
    first.setDataMaker(&maker);
    first.setNext(&middle);
    middle.setNext(&last);
    last.setEndPoint(&endPoint);
    alone.setDataMaker(&maker);
    alone.setEndPoint(&endPoint);
    endPoint.addEndPointProcessor(&recorder);
    // No real pipe drives the end point here, so its state is set by hand.
    endPoint.setState(VideoPipeEndPoint::RUNNING);
  }
  ~Chain()
  {
    // A data maker may be waiting for a frame, so the camera stops before the threads do. This
    // path matters when a failed ASSERT has left the test before it reached stopChain.
    pipe.cameraSet().stop();
    for (VideoPipeThreadInterface* thread : {static_cast<VideoPipeThreadInterface*>(&first),
                                             static_cast<VideoPipeThreadInterface*>(&middle),
                                             static_cast<VideoPipeThreadInterface*>(&last),
                                             static_cast<VideoPipeThreadInterface*>(&alone)})
      if (thread->isRunning()) {
        // An exception that leaves a destructor ends the whole test program, so a fatal error from
        // stop is swallowed here.
        try {
          thread->stop();
        } catch (const Debug::FatalProgramError&) {
        }
      }
  }
  void startChain()
  {
    // The last thread starts first because a FIFO refuses items until its own thread has set up;
    // started from the front, the chain could lose its first frames. A failed ASSERT leaves only
    // this function, not the test that called it.
    ASSERT_TRUE(last.start());
    ASSERT_TRUE(middle.start());
    ASSERT_TRUE(first.start());
  }
  // The camera stops first, so that the data maker does not wait for a frame.
  void stopChain()
  {
    pipe.cameraSet().stop();
    first.stop();
    middle.stop();
    last.stop();
  }
  void deliver(int frames)
  {
    for (int i = 0; i < frames; ++i) {
      // Waiting for the camera to block ties each release to one frame; a release given too early
      // would not be matched to a waiting camera.
      ASSERT_TRUE(cameras[0]->waitUntilBlocked(5000));
      cameras[0]->release();
    }
  }
  // Makes one item on the calling thread, without a running VPDM. The maker is enabled only around
  // the single process call, but the camera stays in Deliver mode afterwards.
  std::shared_ptr<VideoPipePack::VideoData> madeItem()
  {
    cameras[0]->setMode(Mode::Deliver);
    maker.resetStartTime();
    maker.setEnabled(true);
    auto item = maker.process();
    maker.setEnabled(false);
    return item;
  }
  int framesInUse() const { return int(cameras[0]->pool()->elementsInUse()); }

  // Built from top to bottom: the pipe needs the cameras, and the maker and the end point need the
  // pipe. The threads point to these objects and come last, so they are destroyed first.
  testing_support::Cameras cameras;
  testing_support::FakeVideoPipe pipe;
  VideoDataMaker maker;
  VideoPipeEndPoint endPoint;
  testing_support::RecordingEndPoint recorder;
  DataMakerToNextThread first{"VPDM"};
  ProcessorThread middle{"VPP1"};
  EndPointThread last{"VPEP"};
  DataMakerToEndPointThread alone{"VPDM"};
};

TEST(VideoPipeThreadTest, InactiveProcessorsStillPassEveryItemAndTheRateIsMeasured)
{
  Chain chain;
  CountingProcessor a(chain.pipe, "A"), b(chain.pipe, "B");
  // Disabled before the thread starts, because a disabled processor ignores the thread's attempt
  // to set it active.
  a.enabled().set(false);
  b.enabled().set(false);
  chain.alone.addProcessor(&a);
  chain.alone.addProcessor(&b);
  ASSERT_TRUE(chain.alone.start());
  chain.deliver(5);
  ASSERT_TRUE(eventually([&] { return chain.recorder.count() == 5; }));
  EXPECT_EQ(a.processed, 0);
  EXPECT_EQ(b.processed, 0);
  EXPECT_TRUE(testing_support::consecutive(chain.recorder.frames()));
  // processorPosition passes every processor, active or not.
  EXPECT_EQ(chain.recorder.lastPosition(), 2);
  EXPECT_GT(chain.alone.processingRate(), 0.0f);
  chain.pipe.cameraSet().stop();
  chain.alone.stop();
}

TEST(VideoPipeThreadTest, ActiveProcessorsSeeTheirPositions)
{
  Chain chain;
  CountingProcessor a(chain.pipe, "A"), b(chain.pipe, "B");
  chain.middle.addProcessor(&a);
  chain.middle.addProcessor(&b);
  chain.startChain();
  chain.deliver(3);
  ASSERT_TRUE(eventually([&] { return chain.recorder.count() == 3; }));
  // Positions count from 1 in list order, so a sees 1 and b sees 2.
  EXPECT_EQ(a.lastPosition, 1);
  EXPECT_EQ(b.lastPosition, 2);
  EXPECT_EQ(a.processed, 3);
  EXPECT_GT(a.processingRate(), 0.0f);
  // The end point's release flag is on by default: no frame reached the end point.
  EXPECT_EQ(chain.recorder.holdingFrames(), 0);
  chain.stopChain();
  // Counted after the stop, when no thread is still working on an item that might hold a frame.
  EXPECT_EQ(chain.framesInUse(), 0);
}

TEST(VideoPipeThreadTest, ReleaseFlagsDecideWhereTheFramesGoBack)
{
  // Each Chain is a temporary whose threads never start; only the default flags are read.
  EXPECT_FALSE(Chain().first.releasesVideoFrames());
  EXPECT_FALSE(Chain().middle.releasesVideoFrames());
  EXPECT_TRUE(Chain().last.releasesVideoFrames());

  struct Case
  {
    bool thisReleases;
    bool nextHasProcessors;
    bool nextReleases;
    bool released;
  };
  // The push releases the frames if this thread's flag is set, or if the next thread's flag is set
  // and it has no processors. In the last case the next thread releases too, but its processor
  // still has to see the frames, so they are kept.
  for (const Case c : {Case{true, true, false, true}, Case{false, false, true, true}, Case{false, false, false, false},
                       Case{false, true, true, false}}) {
    Chain chain;
    CountingProcessor a(chain.pipe, "A");
    if (c.nextHasProcessors)
      chain.middle.addProcessor(&a);
    chain.first.setReleaseVideoFrames(c.thisReleases);
    chain.middle.setReleaseVideoFrames(c.nextReleases);
    // No thread runs here, so the FIFO is opened by hand; a closed one would refuse the item and
    // there would be nothing to pop.
    chain.middle.fifo().open();
    NextDestinationPolicy& toMiddle = chain.first;
    auto item = chain.madeItem();
    ASSERT_TRUE(item && holdsFrames(*item));
    toMiddle.pushToDestination(item);
    item.reset();
    std::shared_ptr<VideoPipePack::VideoData> handed;
    ASSERT_TRUE(chain.middle.fifo().pop(handed));
    EXPECT_EQ(!holdsFrames(*handed), c.released) << c.thisReleases << c.nextHasProcessors << c.nextReleases;
  }
}

TEST(VideoPipeThreadTest, ARefusedPushReleasesTheFrames)
{
  Chain chain;
  auto item = chain.madeItem();
  chain.middle.inputData(item); // the FIFO is closed until the thread sets up
  // The frames go back even though the test still holds the item, so the pool does not have to
  // wait for the last handle to be dropped.
  EXPECT_FALSE(holdsFrames(*item));
  EXPECT_EQ(chain.middle.bufferedCount(), 0);
}

TEST(VideoPipeThreadTest, AProcessorThatRequiresAllFramesMakesThePreviousThreadWait)
{
  for (const bool requiresAll : {true, false}) {
    Chain chain;
    CountingProcessor slow(chain.pipe, "Slow", requiresAll);
    // At 5 ms an item the processor is slower than the camera, so the FIFO of 2 fills within 20
    // frames. If all frames are required, the pushing thread waits and 20 arrive in sequence;
    // otherwise some are dropped.
    slow.sleepMs = 5;
    chain.middle.addProcessor(&slow);
    chain.middle.fifo().setCapacity(2, 0);
    chain.startChain();
    chain.deliver(20);
    if (requiresAll) {
      ASSERT_TRUE(eventually([&] { return chain.recorder.count() == 20; }));
      EXPECT_TRUE(testing_support::consecutive(chain.recorder.frames()));
    } else {
      // Drops make the final count unknown, so the test waits for an empty FIFO and no backlog
      // instead.
      ASSERT_TRUE(eventually([&] { return chain.middle.bufferedCount() == 0 && slow.inputBacklog() == 0; }));
    }
    chain.stopChain();
    if (!requiresAll) {
      EXPECT_LT(chain.recorder.count(), 20);
    }
    EXPECT_EQ(chain.framesInUse(), 0) << requiresAll;
  }
}

TEST(VideoPipeThreadTest, ProcessorListOperations)
{
  Chain chain;
  CountingProcessor a(chain.pipe, "A"), b(chain.pipe, "B"), c(chain.pipe, "C");
  chain.middle.addProcessor(&a);
  chain.middle.addProcessor(&b);
  // The list may hold the same processor twice. Inserting c before b turns a, b, a into a, c, b,
  // a, and one removal of a takes out both entries, leaving c, b.
  chain.middle.addProcessor(&a);
  chain.middle.insertProcessor(&c, &b);
  EXPECT_EQ(chain.middle.processors(), (VideoPipeThreadInterface::ProcessorList{&a, &c, &b, &a}));
  expectFatal([&] { chain.middle.insertProcessor(&c, nullptr); }, "Could not find next_processor");
  chain.middle.removeProcessor(&a);
  EXPECT_EQ(chain.middle.processors(), (VideoPipeThreadInterface::ProcessorList{&c, &b}));
  EXPECT_FALSE(chain.middle.hasProcessor(&a));

  chain.startChain();
  // Calls that worked before the start are fatal while the thread runs, so the list has to be
  // complete by then.
  expectFatal([&] { chain.middle.addProcessor(&a); }, "Thread must not be running when adding processors");
  expectFatal([&] { chain.middle.removeProcessor(&b); }, "Thread must not be running when removing processors");
  chain.stopChain();
}

TEST(VideoPipeThreadTest, MisuseOfThePolicies)
{
  Chain chain;
  // The end of the chain has no next thread and its beginning has no input. Setting or feeding one
  // is fatal, while the matching queries simply answer null and 0.
  expectFatal([&] { chain.last.setNext(&chain.middle); }, "Not implemented");
  EXPECT_EQ(chain.last.next(), nullptr);
  expectFatal([&] { chain.first.inputData(nullptr); }, "Not implemented");
  EXPECT_EQ(chain.first.bufferedCount(), 0);

  // The three policies below are used on their own, without a next thread, an end point or a data
  // maker having been set.
  NextDestinationPolicy unlinked;
  expectFatal([&] { unlinked.pushToDestination(nullptr); }, "NULL pointer detected");
  EndPointDestinationPolicy noEndPoint;
  expectFatal([&] { noEndPoint.pushToDestination(nullptr); }, "NULL pointer detected");
  DataMakerSourcePolicy noMaker;
  expectFatal([&] { noMaker.setUpDataSource(); }, "NULL pointer detected");
}

TEST(VideoPipeThreadTest, StopDrainsTheFifoFirst)
{
  Chain chain;
  CountingProcessor slow(chain.pipe, "Slow");
  // Three items at 20 ms each take about 60 ms, far longer than pushing them, so stop is called
  // while work is still waiting. The test thread does the pushing itself, and VPDM is never
  // started.
  slow.sleepMs = 20;
  chain.middle.addProcessor(&slow);
  ASSERT_TRUE(chain.last.start());
  ASSERT_TRUE(chain.middle.start());
  for (int i = 0; i < 3; ++i)
    chain.middle.inputData(chain.madeItem());
  testing_support::LogCapture log;
  chain.middle.stop();
  EXPECT_EQ(slow.processed, 3);
  EXPECT_FALSE(log.contains("objects still in buffer"));
  // The last thread must outlive the middle one, because the items drained during its stop are
  // still passed on.
  chain.last.stop();
  EXPECT_EQ(chain.recorder.count(), 3);
}

TEST(VideoPipeThreadTest, ItemsLeftBehindAnEndedWorkerAreReported)
{
  Chain chain;
  // The FIFO is opened without starting the worker, so nothing takes the three items out and stop
  // finds them all.
  chain.middle.fifo().open();
  for (int i = 0; i < 3; ++i)
    chain.middle.inputData(VideoPipePack::VideoData::create(1));
  testing_support::LogCapture log;
  chain.middle.stop();
  EXPECT_TRUE(log.contains("Processor shutdown with 3 objects still in buffer."));
  EXPECT_TRUE(chain.middle.fifo().isClosed());
}

TEST(VideoPipeThreadTest, SetUpAndStopCallTheHooksInListOrder)
{
  Chain chain;
  testing_support::HookJournal journal;
  CountingProcessor a(chain.pipe, "A", false, &journal), b(chain.pipe, "B", false, &journal);
  chain.middle.addProcessor(&a);
  chain.middle.addProcessor(&b);
  // The timing report is empty unless the thread is running, which is why it is read before,
  // during and after the run.
  EXPECT_EQ(chain.middle.timingReport(), "");
  chain.startChain();
  EXPECT_TRUE(a.active().value());
  const std::string report = chain.middle.timingReport();
  EXPECT_NE(report.find("VPP1"), std::string::npos);
  EXPECT_NE(report.find("A"), std::string::npos);
  chain.stopChain();
  EXPECT_FALSE(b.active().value());
  EXPECT_EQ(chain.middle.timingReport(), "");
  // Each entry notes whether the processor was active at the time of the call: setUp comes before
  // activation, and stop comes before deactivation.
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"setUp A inactive", "setUp B inactive", "stop A active",
                                                         "stop B active"}));
}

TEST(VideoPipeThreadTest, AFailingProcessorEndsItsLoopAndTheNextStopReportsIt)
{
  Chain chain;
  // Requiring all frames makes the previous thread wait on a full FIFO. The test thus also covers
  // that VPDM is not left waiting when this thread's loop ends.
  CountingProcessor failing(chain.pipe, "Failing", true);
  failing.raises = true;
  chain.middle.addProcessor(&failing);
  chain.startChain();
  testing_support::LogCapture log;
  chain.deliver(10);
  ASSERT_TRUE(eventually([&] { return !chain.middle.isRunning(); }));
  // The closed input refuses the pushes at once, which release their frames.
  chain.pipe.cameraSet().stop();
  chain.first.stop();
  EXPECT_TRUE(log.contains("processor failure in Failing"));
  // The failure is logged when it happens and also kept, and the next stop throws it to the caller
  // on the test thread.
  try {
    chain.middle.stop();
    ADD_FAILURE() << "the failure was not reported";
  } catch (const Debug::ProgramError& error) {
    EXPECT_EQ(error.messageText(), "Processor failed: processor failure in Failing");
  }
  EXPECT_FALSE(failing.active().value());
  chain.last.stop();
  EXPECT_EQ(chain.framesInUse(), 0);
  // The thread can set up and run again.
  failing.raises = false;
  // The cameras were stopped above and have to run again before the same thread objects are
  // started a second time.
  chain.pipe.cameraSet().start();
  chain.startChain();
  chain.deliver(2);
  // Releases left over from before the failure may add frames.
  EXPECT_TRUE(eventually([&] { return failing.processed >= 2; }));
  chain.stopChain();
}

} // namespace video_pipe_thread_test
