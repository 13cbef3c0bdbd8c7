// Devices, their contexts and their locks.

#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/gpu/Device.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/tests/GpuTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace device_test {

using ov::cuda::Device;
using ov::cuda::DevicePtr;
using ov::cuda::Runtime;
using platform::gpu::fake::FakeCudaDriver;
using platform::gpu::fake::FakeDevice;
using posekit::test::internalExceptionMessage;
using posekit::test::ScopedRuntime;
using testing::HasSubstr;

// A device made directly, without a runtime (which would leave early devices out).
DevicePtr makeDevice(int ordinal = 0, bool with_opengl = false)
{
  // No Runtime initialises the driver here, so it is done by hand before the Device is built.
  // Callers must have their FakeCudaDriver in place first.
  platform::gpu::cudaDriver()->cuInit(0);
  return std::make_shared<Device>(ordinal, with_opengl);
}

TEST(CudaDevice, ComputeCapabilityAtLeast)
{
  struct Case
  {
    int major, minor;       // the device's
    int at_major, at_minor; // asked
    bool expected;
  };
  // The major number decides and the minor counts only when the majors are equal: 2.0 passes for
  // 1.3 although 0 is less than 3, and 7.5 fails for 8.0 although 5 is more than 0.
  const Case cases[] = {
      {1, 2, 1, 2, true}, {1, 2, 1, 3, false}, {2, 0, 1, 3, true},
      {7, 5, 8, 0, false}, {7, 5, 7, 5, true}, {8, 6, 7, 5, true},
  };
  for (const Case& c : cases) {
    FakeDevice scripted;
    scripted.major = c.major;
    scripted.minor = c.minor;
    // Each case scripts a new driver. The device is declared after it and so is destroyed while
    // its driver still exists.
    FakeCudaDriver fake({scripted});
    const DevicePtr device = makeDevice();
    EXPECT_EQ(device->isComputeCapabilityAtLeast(c.at_major, c.at_minor), c.expected)
        << c.major << "." << c.minor << " at least " << c.at_major << "." << c.at_minor;
  }
}

TEST(CudaDevice, HardwareSummary)
{
  // This device keeps the defaults of FakeDevice, and its summary shows none of the optional
  // lines; the second device switches them on.
  FakeDevice plain;
  plain.name = "Plain";
  FakeDevice full;
  full.name = "Full";
  full.major = 8;
  full.minor = 6;
  full.multiprocessor_count = 2;
  full.clock_rate = 1750000;
  full.concurrent_kernels = true;
  full.integrated = true;
  full.can_map_host_memory = true;
  FakeCudaDriver fake({plain, full});
  const ScopedRuntime runtime;
  ASSERT_EQ(Runtime::devices().size(), 2u);
  EXPECT_EQ(Runtime::devices()[0]->hardwareSummary().toStdString(),
            "[0] Plain\n * Compute 7.5\n * Stream Processors: 240 @ 1.5 Ghz\n");
  // Two multiprocessors are reported as 16 stream processors, so the summary counts 8 for each.
  // The clock rate is in kHz: 1750000 prints as 1.75 Ghz.
  EXPECT_EQ(Runtime::devices()[1]->hardwareSummary().toStdString(),
            "[1] Full\n"
            " * Compute 8.6\n"
            " * Stream Processors: 16 @ 1.75 Ghz\n"
            " * Supports concurrent kernel execution\n"
            " * Device is integrated into system\n"
            " * Device supports zero-copy DMA to page locked memory\n");
  EXPECT_EQ(Runtime::devices()[1]->properties().clockRate, 1750000);
  EXPECT_EQ(Runtime::devices()[1]->properties().SIMDWidth, 32);
}

