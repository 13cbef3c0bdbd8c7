// Asynchronous operations: the device lock they hold while busy and the order of
// their follow-ups.

#include "posekit/gpu/AsyncOperation.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/tests/GpuTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace async_operation_test {

using ov::cuda::AsyncOperation;
using ov::cuda::Device;
using ov::cuda::DevicePtr;
using ov::cuda::MemoryBlock;
using ov::cuda::Runtime;
using platform::gpu::fake::FakeCudaDriver;
using posekit::test::internalExceptionMessage;
using testing::HasSubstr;

// Another thread waiting for the device; acquired() tells whether it got it.
class DeviceWaiter
{
public:
  // The thread starts at once and blocks in the lock's constructor while another thread holds the
  // device. The lock goes when the lambda returns, so acquired() means "had it at some time", not
  // "has it now".
  explicit DeviceWaiter(const DevicePtr& device)
      : _thread([this, device] {
          const Device::Lock lock(device);
          _acquired = true;
        })
  {
  }
  // Joining blocks until the thread has had the device, so an operation holding it must complete
  // before the waiter leaves its scope.
  ~DeviceWaiter() { join(); }
  // Sleeps the whole interval even if the lock comes early. A false result shows only that the
  // device was not obtained up to then.
  bool acquiredWithin(std::chrono::milliseconds wait)
  {
    std::this_thread::sleep_for(wait);
    return _acquired;
  }
  void join()
  {
    // Lets a test join explicitly and the destructor join again, since joining a thread twice
    // throws.
    if (_thread.joinable())
      _thread.join();
  }
  bool acquired() const { return _acquired; }

private:
  // Declared before _thread because members are initialised in declaration order and the thread
  // writes this flag as soon as it starts.
  std::atomic<bool> _acquired{false};
  std::thread _thread;
};

class CudaAsyncOperation : public testing::Test
{
protected:
  // Launches fill_words(out, 4, value) on the operation.
  void launchFill(AsyncOperation& operation, unsigned value)
  {
    // Static, because the parameter array holds its address, which thus stays valid after this
    // function returns.
    static unsigned n = 4;
    // Each value has its own heap allocation, so its address holds when the vector grows with
    // later launches.
    _values.push_back(std::make_unique<unsigned>(value));
    void* parameters[] = {&_address, &n, _values.back().get()};
    operation.launch(_function, 4, 1, 1, 1, 1, parameters, 0);
  }

  // The order of these members matters: the fake driver and its registered entries come before the
  // runtime, which the device, kernel and memory block need. Destruction runs the other way, the
  // fake driver last.
  FakeCudaDriver fake;
  // The comma expression turns the registration call into a member initialiser, which places it
  // between the fake driver and the runtime.
  bool entries_registered = (posekit::test::registerFillWords(fake), true);
  posekit::test::ScopedRuntime runtime;
  DevicePtr device = Runtime::devices().at(0);
  posekit::test::TestKernel kernel{device};
  std::shared_ptr<MemoryBlock> words{Runtime::allocMemory(4 * sizeof(unsigned), device)};

private:
  platform::gpu::CUfunction _function = kernel.getFunction(posekit::test::kFillWords);
  platform::gpu::CUdeviceptr _address = words->ptr();
  std::vector<std::unique_ptr<unsigned>> _values;
};

TEST_F(CudaAsyncOperation, AnIdleOperationIsCompleteAndRunsItsFollowUps)
{
  AsyncOperation operation(device);
  bool called = false;
  int copied = 0;
  const int one = 1;
  operation.addCallback([&](AsyncOperation&) { called = true; });
  operation.addHostCopy(&copied, &one, sizeof one);
  EXPECT_TRUE(operation.isComplete());
  EXPECT_TRUE(called);
  EXPECT_EQ(copied, 1);
  EXPECT_FALSE(operation.isBusy());
}

TEST_F(CudaAsyncOperation, LaunchesHoldTheDeviceUntilCompletion)
{
  // Launched work now stays pending until completeStreams(), so the busy state can be observed.
  fake.setStreamsCompleteAtOnce(false);
  AsyncOperation operation(device);
  const int pushes = fake.contextPushes();
  const int pops = fake.contextPops();
  launchFill(operation, 1);
  launchFill(operation, 2);
  // The second launch reuses the lock and context push of the first, so two launches add one push.
  EXPECT_EQ(fake.contextPushes(), pushes + 1);
  EXPECT_TRUE(operation.isBusy());
  EXPECT_EQ(fake.currentContext(), device->context());
  {
    DeviceWaiter other(device);
    EXPECT_FALSE(other.acquiredWithin(std::chrono::milliseconds(30)));
    // Polling pending work reports false and must keep the lock, which the next wait of 10 ms
    // confirms.
    EXPECT_FALSE(operation.isComplete());
    EXPECT_FALSE(other.acquiredWithin(std::chrono::milliseconds(10)));
    // Completion has to come before the join, because the other thread cannot finish while the
    // operation holds the device.
    fake.completeStreams();
    EXPECT_TRUE(operation.isComplete());
    other.join();
    EXPECT_TRUE(other.acquired());
  }
  EXPECT_EQ(fake.contextPushes() - pushes, 2); // the launches' once, the other thread's once
  EXPECT_EQ(fake.contextPops() - pops, 2);
  EXPECT_FALSE(operation.isBusy());
  EXPECT_EQ(fake.currentContext(), nullptr);
  EXPECT_TRUE(operation.isComplete()); // a second completion does nothing
}

