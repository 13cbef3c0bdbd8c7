// Memory blocks, the runtime's copies and page-locked memory, and how driver failures
// surface.

#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/tests/GpuTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

namespace memory_test {

using ov::cuda::DevicePtr;
using ov::cuda::MemoryBlock;
using ov::cuda::Runtime;
using platform::gpu::fake::FakeCudaDriver;
using platform::gpu::fake::FakeDevice;
using posekit::test::internalExceptionMessage;
using testing::HasSubstr;

// Reads the block as one linear run. For a pitched block that includes the padding after each row,
// so callers must step by the pitch.
std::vector<unsigned char> bytesOf(const MemoryBlock& block)
{
  std::vector<unsigned char> bytes(block.size());
  Runtime::copy(bytes.data(), block, bytes.size());
  return bytes;
}

// Starts at 1 by default so that copied bytes differ from the zeros of a fresh block. Values wrap
// to 0 after 255.
std::vector<unsigned char> counting(std::size_t n, unsigned char first = 1)
{
  std::vector<unsigned char> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Two devices, of which only the first can map host memory; the page-locked test needs both kinds.
// The runtime is declared after the driver it runs on, so it is also released before the driver
// goes.
class CudaMemory : public testing::Test
{
protected:
  static FakeDevice mappingDevice()
  {
    FakeDevice scripted;
    scripted.can_map_host_memory = true;
    return scripted;
  }

  FakeCudaDriver fake{{mappingDevice(), FakeDevice{}}};
  posekit::test::ScopedRuntime runtime;
  DevicePtr device = Runtime::devices().at(0);
  DevicePtr other_device = Runtime::devices().at(1);
};

TEST_F(CudaMemory, SizesAndZeroFilledAllocations)
{
  // Set before allocating, as the driver chooses the pitch at allocation: rows of 300 bytes then
  // lie 512 apart and ten of them take 5120.
  fake.setPitch(512);
  const std::unique_ptr<MemoryBlock> pitched(Runtime::allocMemory(300, 10, device));
  EXPECT_EQ(pitched->pitch(), 512u);
  EXPECT_EQ(pitched->size(), 5120u);
  EXPECT_EQ(pitched->elementSize(), 4u);
  const std::unique_ptr<MemoryBlock> linear(Runtime::allocMemory(300, device));
  EXPECT_EQ(linear->size(), 300u);
  // Zero rows marks a linear block. The copies that take a position rely on this to refuse such
  // blocks.
  EXPECT_EQ(linear->rows, 0u);
  // The driver's fresh memory is not zero; the blocks are (each row's width of the
  // pitched one).
  EXPECT_EQ(bytesOf(*linear), std::vector<unsigned char>(300, 0));
  const std::vector<unsigned char> rows = bytesOf(*pitched);
  // Only the 300 bytes of each row are checked; the padding up to 512 is not promised to be zero.
  for (std::size_t y = 0; y < 10; ++y) {
    for (std::size_t x = 0; x < 300; ++x) {
      ASSERT_EQ(rows[y * 512 + x], 0) << x << ", " << y;
    }
  }
}

TEST_F(CudaMemory, CopiesOfBlocks)
{
  const std::unique_ptr<MemoryBlock> linear(Runtime::allocMemory(64, device));
  Runtime::copy(*linear, counting(64).data(), 64);
  // Copying a block that owns its memory allocates new memory and copies the contents, so the two
  // can be freed independently.
  const MemoryBlock linear_copy(*linear);
  EXPECT_NE(linear_copy.ptr(), linear->ptr());
  EXPECT_FALSE(linear_copy.isExternal());
  EXPECT_EQ(bytesOf(linear_copy), counting(64));

  const std::unique_ptr<MemoryBlock> pitched(Runtime::allocMemory(40, 3, device));
  Runtime::copy(*pitched, Runtime::Position{}, counting(120).data(), 40, 40, 3);
  const MemoryBlock pitched_copy(*pitched);
  EXPECT_NE(pitched_copy.ptr(), pitched->ptr());
  EXPECT_EQ(pitched_copy.rows, 3u);
  std::vector<unsigned char> packed(120);
  // Reads the rows back without padding, 40 bytes each and 40 apart, so the result can be compared
  // with the packed source whatever pitch the driver chose.
  Runtime::copy(packed.data(), 40, 40, pitched_copy, 0, 3);
  EXPECT_EQ(packed, counting(120));

  const std::size_t live = fake.liveAllocations();
  {
    const MemoryBlock external(linear->ptr(), 64, device, true);
    // A copy of an external block shares the address and stays external, so neither of the two
    // destructors frees memory that belongs to the linear block.
    const MemoryBlock shared(external);
    EXPECT_EQ(shared.ptr(), linear->ptr());
    EXPECT_TRUE(shared.isExternal());
  }
  EXPECT_EQ(fake.liveAllocations(), live); // nothing allocated, nothing freed
  EXPECT_EQ(bytesOf(*linear), counting(64));
}

TEST_F(CudaMemory, BlocksFreeOnlyOwnedMemoryAndOnlyWhileARuntimeExists)
{
  const std::size_t live = fake.liveAllocations();
  delete Runtime::allocMemory(32, device);
  EXPECT_EQ(fake.liveAllocations(), live);
  // Freeing null is allowed and does not reach the driver, as the count of frees below shows.
  Runtime::freeMemory(nullptr);

  std::unique_ptr<MemoryBlock> outliving(Runtime::allocMemory(32, device));
  EXPECT_EQ(fake.liveAllocations(), live + 1);
  Runtime::release();
  ASSERT_FALSE(Runtime::isInitialised());
  outliving.reset();
  // Its memory went with the device's context, not through a free.
  EXPECT_EQ(fake.liveAllocations(), live + 1);
  // The single free is that of the block deleted at the start; the outliving block adds none,
  // because its destructor sees that the runtime is gone.
  EXPECT_EQ(fake.calls("cuMemFree_v2"), 1);
  Runtime::init(false); // for the fixture's release
}

TEST_F(CudaMemory, LinearHostToDeviceCopyOnlyForEqualPitches)
{
  struct Case
  {
    std::size_t dst_pitch, width, src_pitch;
    bool linear;
  };
  // Three rows of up to 16 bytes need 48 source bytes, and the widest spacing, 3 × 20 = 60, still
  // fits the 64-byte block. Only in the first case do the rows follow each other without gaps on
  // both sides, so one linear copy can do it.
  const Case cases[] = {
      {16, 16, 16, true},
      {16, 12, 12, false}, // 12-byte vertices into 16-byte slots
      {12, 12, 16, false},
      {20, 12, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dst_pitch << " " << c.width << " " << c.src_pitch);
    const std::unique_ptr<MemoryBlock> block(Runtime::allocMemory(64, device));
    const std::vector<unsigned char> source = counting(48);
    // The fake counts calls over the whole test, so each case looks at the difference.
    const int linear_before = fake.calls("cuMemcpyHtoD_v2");
    const int planar_before = fake.calls("cuMemcpy2D_v2");
    Runtime::copy(*block, c.dst_pitch, source.data(), c.width, c.src_pitch, 3);
    EXPECT_EQ(fake.calls("cuMemcpyHtoD_v2") - linear_before, c.linear ? 1 : 0);
    EXPECT_EQ(fake.calls("cuMemcpy2D_v2") - planar_before, c.linear ? 0 : 1);
    const std::vector<unsigned char> copied = bytesOf(*block);
    for (std::size_t y = 0; y < 3; ++y) {
      for (std::size_t x = 0; x < c.width; ++x) {
        ASSERT_EQ(copied[y * c.dst_pitch + x], source[y * c.src_pitch + x]) << x << ", " << y;
      }
    }
    if (c.dst_pitch == 16 && c.width == 12) {
      // The source has no zero byte, so a 0 here can only come from the cleared allocation.
      EXPECT_EQ(copied[12], 0); // the slot's last four bytes stay as they were
    }
  }
}

TEST_F(CudaMemory, RectanglesAndTheGatherCopy)
{
  const std::unique_ptr<MemoryBlock> block(Runtime::allocMemory(16, 4, device));
  const std::vector<unsigned char> source = counting(64);
  Runtime::copy(*block, Runtime::Position{}, source.data(), 16, 16, 4);

  // Four bytes of column 4 from row 1 down, eight bytes apart.
  std::vector<unsigned char> gathered(24, 0xEE);
  // The position is column, then row. The first element starts at source[1 × 16 + 4], which is 21,
  // and goes to byte 0; the next starts at source[36], which is 37, and goes to byte 8.
  Runtime::copy(gathered.data(), 4, 8, *block, Runtime::Position{4, 1}, 3);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t b = 0; b < 4; ++b) {
      EXPECT_EQ(gathered[i * 8 + b], source[(1 + i) * 16 + 4 + b]);
    }
  }
  EXPECT_EQ(gathered[4], 0xEE);