// The device exists and works without a runtime, but its summary asks for one and names the failed
// condition in the exception.
TEST(CudaDevice, HardwareSummaryNeedsARuntime)
{
  FakeCudaDriver fake;
  const DevicePtr device = makeDevice();
  EXPECT_THAT(internalExceptionMessage([&] { device->hardwareSummary(); }),
              HasSubstr("ov::cuda::Runtime::isInitialised()"));
}

TEST(CudaDevice, ContextFlagsAndTheNewContextIsCurrentNowhere)
{
  for (const bool map_host : {false, true}) {
    FakeDevice scripted;
    scripted.can_map_host_memory = map_host;
    FakeCudaDriver fake({scripted});
    const DevicePtr device = makeDevice();
    // The two values differ by 8, CUDA's CU_CTX_MAP_HOST flag, which is set just when the device
    // can map host memory.
    EXPECT_EQ(fake.contextFlags(0), map_host ? 26u : 18u);
    // cuCtxCreate leaves the new context current on the calling thread, so the Device has to take
    // it off again. Locks rely on this: a context is current only while one is held.
    EXPECT_EQ(fake.currentContext(), nullptr);
    EXPECT_EQ(device->canMapHostMemory(), map_host);
    EXPECT_EQ(fake.liveContexts(), 1);
  }
}

