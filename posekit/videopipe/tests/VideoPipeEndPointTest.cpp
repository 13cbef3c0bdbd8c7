/*
 * Feeds items by hand into an end point and watches its window, the items it keeps for its
 * processors. Each new item is compared with the last one, then the processors run and items that
 * none of them needs are trimmed. An item that goes back in number or time flushes and resets the
 * processors and empties the window. Items count only while the end point is both running and
 * enabled. Processors are added before set-up, and a dependency before its dependant.
 */
#include "posekit/videopipe/VideoPipeEndPoint.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/PipeTesting.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace video_pipe_end_point_test {

using VideoPipePack::EndPointProcessor;
using VideoPipePack::VideoData;
using VideoPipePack::Private::VideoPipeEndPoint;
using testing_support::expectFatal;

// Writes down the frame numbers it processes and its flushes and resets.
class CountingEndPoint : public EndPointProcessor
{
public:
  // The first argument sets how far the processor looks back: in the trimming test a value of 3
  // leaves a window of 4 items.
  CountingEndPoint(int max_frames, const std::string& name) : EndPointProcessor(max_frames, name) {}

  // Each processor has its own mutex, and lock() and unlock() work on that same one.
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  void reset() override { ++resets; }
  // Needs two dereferences: the position points to a shared pointer, which points to the item. The
  // second position is not used.
  void processData(Position current, Position) override { processed.push_back((*current)->frameNumber); }
  // Counts one flush per call and does not look at the items still in the window.
  void finishWindow(const Window&, Position, Position) override { ++flushes; }
  using EndPointProcessor::addDependency;

  std::vector<int> processed;
  int resets = 0;
  int flushes = 0;

private:
  ov::thread::Mutex _mutex;
};

// Makes an item without video frames. Frame number and up time are enough, as the end point judges
// the order by these two.
std::shared_ptr<VideoData> item(int frame, double up_seconds)
{
  auto result = VideoData::create(1);
  result->frameNumber = frame;
  result->upTime = ov::timer::PreciseTimeValue(up_seconds);
  return result;
}

// The pipe is declared before the end point that is built on it. The end point starts idle and
// disabled, so tests that expect processing call run() after adding their processors.
class VideoPipeEndPointTest : public ::testing::Test
{
protected:
  // As the pipe leaves it once started, with the last thread set up.
  void run()
  {
    endPoint.setState(VideoPipeEndPoint::RUNNING);
    // Needs an empty window, so it must come before the first item.
    endPoint.setUp();
    endPoint.setEnabled(true);
  }

  testing_support::FakeVideoPipe pipe;
  VideoPipeEndPoint endPoint{pipe};
};

TEST_F(VideoPipeEndPointTest, WithoutProcessorsEveryItemIsDroppedAfterItsPass)
{
  run();
  for (int n = 0; n < 3; ++n) {
    endPoint.inputData(item(n, n));
    EXPECT_EQ(endPoint.windowSize(), 0);
  }
  // With nothing left in the window there is no last item, and the number is reported as -1.
  EXPECT_EQ(endPoint.lastFrameNumber(), -1);
}

TEST_F(VideoPipeEndPointTest, ProcessorsComeAfterTheirDependenciesAndOnlyOnce)
{
  CountingEndPoint base(0, "Base");
  CountingEndPoint user(0, "User");
  user.addDependency(&base);
  try {
    // The dependency has not been added yet, so the call is refused with the same message as a
    // cycle.
    endPoint.addEndPointProcessor(&user);
    ADD_FAILURE() << "a processor without its dependency was accepted";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Dependency cycle detected, cannot add: ");
    EXPECT_EQ(error.details(), "User");
  }
  // The refusal leaves the end point as it was, so the same processor can be added once its
  // dependency is in.
  EXPECT_FALSE(endPoint.inEndPoint(&user));
  endPoint.addEndPointProcessor(&base);
  endPoint.addEndPointProcessor(&user);
  EXPECT_TRUE(user.inEndPoint());
  expectFatal([&] { endPoint.addEndPointProcessor(&base); }, "Precondition failure: !inEndPoint(processor)");
  EXPECT_EQ(endPoint.processors().size(), 2u);
}

TEST_F(VideoPipeEndPointTest, EqualFrameNumbersWithNonDecreasingTimesAreBothProcessed)
{
  CountingEndPoint processor(0, "Counting");
  endPoint.addEndPointProcessor(&processor);
  run();
  endPoint.inputData(item(3, 1.0));
  endPoint.inputData(item(4, 1.5));
  // Repeats both number and time. Only a decrease counts as going back, so nothing is flushed.
  endPoint.inputData(item(4, 1.5));
  EXPECT_EQ(processor.flushes, 0);
  EXPECT_EQ(endPoint.lastFrameNumber(), 4);
}