  // A 3 × 2 rectangle at (2, 1) into a host rectangle of pitch 5.
  std::vector<unsigned char> rectangle(10, 0);
  Runtime::copy(rectangle.data(), 3, 5, *block, 0, Runtime::Position{2, 1}, 2);
  EXPECT_EQ(rectangle[0], source[1 * 16 + 2]);
  // Index 7 is row 1, column 2 of the host rectangle (1 × 5 + 2), which corresponds to row 2,
  // column 4 of the block.
  EXPECT_EQ(rectangle[7], source[2 * 16 + 4]);

  // A linear block has no rows to step through, so a position in it is refused. This call also
  // passes zero for the element size and stride, yet the rows are reported, so they are checked
  // first.
  const std::unique_ptr<MemoryBlock> linear(Runtime::allocMemory(16, device));
  EXPECT_THAT(internalExceptionMessage([&] {
                Runtime::copy(gathered.data(), 0, 0, *linear, Runtime::Position{}, 1);
              }),
              HasSubstr("src.rows != 0"));
  EXPECT_THAT(internalExceptionMessage([&] {
                Runtime::copy(gathered.data(), 0, 0, *block, Runtime::Position{}, 1);
              }),
              HasSubstr("elem_size != 0"));
  EXPECT_THAT(internalExceptionMessage([&] {
                Runtime::copy(gathered.data(), 4, 0, *block, Runtime::Position{}, 1);
              }),
              HasSubstr("elem_stride != 0"));
  EXPECT_THAT(internalExceptionMessage([&] {
                Runtime::copy(*linear, Runtime::Position{}, source.data(), 4, 4, 1);
              }),
              HasSubstr("dst.rows != 0"));
}

