/*
 * Checks how EndPointProcessor walks a window of frames: which frames it processes, how far back
 * each step may look, and which old frames it still needs afterwards. JournalEndPoint fills in the
 * virtual hooks and records bare frame numbers, so a whole pass can be compared as a list of
 * pairs. A pass continues after the last processed frame, so successive windows may overlap.
 * Further tests cover flushing, the limit that a dependency sets, and the history summed over
 * dependencies.
 */
#include "posekit/videopipe/EndPointProcessor.h"

#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/PipeTesting.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace end_point_processor_test {

using VideoPipePack::EndPointProcessor;
using VideoPipePack::VideoData;
using Window = EndPointProcessor::Window;

// Writes down the frame numbers of every processData and finishWindow call.
class JournalEndPoint : public EndPointProcessor
{
public:
  explicit JournalEndPoint(int max_frames) : EndPointProcessor(max_frames, "JournalEndPoint") {}

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  void reset() override { ++resets; }
  void processData(Position current, Position oldest) override
  {
    processed.emplace_back((*current)->frameNumber, (*oldest)->frameNumber);
  }
  void finishWindow(const Window& window, Position current, Position oldest) override
  {
    // Either position may be window.end(), which must not be dereferenced, so -1 is recorded in
    // its place.
    finished.emplace_back(current == window.end() ? -1 : (*current)->frameNumber,
                          oldest == window.end() ? -1 : (*oldest)->frameNumber);
  }
  using EndPointProcessor::addDependency;

  // (current, oldest) frame numbers.
  std::vector<std::pair<int, int>> processed;
  std::vector<std::pair<int, int>> finished;
  int resets = 0;

private:
  ov::thread::Mutex _mutex;
};

// Both bounds are included: window(5, 7) holds frames 5, 6 and 7. A first above last gives an
// empty window.
Window window(int first, int last)
{
  Window result;
  for (int n = first; n <= last; ++n) {
    auto item = VideoData::create(1);
    item->frameNumber = n;
    result.push_back(item);
  }
  return result;
}

TEST(EndPointProcessorTest, WindowPasses)
{
  struct Row
  {
    const char* what;
    int maxFrames;
    std::pair<int, int> primed; // the frames processed before, from a reset
    int lastProcessed;          // ... which leave these marks
    int oldestNeeded;
    std::pair<int, int> frames; // the window of the pass
    // The oldest frame of a step is what was still needed before it. With a look-back of 2 and
    // frame 5 done, that is 5 - 2 = 3, so frame 6 runs with 3; then 6 - 2 = 4, so frame 7 runs
    // with 4. After a reset it cannot go below the window's first frame, here 4.
    std::vector<std::pair<int, int>> processed;
    int lastAfter;
    int oldestAfter;
  } rows[] = {
      {"no look-back", 0, {5, 5}, 5, 5, {5, 7}, {{6, 5}, {7, 6}}, 7, 7},
      {"two frames of look-back", 2, {3, 5}, 5, 3, {3, 7}, {{6, 3}, {7, 4}}, 7, 5},
      {"right after a reset", 3, {0, -1}, -1, -1, {4, 6}, {{4, 4}, {5, 4}, {6, 4}}, 6, 4},
  };
  for (const Row& row : rows) {
    JournalEndPoint processor(row.maxFrames);
    processor.resetState();
    // The pair {0, -1} marks a row without earlier frames, so its processor goes into the pass
    // directly from the reset.
    if (row.primed.first <= row.primed.second)
      processor.processWindow(window(row.primed.first, row.primed.second), true);
    EXPECT_EQ(processor.lastProcessed(), row.lastProcessed) << row.what;
    EXPECT_EQ(processor.oldestNeeded(), row.oldestNeeded) << row.what;
    // Forgets the priming pass; the marks inside the processor stay, and the next pass starts from
    // them.
    processor.processed.clear();

    processor.processWindow(window(row.frames.first, row.frames.second), true);
    EXPECT_EQ(processor.processed, row.processed) << row.what;
    EXPECT_EQ(processor.lastProcessed(), row.lastAfter) << row.what;
    EXPECT_EQ(processor.oldestNeeded(), row.oldestAfter) << row.what;
    // Without dependencies the limit lies one past the last frame of the window, so no frame is
    // held back.
    EXPECT_EQ(processor.limit(), row.frames.second + 1) << row.what;
  }
}