TEST_F(VideoPipeEndPointTest, GoingBackFlushesAndResetsAndStartsAfresh)
{
  CountingEndPoint processor(2, "Counting");
  endPoint.addEndPointProcessor(&processor);
  run();
  // Read after run(), so resets made during set-up do not disturb the count.
  const int resetsAtStart = processor.resets;
  testing_support::LogCapture log;
  endPoint.inputData(item(5, 2.0));
  // The number falls from 5 to 4 although the time rises, so the number alone is enough to trigger
  // the flush.
  endPoint.inputData(item(4, 3.0));
  // Uses the time class's own text, so the test does not depend on how times are formatted.
  const std::string expected = "Frame number/time inconsistency in EndPoint: New 4 " +
                               ov::timer::PreciseTimeValue(3.0).toString().toStdString() + ", Last 5 " +
                               ov::timer::PreciseTimeValue(2.0).toString().toStdString();
  EXPECT_TRUE(log.contains(expected)) << expected;
  EXPECT_EQ(processor.flushes, 1);
  EXPECT_EQ(processor.resets, resetsAtStart + 1);
  // The item that went back is not kept either, so the next item is compared with nothing.
  EXPECT_EQ(endPoint.windowSize(), 0);
  EXPECT_EQ(endPoint.lastFrameNumber(), -1);
  // The flush skips the item that went back (it is not above the last processed one);
  // the next item is processed.
  endPoint.inputData(item(6, 4.0));
  EXPECT_EQ(processor.processed, (std::vector<int>{5, 6}));
  EXPECT_EQ(endPoint.lastFrameNumber(), 6);

  // Time going back at a higher frame number counts too.
  endPoint.inputData(item(7, 1.0));
  EXPECT_EQ(processor.flushes, 2);
  EXPECT_EQ(endPoint.windowSize(), 0);
}

TEST_F(VideoPipeEndPointTest, ItemsBeforeTheStartOrWhileDisabledAreIgnored)
{
  CountingEndPoint processor(0, "Counting");
  endPoint.addEndPointProcessor(&processor);
  endPoint.inputData(item(1, 1.0)); // IDLE and disabled
  endPoint.setEnabled(true);
  endPoint.inputData(item(2, 2.0)); // IDLE
  endPoint.setState(VideoPipeEndPoint::RUNNING);
  endPoint.setEnabled(false);
  endPoint.inputData(item(3, 3.0)); // disabled
  // Three items went in, each with the running state, the enabled flag or both missing, and none
  // was processed.
  EXPECT_TRUE(processor.processed.empty());
  EXPECT_EQ(endPoint.windowSize(), 0);

  // A window that is not empty in IDLE is a fault of the pipe.
  endPoint.setEnabled(true);
  endPoint.inputData(item(4, 4.0));
  // Switches the state directly, which leaves item 4 in the window.
  endPoint.setState(VideoPipeEndPoint::IDLE);
  EXPECT_EQ(endPoint.windowSize(), 1);
  expectFatal([&] { endPoint.inputData(item(5, 5.0)); }, "Unexpected IDLE state");
  expectFatal([&] { endPoint.setUp(); }, "Precondition failure: _video_data_buffer.empty()");
}

TEST_F(VideoPipeEndPointTest, TrimmingKeepsWhatTheProcessorsStillNeed)
{
  CountingEndPoint shortLook(0, "Short");
  CountingEndPoint longLook(3, "Long");
  endPoint.addEndPointProcessor(&shortLook);
  endPoint.addEndPointProcessor(&longLook);
  run();
  for (int n = 0; n < 10; ++n) {
    endPoint.inputData(item(n, n));
    // Items are numbered from 0, so a frame number is also a position. The smallest mark decides
    // what is kept, and a mark of -1 keeps everything from item 0.
    const int keepFrom = std::min({n, shortLook.oldestNeeded(), longLook.oldestNeeded()});
    EXPECT_EQ(endPoint.windowSize(), n - std::max(keepFrom, 0) + 1) << "after frame " << n;
  }
  // After frame 9 the long look still needs frame 6, which gives 9 - 6 + 1 = 4 items.
  EXPECT_EQ(endPoint.windowSize(), 4);
}

TEST_F(VideoPipeEndPointTest, AProcessorStillAtMinusOneKeepsEverything)
{
  // The dependency looks back further than there are items, so its dependant never gets
  // to process and its oldest-needed mark stays -1.
  CountingEndPoint base(100, "Base");
  CountingEndPoint user(0, "User");
  user.addDependency(&base);
  endPoint.addEndPointProcessor(&base);
  endPoint.addEndPointProcessor(&user);
  run();
  for (int n = 0; n < 5; ++n)
    endPoint.inputData(item(n, n));
  EXPECT_EQ(user.oldestNeeded(), -1);
  // The mark of -1 stops the trimming, so all five items from 0 to 4 remain.
  EXPECT_EQ(endPoint.windowSize(), 5);
}

TEST_F(VideoPipeEndPointTest, TimingReportIsEmptyBeforeTheFirstSetUp)
{
  CountingEndPoint processor(0, "Counting");
  endPoint.addEndPointProcessor(&processor);
  // The processor is already added here, so the empty report comes from the missing set-up and not
  // from a lack of processors.
  EXPECT_EQ(endPoint.timingReport(), "");
  run();
  endPoint.inputData(item(1, 1.0));
  EXPECT_NE(endPoint.timingReport().find("Counting"), std::string::npos);
}

} // namespace video_pipe_end_point_test