TEST_F(CudaMemory, LinearCopiesWithOffsetsAndAcrossDevices)
{
  const std::unique_ptr<MemoryBlock> a(Runtime::allocMemory(32, device));
  const std::unique_ptr<MemoryBlock> b(Runtime::allocMemory(32, device));
  // Bytes 8 to 15 of a become 1 to 8 and then move to the start of b. Four bytes from offset 2 are
  // therefore 3, 4, 5, 6, which is counting(4, 3).
  Runtime::copy(*a, 8, counting(8).data(), 8);
  Runtime::copy(*b, 0, *a, 8, 8);
  std::vector<unsigned char> back(4);
  Runtime::copy(back.data(), *b, 2, 4);
  EXPECT_EQ(back, counting(4, 3));

  const std::unique_ptr<MemoryBlock> elsewhere(Runtime::allocMemory(32, other_device));
  // Blocks of different devices are refused by comparing the device handles, before any copy is
  // made.
  EXPECT_THAT(internalExceptionMessage([&] { Runtime::copy(*elsewhere, *a, 8); }),
              HasSubstr("Precondition failed: src.device->handle() == dst.device->handle()"));
}

TEST_F(CudaMemory, EveryDriverFailureThrowsWithItsName)
{
  const std::unique_ptr<MemoryBlock> linear(Runtime::allocMemory(32, device));
  const std::unique_ptr<MemoryBlock> pitched(Runtime::allocMemory(16, 2, device));
  std::vector<unsigned char> host(64);
  struct Case
  {
    const char* entry_point;
    std::function<void()> call;
  };
  // Each call is paired with the one driver function that is made to fail. The two memset cases
  // fail after the allocation has succeeded, so the new memory must be given back before the
  // exception leaves. Pitched copies use different functions by direction: cuMemcpy2D_v2 to the
  // device and cuMemcpy2DUnaligned_v2 to the host.
  const Case cases[] = {
      {"cuMemAlloc_v2", [&] { delete Runtime::allocMemory(16, device); }},
      {"cuMemsetD8_v2", [&] { delete Runtime::allocMemory(16, device); }},
      {"cuMemAllocPitch_v2", [&] { delete Runtime::allocMemory(16, 2, device); }},
      {"cuMemsetD2D8_v2", [&] { delete Runtime::allocMemory(16, 2, device); }},
      {"cuMemcpyDtoD_v2", [&] { MemoryBlock copy(*linear); }},
      {"cuMemcpyHtoD_v2", [&] { Runtime::copy(*linear, host.data(), 8); }},
      {"cuMemcpyDtoH_v2", [&] { Runtime::copy(host.data(), *linear, 8); }},
      {"cuMemcpyDtoD_v2", [&] { Runtime::copy(*linear, *linear, 8); }},
      {"cuMemcpy2D_v2", [&] { Runtime::copy(*pitched, Runtime::Position{}, host.data(), 8, 8, 2); }},
      {"cuMemcpy2DUnaligned_v2", [&] { Runtime::copy(host.data(), 8, 8, *pitched, 0, 2); }},
      {"cuMemHostAlloc", [&] { Runtime::allocPinned(16, false, device.get()); }},
      {"cuMemHostGetDevicePointer_v2", [&] { delete Runtime::mapPinned(host.data(), 8, device); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry_point);
    // Taken anew for each case, so a leak is reported under the function that caused it.
    const std::size_t live = fake.liveAllocations();
    fake.failNext(c.entry_point, platform::gpu::CUDA_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(internalExceptionMessage(c.call), "Unexpected CUDA error: CUDA_ERROR_OUT_OF_MEMORY");
    EXPECT_EQ(fake.liveAllocations(), live); // no block was made
  }
}

TEST_F(CudaMemory, ADestructorLogsAFailedFree)
{
  const posekit::test::LogRecorder log(1);
  auto block = std::unique_ptr<MemoryBlock>(Runtime::allocMemory(16, device));
  fake.failNext("cuMemFree_v2", platform::gpu::CUDA_ERROR_INVALID_VALUE);
  // A destructor is noexcept by default, and an exception leaving it would end the program, so a
  // failed free can only be reported in the log.
  EXPECT_NO_THROW(block.reset());
  const auto logged = log.containing("Unexpected CUDA error: CUDA_ERROR_INVALID_VALUE");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0].text, HasSubstr("ov::cuda::MemoryBlock::~MemoryBlock"));
}

