/*
 * Follows lent buffers from an allocator through a grabber to a callback, which sends them on as
 * MediaSample handles with a flag telling whether the pool is now used up. A buffer stays lent
 * while a handle to it lives, so tests return buffers by dropping handles from the Keeper. The
 * counts rely on order: connect, set up and commit the allocator, then initBufferCount, then push.
 * The last test drives the allocator alone.
 */
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/FilterGraph.h"
#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/media/SampleCallback.h"
#include "posekit/videopipe/media/StockFilters.h"
#include "posekit/videopipe/media/VideoMediaType.h"
#include "posekit/videopipe/tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace DirectShow::Private {
namespace {

using ov::pattern::signalslot::policy::DirectConnection;
using Handle = std::shared_ptr<MediaSample>;

// Keeps every sample it is sent, with its flag.
struct Keeper
{
  std::vector<Handle> kept;
  // Not trimmed when kept is, so back() belongs to the latest sample, but the indexes of the two
  // vectors can drift apart.
  std::vector<bool> flags;
  void onSample(Handle sample, bool lastBuffer)
  {
    kept.push_back(std::move(sample));
    flags.push_back(lastBuffer);
  }
  ov::pattern::signalslot::Slot<void(Handle, bool)> slot{this, &Keeper::onSample};
};

// A source stage, a sample grabber with the callback and a null renderer, joined; the
// grabber's input allocator has three buffers.
struct GrabberGraph
{
  FilterGraph graph;
  std::shared_ptr<Filter> source = std::make_shared<Filter>("source");
  std::shared_ptr<Pin> out;
  std::shared_ptr<SampleGrabber> grabber = std::make_shared<SampleGrabber>();
  std::shared_ptr<NullRenderer> renderer = std::make_shared<NullRenderer>();
  std::shared_ptr<SampleCallback> callback = SampleCallback::create();
  Keeper keeper;

