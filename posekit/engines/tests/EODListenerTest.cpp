// The output-data listener: the latest result, the emission, the waiters, and
// delivery through a real pipe's end-point thread.

#include "posekit/engines/EODListener.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/Eventually.h"
#include "posekit/engines/tests/support/EngineTestFrames.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/VideoPipe.h"
#include "posekit/videopipe/VideoPipeConfiguration.h"
#include "posekit/videopipe/VideoPipeThreadInterface.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace eod_listener_test {

using engines_testing::deliver;
using engines_testing::frame;
using engines_testing::frameWithoutRecord;
using ov::engine::EODListener;
using EODAndImage = ov::engine::EngineInterface::EODAndImage;
using Clock = std::chrono::steady_clock;

// The image a result should carry for this item. The tests compare shared pointers, so a copy with
// equal pixels would not pass.
std::shared_ptr<const ov::image::ImageBase> imageOf(const std::shared_ptr<VideoPipePack::VideoData>& item)
{
  return item->videoFrame(0).sourceImage().sourceImage();
}

// What a slot received, in order.
struct Receiver
{
  void onResult(const EODAndImage& result)
  {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(result);
  }
  std::vector<EODAndImage> results()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
  std::mutex mutex;
  std::vector<EODAndImage> received;
  // Declared last, so it is destroyed before the mutex and the vector its handler uses.
  EODListener::OutputSignal::SlotType slot{this, &Receiver::onResult};
};

// A client thread that waits on the listener with its own engine lock, as an engine's
// waitNextOutputData does.
class Waiter
{
public:
  Waiter(std::shared_ptr<EODListener> listener, int timeout_ms, EODAndImage initial = {})
      : out(std::move(initial))
  {
    // The listener is moved into the closure, so the waiting thread holds its own share and this
    // constructor keeps none. The lambda is mutable because it resets that share.
    _thread = std::thread([this, listener = std::move(listener), timeout_ms]() mutable {
      ov::thread::Lock lock(&engine_mutex);
      holding = true;
      const auto start = Clock::now();
      answer = listener->waitNext(out, lock, timeout_ms);
      waited = Clock::now() - start;
      // Read while the Lock is still in scope, so 1 means waitNext gave the engine lock back held
      // exactly once.
      held_after = engine_mutex.count();
      // Dropped before done is set, so a test that has joined the waiter can check whether the
      // listener is gone.
      listener.reset();
      done = true;
    });
    // Once the engine lock can be taken here, the waiter has released it, which it does
    // only after it noted the listener's wake count: a frame from now on wakes it.
    testing_support::eventually([&] { return holding.load(); });
    // The probe goes out of scope with the constructor. Were it kept, the waiter could not take
    // its lock back and waitNext would never return.
    ov::thread::Lock probe(&engine_mutex);
  }
  ~Waiter() { join(); }
  void join()
  {
    if (_thread.joinable())
      _thread.join();
  }

  ov::thread::Mutex engine_mutex;
  std::atomic<bool> holding{false};
  std::atomic<bool> done{false};
  bool answer = false;
  EODAndImage out;
  Clock::duration waited{};
  // -1 stands for a thread that has not returned from its wait.
  int held_after = -1;

private:
  std::thread _thread;
};

TEST(EODListenerTest, StartsEmptyUnderItsNameWithAWindowOfOne)
{
  EODListener listener;
  EXPECT_EQ(listener.processorName(), "EODListener");
  EXPECT_EQ(listener.maxFrames(), 1);
  EXPECT_FALSE(listener.latest());
  ASSERT_TRUE(listener.signal);
}

