/*
 * Checks the base behaviour of VideoProcessor: when process passes an item through or works on it,
 * and how the enabled and active settings drive the hooks. JournalProcessor records its hook
 * calls, the items it was given and the lock depth during the work. The settings depend on each
 * other: a processor works only while active, and Active can be set only while the processor is
 * enabled. Everything runs on the test thread, so results can be read directly after a call.
 */
#include "posekit/videopipe/VideoProcessor.h"

#include "posekit/foundation/Mutex.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/PipeTesting.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace video_processor_test {

using VideoPipePack::VideoData;

// Writes down its hook calls and the items it was given.
class JournalProcessor : public VideoPipePack::VideoProcessor
{
public:
  explicit JournalProcessor(VideoPipePack::VideoPipeInterface& pipe) : VideoProcessor("Journal", pipe) {}

  // The lock is a mutex that the test can inspect, so its count shows whether process is holding
  // it.
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  void startProcessor() override { journal.push_back("startProcessor"); }
  void stopProcessor() override { journal.push_back("stopProcessor"); }
  void onEnabled() override { journal.push_back("onEnabled"); }
  void onDisabled() override { journal.push_back("onDisabled"); }

  std::vector<std::string> journal;
  std::vector<Item> seen;
  int lockDepthInWork = 0;

protected:
  Item processVideoData(const Item& item) override
  {
    seen.push_back(item);
    // Read in the middle of the work: a depth of 1 means that process took the lock exactly once
    // around it.
    lockDepthInWork = _mutex.count();
    return item;
  }

private:
  ov::thread::Mutex _mutex;
};

// An item as the data maker leaves it: with its engine state record at 0.
std::shared_ptr<VideoData> madeItem()
{
  auto item = VideoData::create(1);
  // An active processor treats an item without this record as a programming error, so it has to be
  // added before process is called.
  std::shared_ptr<ov::eod::EngineStateOutputData> state(new ov::eod::EngineStateOutputData());
  state->setState(ov::eod::EngineStateOutputData::CREATED);
  item->engineOutputData()->addSubObject(state);
  return item;
}

class VideoProcessorTest : public ::testing::Test
{
protected:
  // Declared before the processor, which is constructed with a reference to it and is destroyed
  // first.
  testing_support::FakeVideoPipe pipe;
  JournalProcessor processor{pipe};
};

TEST_F(VideoProcessorTest, AnInactiveProcessorPassesTheItemUntouched)
{
  // A new processor is enabled but not yet active. Being enabled alone is not enough: the same
  // handle comes back, the work is not called and the state stays at 0.
  EXPECT_TRUE(processor.enabled().value());
  EXPECT_FALSE(processor.active().value());
  EXPECT_EQ(processor.inputBacklog(), 0);
  EXPECT_EQ(processor.processingRate(), 0.0f);
  const auto item = madeItem();
  EXPECT_EQ(processor.process(item), item);
  EXPECT_TRUE(processor.seen.empty());
  EXPECT_EQ(item->engineOutputData()->engineStateOutputData()->state(), 0);
}

TEST_F(VideoProcessorTest, AnActiveProcessorMarksTheItemAndWorksOnItUnderItsLock)
{
  // Setting Active runs startProcessor within the call, so the journal can be checked on the next
  // line.
  processor.active().set(true);
  EXPECT_EQ(processor.journal, std::vector<std::string>{"startProcessor"});
  const auto item = madeItem();
  EXPECT_EQ(processor.process(item), item);
  ASSERT_EQ(processor.seen.size(), 1u);
  EXPECT_EQ(processor.seen[0], item);
  EXPECT_EQ(processor.lockDepthInWork, 1);
  EXPECT_EQ(item->engineOutputData()->engineStateOutputData()->state(), 1);

  // An empty handle reaches the work as it is.
  EXPECT_EQ(processor.process(nullptr), nullptr);
  ASSERT_EQ(processor.seen.size(), 2u);
  EXPECT_EQ(processor.seen[1], nullptr);

  // An item straight from create has no state record. The two entries that remain in seen are the
  // item and the empty handle from above.
  const auto bare = VideoData::create(1);
  testing_support::expectFatal([&] { processor.process(bare); },
                               "Programming error: no EngineStateOutputData was found");
  EXPECT_EQ(processor.seen.size(), 2u) << "the work is not called";
  EXPECT_EQ(processor.mutex().count(), 0) << "the lock is released";
}

TEST_F(VideoProcessorTest, DisablingAndEnablingARunningProcessor)
{
  processor.active().set(true);
  processor.journal.clear();
  // Disabling an active processor stops it first and reports it as disabled afterwards. It also
  // makes Active read-only, so a thread that sets up later cannot bring the processor back.
  processor.enabled().set(false);
  EXPECT_EQ(processor.journal, (std::vector<std::string>{"stopProcessor", "onDisabled"}));
  EXPECT_FALSE(processor.active().value());
  EXPECT_FALSE(processor.active().isWritable());
  processor.active().set(true);
  EXPECT_FALSE(processor.active().value()) << "a read-only Active ignores the thread's set-up";

  processor.journal.clear();
  // Enabling makes Active writable again but does not resume the work: the set(true) made while
  // disabled was dropped, not remembered, so it has to be repeated.
  processor.enabled().set(true);
  EXPECT_EQ(processor.journal, std::vector<std::string>{"onEnabled"});
  EXPECT_FALSE(processor.active().value()) << "inactive until its thread sets it active";
  processor.active().set(true);
  EXPECT_TRUE(processor.active().value());
}

TEST_F(VideoProcessorTest, TheBaseHoldsNoProcessors)
{
  // The base refuses whatever it is given, so the processor itself serves as the argument.
  testing_support::expectFatal([&] { processor.addProcessor(&processor); },
                               "Programmatic error: this should be called upon a leaf class");
  testing_support::expectFatal([&] { processor.removeProcessor(&processor); },
                               "Programmatic error: this should be called upon a leaf class");
  EXPECT_FALSE(processor.requiresAllFrames());
  EXPECT_EQ(processor.processorName(), "Journal");
  // Backlog and rate are values stored from outside and read back unchanged, while the end point
  // rate is taken from the pipe.
  processor.setInputBacklog(3);
  processor.setProcessingRate(29.5f);
  EXPECT_EQ(processor.inputBacklog(), 3);
  EXPECT_EQ(processor.processingRate(), 29.5f);
  pipe.setEndPointRate(25.0f);
  EXPECT_EQ(processor.endPointRate(), 25.0f);
  EXPECT_EQ(processor.numCameras(), 0);
}

} // namespace video_processor_test