TEST_F(CudaMemory, PageLockedMemory)
{
  void* mapped = Runtime::allocPinned(64, false, device.get());
  EXPECT_TRUE(Runtime::isMemoryPinned(mapped, device.get()));
  // The view covers the same 64 bytes as 4 rows of 16. It is external, so its destructor leaves
  // the memory to freePinned, even though it runs after that call.
  const std::unique_ptr<MemoryBlock> view(Runtime::mapPinned(mapped, 16, 4, device));
  EXPECT_TRUE(view->isExternal());
  EXPECT_EQ(view->ptr(), static_cast<platform::gpu::CUdeviceptr>(
                             reinterpret_cast<std::uintptr_t>(mapped)));
  EXPECT_EQ(view->pitch(), 16u);
  Runtime::copy(*view, counting(4).data(), 4);
  // Writing through the device view shows up at the host pointer without a copy back, because both
  // are the same memory.
  EXPECT_EQ(std::memcmp(mapped, counting(4).data(), 4), 0);

  void* unmapped = nullptr;
  {
    // The calls in this scope name no device, so the lock has to make the device's context current
    // for them.
    const ov::cuda::Device::Lock lock(device);
    unmapped = Runtime::allocPinned(16, true, nullptr);
    EXPECT_FALSE(Runtime::isMemoryPinned(unmapped, nullptr));
    int stack_value = 0;
    // An address the driver never handed out gives a plain false, not an exception.
    EXPECT_FALSE(Runtime::isMemoryPinned(&stack_value, nullptr));
    Runtime::freePinned(unmapped, nullptr);
  }
  Runtime::freePinned(nullptr, device.get());
  Runtime::freePinned(mapped, device.get());
  // Both allocations have been given back by now, and freeing null did no harm.
  EXPECT_EQ(fake.livePinnedAllocations(), 0u);
  // The second device cannot map host memory: its contexts were made without it.
  void* pinned = Runtime::allocPinned(16, false, other_device.get());
  EXPECT_THAT(internalExceptionMessage([&] { delete Runtime::mapPinned(pinned, 16, other_device); }),
              HasSubstr("CUDA_ERROR_INVALID_VALUE"));
  // Pinning worked although mapping failed, so the memory still has to be freed, through the
  // device it was allocated with.
  Runtime::freePinned(pinned, other_device.get());
}

} // namespace memory_test