TEST(EODListenerTest, AFrameWithoutARecordKeepsThePreviousOneWithTheNewImage)
{
  auto listener = std::make_shared<EODListener>();
  Receiver receiver;
  listener->signal->connect(receiver.slot, ov::pattern::signalslot::policy::DirectConnection());

  const auto first = frame(4);
  deliver(*listener, first);
  EXPECT_EQ(listener->latest(), first->engineOutputData());
  EXPECT_EQ(listener->lastProcessed(), 4) << "the next frame expected is 5";

  // Made after the first delivery, so only the second frame can wake it. The 5000 ms is an upper
  // bound that a passing run does not use up.
  Waiter waiter(listener, 5000);
  const auto second = frameWithoutRecord(5);
  deliver(*listener, second);
  waiter.join();
  EXPECT_EQ(listener->latest(), first->engineOutputData());
  EXPECT_EQ(listener->lastProcessed(), 5);

  // The second result pairs the record of frame 4 with the image of frame 5, so a record and its
  // image need not come from the same frame.
  const std::vector<EODAndImage> results = receiver.results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].outputData, first->engineOutputData());
  EXPECT_EQ(results[0].image, imageOf(first));
  EXPECT_EQ(results[1].outputData, first->engineOutputData());
  EXPECT_EQ(results[1].image, imageOf(second));
  EXPECT_TRUE(waiter.answer) << "the frame without a record woke the waiter";
  EXPECT_EQ(waiter.out.image, imageOf(second));
}

TEST(EODListenerTest, ATimeOutOfZeroOrLessAnswersAtOnce)
{
  for (const int timeout : {0, -5}) {
    auto listener = std::make_shared<EODListener>();
    ov::thread::Mutex engine_mutex;
    ov::thread::Lock lock(&engine_mutex);
    // Starts with a record in it, so the empty result expected below can only come from waitNext
    // overwriting it. The answer is true even though nothing has been delivered yet.
    EODAndImage out{frame(0)->engineOutputData(), nullptr};
    EXPECT_TRUE(listener->waitNext(out, lock, timeout));
    EXPECT_FALSE(out.outputData) << timeout;
    EXPECT_FALSE(out.image) << timeout;

    const auto item = frame(1);
    deliver(*listener, item);
    EXPECT_TRUE(listener->waitNext(out, lock, timeout));
    EXPECT_EQ(out.outputData, item->engineOutputData()) << "the latest result, without waiting";
    EXPECT_EQ(engine_mutex.count(), 1);
  }
}

// The listener already holds frame 0 when the wait starts, yet the caller keeps its own record of
// frame 9: a time-out does not fall back to the latest result.
TEST(EODListenerTest, ATimeOutWithoutAFrameAnswersFalseAndLeavesTheResultAlone)
{
  auto listener = std::make_shared<EODListener>();
  deliver(*listener, frame(0));
  const auto mine = frame(9)->engineOutputData();
  Waiter waiter(listener, 100, EODAndImage{mine, nullptr});
  waiter.join();
  EXPECT_FALSE(waiter.answer);
  EXPECT_GE(waiter.waited, std::chrono::milliseconds(100));
  EXPECT_EQ(waiter.out.outputData, mine);
  EXPECT_EQ(waiter.held_after, 1) << "the engine lock is held again on return";
}

// Frame 0 is delivered first so that an older result exists; both waiters must still answer with
// frame 1. Each has an engine mutex of its own, so they can wait side by side.
TEST(EODListenerTest, OneFrameWakesEveryWaiterWithIt)
{
  auto listener = std::make_shared<EODListener>();
  deliver(*listener, frame(0));
  Waiter one(listener, 5000);
  Waiter two(listener, 5000);
  const auto item = frame(1);
  deliver(*listener, item);
  one.join();
  two.join();
  for (const Waiter* waiter : {&one, &two}) {
    EXPECT_TRUE(waiter->answer);
    EXPECT_EQ(waiter->out.outputData, item->engineOutputData());
    EXPECT_EQ(waiter->out.image, imageOf(item));
    EXPECT_EQ(waiter->held_after, 1);
  }
}

// A reset ends the wait like a frame does, with the answer true, and the caller's record of frame
// 7 is replaced by the empty result.
TEST(EODListenerTest, AResetDuringAWaitAnswersAnEmptyResult)
{
  auto listener = std::make_shared<EODListener>();
  deliver(*listener, frame(0));
  Waiter waiter(listener, 5000, EODAndImage{frame(7)->engineOutputData(), nullptr});
  listener->reset();
  waiter.join();
  EXPECT_TRUE(waiter.answer);
  EXPECT_FALSE(waiter.out.outputData);
  EXPECT_FALSE(waiter.out.image);
  EXPECT_FALSE(listener->latest());
}