TEST(EndPointProcessorTest, AnInactiveProcessorHoldsNothing)
{
  JournalEndPoint processor(2);
  processor.active().set(false);
  processor.processWindow(window(3, 7), true);
  EXPECT_TRUE(processor.processed.empty());
  // The pass still counts as done up to frame 7. The oldest needed frame is then 7 + 1 = 8, so an
  // inactive processor keeps no frame alive.
  EXPECT_EQ(processor.lastProcessed(), 7);
  EXPECT_EQ(processor.oldestNeeded(), 8) << "past every item";
}

TEST(EndPointProcessorTest, FlushWindow)
{
  JournalEndPoint empty(0);
  // Even an empty window leads to one finishWindow call, with both positions at the end.
  empty.flushWindow({});
  EXPECT_TRUE(empty.processed.empty());
  EXPECT_EQ(empty.finished, (std::vector<std::pair<int, int>>{{-1, -1}}));
  EXPECT_EQ(empty.oldestNeeded(), -1);

  // A dependency keeps its dependant below frame 7; a flush takes no limit.
  JournalEndPoint dependency(0);
  // With no look-back, the last processed frame 7 is also the oldest one this processor needs.
  dependency.processWindow(window(5, 7), true);
  ASSERT_EQ(dependency.oldestNeeded(), 7);
  JournalEndPoint dependant(0);
  dependant.addDependency(&dependency);
  const Window items = window(5, 7);
  dependant.processWindow(items, true);
  // The limit of 7 is exclusive, so the pass stops after frame 6.
  EXPECT_EQ(dependant.processed, (std::vector<std::pair<int, int>>{{5, 5}, {6, 5}}));
  EXPECT_EQ(dependant.limit(), 7);
  dependant.flushAndReset(items);
  // The flush continues where the pass stopped and adds only frame 7, although it is given the
  // whole window again.
  EXPECT_EQ(dependant.processed, (std::vector<std::pair<int, int>>{{5, 5}, {6, 5}, {7, 6}}));
  // The closing call has its current position at the end and keeps frame 6, the oldest of the last
  // step.
  EXPECT_EQ(dependant.finished, (std::vector<std::pair<int, int>>{{-1, 6}}));
  EXPECT_EQ(dependant.resets, 1);
  EXPECT_EQ(dependant.lastProcessed(), -1) << "reset after the flush";
  EXPECT_EQ(dependant.oldestNeeded(), -1);
}

TEST(EndPointProcessorTest, HistoryAndDependencies)
{
  JournalEndPoint shallow(1);
  JournalEndPoint deep(4);
  JournalEndPoint middle(2);
  middle.addDependency(&deep);
  JournalEndPoint top(3);
  top.addDependency(&shallow);
  top.addDependency(&middle);
  EXPECT_FALSE(top.inEndPoint());
  top.markInEndPoint();
  // One call on the top processor is enough: middle gets its own history too, 2 + 4 = 6.
  top.computeHistory();
  EXPECT_TRUE(top.inEndPoint());
  EXPECT_EQ(middle.history(), 6);
  EXPECT_EQ(top.history(), 9) << "3 + the largest of 1 and 2 + 4";
  EXPECT_EQ(top.numDependencies(), 2);
  EXPECT_EQ(top.dependency(1), &middle);
  testing_support::expectFatal([&] { top.dependency(2); }, "invalid index passed");
  testing_support::expectFatal([&] { top.dependency(-1); }, "invalid index passed");
  // The constructor itself refuses a negative look-back, so the object never comes into being.
  testing_support::expectFatal([] { JournalEndPoint negative(-1); }, "Illegal value of max_frames_local");
}

} // namespace end_point_processor_test