TEST_F(CudaAsyncOperation, CompletionRunsItsFollowUpsInOrder)
{
  fake.setStreamsCompleteAtOnce(false);
  auto operation = std::make_shared<AsyncOperation>(device);
  auto awaited = std::make_shared<AsyncOperation>(device);
  std::vector<std::string> order;
  // This operation is never launched; its callback runs as part of completing the operation that
  // waits for it.
  awaited->addCallback([&](AsyncOperation&) { order.push_back("wait list"); });
  operation->addWait(awaited);

  launchFill(*operation, 0xABCD);
  unsigned staged[4] = {};
  unsigned delivered[4] = {};
  void* pinned = Runtime::allocPinned(16, false, device.get());
  operation->addCallback([&](AsyncOperation& self) {
    order.push_back("callback");
    // Callbacks run before the operation gives up its busy state.
    EXPECT_TRUE(self.isBusy());
    EXPECT_EQ(staged[0], 0u); // no read-back yet
  });
  // The data goes from words to staged to delivered. Were the host copy to run first, delivered
  // would keep its zeros instead of 0xABCD.
  operation->addReadBack(staged, words, sizeof staged);
  // The host copy moves what the read-back brought.
  operation->addHostCopy(delivered, staged, sizeof delivered);
  operation->addPinnedFree(pinned);

  fake.completeStreams();
  ASSERT_TRUE(operation->isComplete());
  EXPECT_EQ(order, (std::vector<std::string>{"wait list", "callback"}));
  for (const unsigned word : delivered)
    EXPECT_EQ(word, 0xABCDu);
  EXPECT_EQ(fake.livePinnedAllocations(), 0u);
  EXPECT_FALSE(operation->isBusy());
}

TEST_F(CudaAsyncOperation, ACallbackAddedByACallbackRunsAtTheNextCompletion)
{
  AsyncOperation operation(device);
  int later = 0;
  // The inner callback must not join the round already running: later reads 0 after the first
  // completion, 1 after the second and still 1 after the third, since a callback runs once.
  operation.addCallback([&](AsyncOperation& self) {
    self.addCallback([&](AsyncOperation&) { ++later; });
  });
  ASSERT_TRUE(operation.isComplete());
  EXPECT_EQ(later, 0);
  ASSERT_TRUE(operation.isComplete());
  EXPECT_EQ(later, 1);
  ASSERT_TRUE(operation.isComplete());
  EXPECT_EQ(later, 1);
}

TEST_F(CudaAsyncOperation, DestroyingABusyOperationWaitsAndFollowsUp)
{
  fake.setStreamsCompleteAtOnce(false);
  bool called = false;
  {
    // Nothing completes the stream here, so the destructor itself must synchronise, once, and then
    // run the callback. The flag it sets lives outside this scope and outlasts the operation.
    AsyncOperation operation(device);
    launchFill(operation, 5);
    operation.addCallback([&](AsyncOperation&) { called = true; });
  }
  EXPECT_TRUE(called);
  EXPECT_EQ(fake.calls("cuStreamSynchronize"), 1);
  EXPECT_EQ(fake.currentContext(), nullptr);
}

TEST_F(CudaAsyncOperation, AReadBackWithoutDestinationOnlyReleasesItsBlock)
{
  AsyncOperation operation(device);
  auto block = std::shared_ptr<MemoryBlock>(Runtime::allocMemory(16, device));
  operation.addReadBack(nullptr, block, 16);
  // One reference is the test's, the other the pending read-back's; completion drops the latter.
  EXPECT_EQ(block.use_count(), 2);
  const int copies = fake.calls("cuMemcpyDtoH_v2");
  ASSERT_TRUE(operation.isComplete());
  EXPECT_EQ(block.use_count(), 1);
  EXPECT_EQ(fake.calls("cuMemcpyDtoH_v2"), copies);
}

TEST_F(CudaAsyncOperation, AFailedLaunchLetsGoOfTheDeviceAndItsFollowUps)
{
  fake.setStreamsCompleteAtOnce(false);
  AsyncOperation operation(device);
  launchFill(operation, 1);
  bool called = false;
  operation.addCallback([&](AsyncOperation&) { called = true; });
  operation.addReadBack(nullptr, words, 16);
  // Makes the status query itself fail, which differs from "not ready": isComplete() throws
  // instead of returning false.
  fake.failNext("cuStreamQuery", platform::gpu::CUDA_ERROR_LAUNCH_FAILED);
  EXPECT_THAT(internalExceptionMessage([&] { operation.isComplete(); }),
              HasSubstr("Checkcondition failed: result == CUDA_SUCCESS || result == "
                        "CUDA_ERROR_NOT_READY"));
  EXPECT_FALSE(operation.isBusy());
  // Only the fixture's reference remains, so the failed operation has dropped its read-back.
  EXPECT_EQ(words.use_count(), 1);
  {
    // The streams are still pending here, so this join returns only because the failure released
    // the lock.
    DeviceWaiter other(device);
    other.join();
    EXPECT_TRUE(other.acquired());
  }

  // The same operation accepts a new launch after a failure; this time the error comes from the
  // blocking wait.
  launchFill(operation, 2);
  fake.failNext("cuStreamSynchronize", platform::gpu::CUDA_ERROR_LAUNCH_TIMEOUT);
  EXPECT_EQ(internalExceptionMessage([&] { operation.wait(); }),
            "Unexpected CUDA error: CUDA_ERROR_LAUNCH_TIMEOUT");
  EXPECT_FALSE(operation.isBusy());

  // Here the launch call fails on an idle operation, which must not stay busy after the exception.
  fake.failNext("cuLaunchKernel", platform::gpu::CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES);
  EXPECT_EQ(internalExceptionMessage([&] { launchFill(operation, 3); }),
            "Unexpected CUDA error: CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES");
  EXPECT_FALSE(operation.isBusy());
  // The callback was discarded with the first failure, not kept for a later completion.
  EXPECT_FALSE(called);
  fake.completeStreams();
}

} // namespace async_operation_test