TEST(EODListenerTest, TheEngineLockIsFreeWhileACallerWaits)
{
  auto listener = std::make_shared<EODListener>();
  Waiter waiter(listener, 5000);
  // The waiter's constructor took the engine lock itself; another engine operation can
  // run now, and several times.
  for (int i = 0; i < 3; ++i) {
    ov::thread::Lock other(&waiter.engine_mutex);
    // A count of 1 is this thread's own hold.
    EXPECT_EQ(waiter.engine_mutex.count(), 1);
  }
  // Shows that the locks above were taken during the wait and not after it had ended.
  EXPECT_FALSE(waiter.done);
  deliver(*listener, frame(0));
  waiter.join();
  EXPECT_TRUE(waiter.answer);
  EXPECT_EQ(waiter.held_after, 1);
}

// The slot runs inside deliver and calls back into the listener, so latest must not block there,
// and the new record has to be stored before the signal is sent.
TEST(EODListenerTest, ASlotThatAsksForTheLatestGetsTheRecordBeingEmitted)
{
  auto listener = std::make_shared<EODListener>();
  struct Asker
  {
    EODListener* listener = nullptr;
    std::shared_ptr<ov::eod::EngineOutputData> seen;
    void onResult(const EODAndImage&) { seen = listener->latest(); }
    EODListener::OutputSignal::SlotType slot{this, &Asker::onResult};
  } asker;
  // A plain pointer is enough, as the listener is declared before asker and outlives its slot.
  asker.listener = listener.get();
  listener->signal->connect(asker.slot, ov::pattern::signalslot::policy::DirectConnection());
  const auto item = frame(0);
  deliver(*listener, item);
  EXPECT_EQ(asker.seen, item->engineOutputData());
}

TEST(EODListenerTest, ASlotThatThrowsLeavesTheListenerUnlockedAndTheWaitersAsleep)
{
  auto listener = std::make_shared<EODListener>();
  struct Thrower
  {
    bool fail = true;
    void onResult(const EODAndImage&)
    {
      if (fail)
        throw std::runtime_error("client slot failed");
    }
    EODListener::OutputSignal::SlotType slot{this, &Thrower::onResult};
  } thrower;
  listener->signal->connect(thrower.slot, ov::pattern::signalslot::policy::DirectConnection());

  Waiter waiter(listener, 5000);
  const EODListener::Window failing{frame(0)};
  // Accepts whatever type arrives, so the test does not fix whether the signal passes the slot's
  // runtime_error on unchanged.
  EXPECT_ANY_THROW(listener->processData(failing.cbegin(), failing.cbegin()));
  EXPECT_EQ(listener->mutex().count(), 0);
  // Asked from a second thread because a recursive mutex would let its holder in again; a lock
  // left held by the failed emission would block only here.
  std::thread other([&] { EXPECT_TRUE(listener->latest()) << "the record of the failed frame stays"; });
  other.join();
  // Nothing signals that a waiter stayed asleep, so a wrongly woken one gets 50 ms to finish and
  // set done.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waiter.done) << "woken by the failed frame";

  // Needs no atomic: the direct connection runs the slot on this thread, inside processData and
  // deliver.
  thrower.fail = false;
  const auto item = frame(1);
  deliver(*listener, item);
  waiter.join();
  EXPECT_TRUE(waiter.answer);
  EXPECT_EQ(waiter.out.outputData, item->engineOutputData());
}

TEST(EODListenerTest, AWaiterKeepsTheListenerAliveWhenTheLastOtherOwnerGoes)
{
  auto listener = std::make_shared<EODListener>();
  std::weak_ptr<EODListener> watch = listener;
  Waiter waiter(listener, 200);
  // This is the shared_ptr's reset, which drops the test's share, not the listener's own reset,
  // which would wake the waiter. From here on the waiting thread is the only owner.
  listener.reset();
  EXPECT_FALSE(watch.expired()) << "ended under its waiter";
  waiter.join();
  EXPECT_FALSE(waiter.answer);
  // The wait ended by its 200 ms time-out and the thread then let go of its share, the last one.
  EXPECT_TRUE(watch.expired());
}