TEST(CudaDevice, ContextCreationFailures)
{
  for (const bool with_opengl : {false, true}) {
    FakeCudaDriver fake;
    // The scripted error hits the next call of that function, so it has to be set right before the
    // step under test.
    fake.failNext("cuCtxCreate_v2", platform::gpu::CUDA_ERROR_INVALID_DEVICE);
    EXPECT_EQ(internalExceptionMessage([&] { makeDevice(0, with_opengl); }),
              with_opengl ? "Failed to create device context (opengl context not current?)."
                          : "Failed to create device context.");
  }
  // Through the runtime: the failure passes out of init, after the log line.
  const posekit::test::LogRecorder log(2);
  FakeCudaDriver fake;
  // Checked first, so that the failure below comes from creating the context and not from missing
  // CUDA support.
  ASSERT_TRUE(Runtime::isSupported());
  fake.failNext("cuCtxCreate_v2", platform::gpu::CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(internalExceptionMessage([] { Runtime::init(false); }),
            "Failed to create device context.");
  // A failed init leaves no half-started runtime behind, and the log line is written once.
  EXPECT_FALSE(Runtime::isInitialised());
  EXPECT_EQ(log.containing("Failed to initialise CUDA!").size(), 1u);
  // A failure after the context was made destroys it again.
  fake.failNext("cuDeviceGetName", platform::gpu::CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(internalExceptionMessage([] { makeDevice(); }),
            "Unexpected CUDA error: CUDA_ERROR_INVALID_VALUE");
  // C++ runs no destructor for an object whose constructor threw, so the Device constructor itself
  // must destroy the context it had made.
  EXPECT_EQ(fake.liveContexts(), 0);
}

TEST(CudaDeviceLock, NestedLocksPushTheContextOnce)
{
  FakeCudaDriver fake;
  const DevicePtr device = makeDevice();
  // Making the device may already have pushed and popped its context, so the test compares with
  // the counts from here on.
  const int pushes = fake.contextPushes();
  const int pops = fake.contextPops();
  {
    const Device::Lock outer(device);
    EXPECT_EQ(fake.currentContext(), device->context());
    {
      // A lock made from the raw pointer nests with one made from the shared pointer, since both
      // name the same device.
      const Device::Lock inner(device.get());
      EXPECT_EQ(fake.contextPushes(), pushes + 1);
    }
    EXPECT_EQ(fake.currentContext(), device->context());
    // The end of the inner lock pops nothing; the context stays current until the outermost lock
    // goes.
    EXPECT_EQ(fake.contextPops(), pops);
  }
  EXPECT_EQ(fake.currentContext(), nullptr);
  EXPECT_EQ(fake.contextPops(), pops + 1);
}

TEST(CudaDeviceLock, ASecondThreadWaitsForEveryLevel)
{
  FakeCudaDriver fake;
  const DevicePtr device = makeDevice();
  std::atomic<bool> acquired{false};
  // Held through pointers so that the two levels can be released one at a time.
  auto outer = std::make_unique<Device::Lock>(device);
  auto inner = std::make_unique<Device::Lock>(device);
  std::thread other([&] {
    const Device::Lock lock(device);
    acquired = true;
    // The current context belongs to a thread, so the second thread needs its own push when it
    // gets the lock.
    EXPECT_EQ(fake.currentContext(), device->context());
  });
  // The wait gives the other thread time to get in wrongly. A slow machine cannot make a correct
  // lock fail here, it can only hide a faulty one.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(acquired);
  inner.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(acquired);
  outer.reset();
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(CudaDeviceLock, DevicesAreReleasedInnermostFirst)
{
  // Ordinals of their own: the failed release in a destructor below leaves device 6
  // held by this thread for the rest of the program.
  FakeCudaDriver fake(std::vector<FakeDevice>(8));
  const DevicePtr first = makeDevice(6);
  const DevicePtr second = makeDevice(7);
  {
    Device::Lock a(first);
    const Device::Lock b(second);
    // `b` is the innermost lock, so releasing `a` is refused. The refusal leaves `a` held, and the
    // end of the block can still release both in the right order.
    EXPECT_THAT(internalExceptionMessage([&] { a.unlock(); }),
                HasSubstr("Precondition failed: device_handle == _device_ptr->handle()"));
  } // b, then a: in order
  EXPECT_EQ(fake.currentContext(), nullptr);

  const posekit::test::LogRecorder log(1);
  // Owned by pointers, so that the outer lock can be destroyed before the inner one.
  auto a = std::make_unique<Device::Lock>(first);
  auto b = std::make_unique<Device::Lock>(second);
  // A destructor must not let the exception out, so the same failed condition arrives as a logged
  // warning instead.
  EXPECT_NO_THROW(a.reset());
  const auto logged = log.containing("device_handle == _device_ptr->handle()");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0].text, HasSubstr("WARNING"));
  EXPECT_THAT(logged[0].text, HasSubstr("ov::cuda::Device::Lock::~Lock"));
  // `b` was still innermost, so its own release is in order.
  b.reset();
}

TEST(CudaDeviceLock, AnEmptyLockDoesNothing)
{
  FakeCudaDriver fake;
  {
    const Device::Lock from_pointer(static_cast<Device*>(nullptr));
    const Device::Lock from_shared(DevicePtr{});
  }
  // No device was made in this test, so the counts can be compared with 0 itself.
  EXPECT_EQ(fake.contextPushes(), 0);
  EXPECT_EQ(fake.contextPops(), 0);
}

TEST(CudaDeviceLock, ManyThreadsShareTheRuntimeAndTheDevice)
{
  FakeCudaDriver fake;
  // This runtime stays up for the whole test. The init and release pairs of the threads therefore
  // never bring it down, and `device` stays usable in between.
  const ScopedRuntime runtime;
  const DevicePtr device = Runtime::devices().at(0);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(Runtime::isSupported());
        Runtime::init(false);
        {
          const Device::Lock outer(device);
          const Device::Lock inner(device);
          // The counter goes up and down inside the lock, so a value other than 1 means that two
          // threads held the device together.
          if (++inside != 1)
            overlapped = true;
          if (fake.currentContext() != device->context())
            overlapped = true;
          --inside;
        }
        // Allocated and freed outside the locks above, so the threads also meet in the memory
        // calls without being serialised by the test.
        delete Runtime::allocMemory(64, device);
        Runtime::release();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_FALSE(overlapped);
  // Read after the joins, when all 400 blocks have been freed.
  EXPECT_EQ(fake.liveAllocations(), 0u);
  EXPECT_TRUE(Runtime::isInitialised());
}

} // namespace device_test