  // The pins are joined first because the allocator is reached through the connected input, and
  // the properties are set before commit because a committed allocator refuses new ones.
  explicit GrabberGraph(int buffers = 3)
  {
    out = source->addPin(PinDirection::Output, "Out",
                         {VideoMediaType(MEDIASUBTYPE_YUY2, 30.0, {8, 4}).mediaType()});
    graph.addFilter(source);
    graph.addFilter(grabber);
    graph.addFilter(renderer);
    EXPECT_EQ(graph.connect(out, grabber->input()), S_OK);
    EXPECT_EQ(graph.connect(grabber->output(), renderer->input()), S_OK);
    AllocatorProperties granted;
    EXPECT_EQ(grabber->input()->allocator()->setProperties({buffers, 64, 16, 0}, granted), S_OK);
    EXPECT_EQ(grabber->input()->allocator()->commit(), S_OK);
    // A direct connection runs onSample inside deliver, so the Keeper can be read as soon as push
    // returns.
    callback->sampleSignal.connect(keeper.slot, DirectConnection());
    grabber->SetCallback(callback, 0);
  }
  // The source's streaming step: a buffer of the allocator, delivered.
  bool push(std::int64_t time = 0)
  {
    // A timeout of 0 does not wait: with every buffer lent the result is null and push returns
    // false.
    std::shared_ptr<MediaSampleBuffer> buffer = grabber->input()->allocator()->getBuffer(0);
    if (!buffer)
      return false;
    buffer->setTime(time, time + 333333);
    return out->deliver(buffer);
  }
};

TEST(SampleCallbackTest, LastBufferFlagFollowsTheHeldBuffers)
{
  GrabberGraph g;
  g.callback->initBufferCount(g.grabber);
  EXPECT_EQ(g.callback->totalBuffers(), 3);
  ASSERT_TRUE(g.push(0));
  ASSERT_TRUE(g.push(333333));
  ASSERT_TRUE(g.push(666666));
  // The pushes leave 2, 1 and 0 buffers free, so only the third is flagged.
  EXPECT_EQ(g.keeper.flags, (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(g.push()) << "every buffer is held";
  EXPECT_DOUBLE_EQ(g.keeper.kept[1]->sampleTime(), 0.0333333);
  EXPECT_EQ(g.keeper.kept[0]->size(), 64);
  std::uint8_t* data = nullptr;
  g.keeper.kept[0]->mediaSample()->getPointer(&data);
  EXPECT_EQ(g.keeper.kept[0]->data(), data);

  g.keeper.kept.erase(g.keeper.kept.begin());
  ASSERT_TRUE(g.push());
  EXPECT_TRUE(g.keeper.flags.back()) << "it took the last free buffer";
  // Two of the three handles go; the next push leaves two held and one free, hence false.
  g.keeper.kept.erase(g.keeper.kept.begin(), g.keeper.kept.begin() + 2);
  ASSERT_TRUE(g.push());
  EXPECT_FALSE(g.keeper.flags.back());
  g.keeper.kept.clear();
  // The callback counts separately from the allocator, so both must be back at 3 once no handle is
  // left.
  EXPECT_EQ(g.callback->freeBuffers(), 3);
  EXPECT_EQ(g.grabber->input()->allocator()->freeBuffers(), 3);
}

TEST(SampleCallbackTest, BeforeTheBufferCountEverySampleIsLast)
{
  GrabberGraph g;
  ASSERT_TRUE(g.push());
  ASSERT_TRUE(g.push());
  // Two buffers returned before the count is set must not change the outcome: the third sample is
  // still flagged.
  g.keeper.kept.clear();
  ASSERT_TRUE(g.push());
  EXPECT_EQ(g.keeper.flags, (std::vector<bool>{true, true, true}));
}

TEST(SampleCallbackTest, SamplesOutliveTheCallbackAndTheGraph)
{
  Handle survivor;
  {
    GrabberGraph g;
    g.callback->initBufferCount(g.grabber);
    ASSERT_TRUE(g.push());
    survivor = g.keeper.kept.front();
    g.keeper.kept.clear();
    g.grabber->SetCallback(nullptr, 0);
  }
  // Callback, grabber and allocator are gone; the buffer is still there until now.
  ASSERT_NE(survivor->data(), nullptr);
  // Byte 63 is the last of the 64, so the whole buffer must still be writable.
  survivor->data()[63] = 1;
  survivor.reset();
}

TEST(SampleCallbackTest, SamplesReleasedOnOtherThreads)
{
  GrabberGraph g(4);
  g.callback->initBufferCount(g.grabber);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(g.push());
    // The handle moves into the thread, so clear() below drops only an emptied pointer and the
    // release happens on the consumer. The join makes sure the buffer is back before the next
    // push.
    std::thread consumer([handle = std::move(g.keeper.kept.back())]() mutable { handle.reset(); });
    g.keeper.kept.clear();
    consumer.join();
  }
  EXPECT_EQ(g.callback->freeBuffers(), 4);
}

TEST(SampleCallbackTest, SelfPointerAndBadSamples)
{
  const auto a = SampleCallback::create();
  const auto b = SampleCallback::create();
  posekit::test::expectFatal([&] { a->setSelfWeakPtr(b); },
                             "Precondition failure: this_object_ptr.get() == this");

  Keeper keeper;
  a->sampleSignal.connect(keeper.slot, DirectConnection());
  EXPECT_EQ(a->SampleCB(0.0, nullptr), S_OK);
  testing_support::LogCapture log;
  const auto unreadable = std::make_shared<MediaSampleBuffer>(nullptr, 64);
  // Neither call emits a handle, and the repeat adds no second warning to the log.
  EXPECT_EQ(a->SampleCB(0.0, unreadable), S_OK);
  EXPECT_EQ(a->SampleCB(0.0, unreadable), S_OK);
  EXPECT_TRUE(keeper.kept.empty());
  int warnings = 0;
  for (const std::string& line : log.messages())
    warnings += line.find("WARNING: Media sample without a readable buffer") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(a->BufferCB(0.0, nullptr, 0), S_OK);

  // A grabber without an input allocator: nothing to count.
  auto grabber = std::make_shared<SampleGrabber>();
  posekit::test::expectError<DirectShowException>(
      [&] { a->initBufferCount(grabber); }, "Failed to get allocator for sample grabber input pin: ");
  // A filter without an input pin is passed over quietly, unlike the input pin without an
  // allocator above, which throws.
  EXPECT_NO_THROW(a->initBufferCount(std::make_shared<Filter>("no pins")));
}

TEST(MemAllocatorTest, GrantsLendsAndTakesBack)
{
  const auto allocator = MemAllocator::create();
  AllocatorProperties granted;
  // In order: buffer count, size, alignment and prefix. Zero count and size rise to 1, alignment 3
  // becomes 4, and the negative prefix becomes 0.
  EXPECT_EQ(allocator->setProperties({0, 0, 3, -4}, granted), S_OK);
  EXPECT_EQ(granted, (AllocatorProperties{1, 1, 4, 0}));
  EXPECT_EQ(allocator->getBuffer(0), nullptr) << "not committed";
  EXPECT_EQ(allocator->setProperties({2, 1000, 64, 8}, granted), S_OK);
  ASSERT_EQ(allocator->commit(), S_OK);
  EXPECT_EQ(allocator->setProperties({5, 10, 1, 0}, granted), E_UNEXPECTED);
  auto first = allocator->getBuffer(0);
  auto second = allocator->getBuffer(0);
  ASSERT_TRUE(first && second);
  std::uint8_t* data = nullptr;
  ASSERT_EQ(first->getPointer(&data), S_OK);
  // The data pointer itself is aligned to 64, even with the prefix of 8 bytes in front.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u);
  EXPECT_EQ(first->size(), 1000);
  EXPECT_EQ(first->actualDataLength(), 1000);
  EXPECT_EQ(first->setActualDataLength(1001), E_INVALIDARG);
  std::int64_t start = -1, end = -1;
  EXPECT_EQ(first->getTime(start, end), S_FALSE);
  EXPECT_EQ(allocator->getBuffer(10), nullptr) << "both lent";

  // Releases the second buffer while the main thread waits without limit below; the main thread
  // leaves second alone until the join.
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    second.reset();
  });
  EXPECT_NE(allocator->getBuffer(-1), nullptr) << "a returned buffer wakes the waiter";
  giver.join();
  allocator->decommit();
  // After decommit even an unlimited wait returns null instead of blocking, though first is still
  // lent.
  EXPECT_EQ(allocator->getBuffer(-1), nullptr);
  first.reset();
}

} // namespace
} // namespace DirectShow::Private