// Frame 0 comes first so that there is an earlier image that could be kept by mistake. The
// released frame still brings its record; only its image is empty.
TEST(EODListenerTest, AFrameReleasedBeforeTheEndPointGivesNoImage)
{
  auto listener = std::make_shared<EODListener>();
  deliver(*listener, frame(0));
  const auto released = frame(1);
  released->releaseVideoFrames();
  deliver(*listener, released);
  EXPECT_EQ(listener->latest(), released->engineOutputData());
  ov::thread::Mutex engine_mutex;
  ov::thread::Lock lock(&engine_mutex);
  EODAndImage out;
  ASSERT_TRUE(listener->waitNext(out, lock, 0));
  EXPECT_FALSE(out.image) << "the previous frame's image stayed";
}

TEST(EODListenerTest, EveryFrameOfARealPipeArrivesInOrder)
{
  auto camera = std::make_shared<testing_support::ScriptedCamera>(16, 12);
  VideoPipePack::VideoPipe pipe(camera, 0, 3, 4, 2);
  // The engines keep the frames up to the end point, for the clients' images.
  for (auto* thread : pipe.configuration().threads())
    thread->setReleaseVideoFrames(false);
  auto listener = std::make_shared<EODListener>();
  struct Numbers
  {
    // Runs on the pipe's end-point thread while the test thread polls count, so both go through
    // the mutex. It reads the record unchecked, so each result must carry one.
    void onResult(const EODAndImage& result)
    {
      std::lock_guard<std::mutex> lock(mutex);
      numbers.push_back(static_cast<int>(result.outputData->frameNumber()));
      // Stays false once a single result has come without an image.
      with_image = with_image && result.image != nullptr;
    }
    std::size_t count()
    {
      std::lock_guard<std::mutex> lock(mutex);
      return numbers.size();
    }
    std::mutex mutex;
    std::vector<int> numbers;
    bool with_image = true;
    EODListener::OutputSignal::SlotType slot{this, &Numbers::onResult};
  } numbers;
  listener->signal->connect(numbers.slot, ov::pattern::signalslot::policy::DirectConnection());
  // The pipe gets a plain pointer, so the shared_ptr here has to hold the listener for as long as
  // the pipe runs.
  pipe.addEndPointProcessor(listener.get());
  camera->setMode(testing_support::ScriptedCamera::Mode::Block);
  // With policy 2 a full buffer waits for room. Policy 0 would drop its oldest item and leave gaps
  // in the numbers checked below.
  pipe.setBufferPolicy(2);
  pipe.start(true);
  // The camera gives a frame at each release; the data maker may ask for the next one
  // before the last reaches the end point, so release until enough have arrived.
  constexpr std::size_t kFrames = 30;
  // The cap of 200 releases ends the loop when frames stop arriving; the size check after the stop
  // then reports the shortage.
  for (int released = 0; numbers.count() < kFrames && released < 200; ++released) {
    ASSERT_TRUE(camera->waitUntilBlocked(5000));
    camera->release();
    // The first 30 releases, 0 to 29, follow each other without a pause. From the 31st on, each
    // gives the frames under way up to 100 ms to arrive before another is released.
    if (released >= static_cast<int>(kFrames))
      testing_support::eventually([&] { return numbers.count() >= kFrames; }, std::chrono::milliseconds(100));
  }
  // Stopped before the numbers are read, so the list is complete and no longer grows during the
  // checks.
  pipe.stop();
  std::lock_guard<std::mutex> lock(numbers.mutex);
  ASSERT_GE(numbers.numbers.size(), kFrames);
  // Compares neighbours only, so the first number is left open and more than 30 frames are fine,
  // but a lost, repeated or swapped frame fails.
  for (std::size_t i = 1; i < numbers.numbers.size(); ++i)
    EXPECT_EQ(numbers.numbers[i], numbers.numbers[i - 1] + 1) << "at " << i;
  EXPECT_TRUE(numbers.with_image);
}

} // namespace eod_listener_test
