// The list kernel against the fake driver with the emulated module: sorts,
// searches and gathering against the standard library, and the size limits.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/gpu/ListKernel.h"
#include "posekit/gpu/kernels/ListKernelParams.h"
#include "posekit/gpu/tests/GpuTesting.h"
#include "posekit/gpu/tests/support/HostBlocks.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace list_kernel_test {

using ov::cuda::DevicePtr;
using ov::cuda::ListKernel;
using ov::cuda::MemoryBlock;
using ov::cuda::Runtime;
using platform::gpu::fake::FakeCudaDriver;
using posekit::test::KernelEmulation;
using posekit::test::hostView;
using posekit::test::ScopedRuntime;

// A linear congruential generator, so the same seed gives the same bytes on every run. The range
// must not be 0, as it is used as a divisor.
std::vector<std::uint8_t> drawnBytes(std::size_t n, unsigned seed, unsigned range = 256)
{
  std::vector<std::uint8_t> v(n);
  std::uint32_t s = seed;
  for (auto& b : v) {
    // Unsigned overflow wraps modulo 2^32, as the generator needs. The top byte is taken because
    // the low bits of such generators repeat quickly. With seed 0 the first state is 1013904223
    // and its top byte 60; range 256 keeps 60, range 9 makes it 6.
    s = s * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>((s >> 24) % range);
  }
  return v;
}

// The members are built in the order they depend on each other: driver, emulated module, runtime,
// device, kernel. The kernel is therefore destroyed first, while the runtime and the driver are
// still there.
class CudaListKernel : public testing::Test
{
protected:
  MemoryBlock upload(const void* data, std::size_t bytes) const
  {
    return posekit::test::uploadedBlock(device, data, bytes, 1);
  }

  FakeCudaDriver fake;
  KernelEmulation emulation{fake};
  ScopedRuntime runtime;
  DevicePtr device = Runtime::devices().front();
  ListKernel kernel{device};
};

TEST_F(CudaListKernel, SortsAreStableAndMoveTheSecondListAlong)
{
  // The sizes run from a single value to 2048, the longest list the sorts accept.
  for (std::size_t n : {1u, 2u, 7u, 300u, 2048u}) {
    for (bool descending : {false, true}) {
      // Few distinct values, so that ties show whether the order of equals holds.
      const std::vector<std::uint8_t> values = drawnBytes(n, static_cast<unsigned>(n), 9);
      std::vector<std::uint32_t> second(n);
      // Every word is distinct and tells the position it started from, so a swapped pair of equal
      // values shows up here although the values alone would look right.
      std::iota(second.begin(), second.end(), 1000u);
      // The sort rearranges the blocks in place; the host vectors keep the original order for the
      // comparison below.
      MemoryBlock v = upload(values.data(), n);
      MemoryBlock w = upload(second.data(), 4 * n);
      if (descending)
        kernel.sortDescending_8U(v, static_cast<std::uint32_t>(n), &w);
      else
        kernel.sortAscending_8U(v, static_cast<std::uint32_t>(n), &w);
      std::vector<std::uint32_t> order(n);
      // After the stable sort, order[i] is the original index of the element that belongs at place
      // i. For values 5, 2, 5 it is 1, 0, 2 ascending and 0, 2, 1 descending, so the second list
      // must read 1001, 1000, 1002 or 1000, 1002, 1001.
      std::iota(order.begin(), order.end(), 0u);
      std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        // Both comparisons are strict, so equal values keep their original order in descending
        // sorts too; reversing an ascending result would turn them round.
        return descending ? values[a] > values[b] : values[a] < values[b];
      });
      // Mismatches are counted so that a bad sort gives one failure per case instead of thousands.
      int wrong = 0;
      for (std::size_t i = 0; i < n; ++i) {
        wrong += hostView<std::uint8_t>(v)[i] != values[order[i]];
        wrong += hostView<std::uint32_t>(w)[i] != second[order[i]];
      }
      EXPECT_EQ(wrong, 0) << n << (descending ? " descending" : " ascending");
    }
  }
  // Without a second list.
  const std::vector<std::uint8_t> values = drawnBytes(100, 3);
  MemoryBlock v = upload(values.data(), 100);
  kernel.sortAscending_8U(v, 100, nullptr);
  EXPECT_TRUE(std::is_sorted(hostView<std::uint8_t>(v), hostView<std::uint8_t>(v) + 100));
  // A list of 100 values runs in a block of 128, and the shared memory follows the block, not the
  // list: 6 × 128 = 768 bytes.
  const auto launch = emulation.launchesOf("sort_ascending_8U_sb").back();
  EXPECT_EQ(launch.block[0], 128u);
  EXPECT_EQ(launch.shared_memory_bytes, 6u * 128u);
}

TEST_F(CudaListKernel, SizeLimitsThrowBeforeLaunching)
{
  // The block is larger than every count used here, so it is the count that is refused and not the
  // size of the memory.
  MemoryBlock v(device, 4096);
  // Returns the message of the one expected exception type; any other type escapes and fails the
  // test.
  const auto message = [](auto&& call) {
    try {
      call();
    } catch (const ov::exception::NotImplementedException& e) {
      EXPECT_EQ(e.code(), 999);
      return e.message().toStdString();
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([&] { kernel.sortAscending_8U(v, 2049, nullptr); }),
            "This feature is not yet implemented: sortAscending_8U currently currently doesn't "
            "support sorting lists over multiple "
            "blocks...");
  EXPECT_EQ(message([&] { kernel.sortDescending_8U(v, 2049, nullptr); }),
            "This feature is not yet implemented: sortDescending_8U currently currently doesn't "
            "support sorting lists over multiple "
            "blocks...");
  // A value the search could not leave by accident: it must still be 7 after the refused call.
  int result = 7;
  EXPECT_NE(message([&] { kernel.firstValueLessThan_8U(v, 4035, 1, &result); }), "no exception");
  EXPECT_EQ(result, 7);
  // Has to come before the successful search below, which launches.
  EXPECT_TRUE(emulation.launches().empty());
  // Under the fake driver the block's memory can be written from the host. With every byte 9 and
  // the threshold 10, the first element already matches, and 4034 is the largest count accepted.
  std::memset(hostView<std::uint8_t>(v), 9, 4096);
  kernel.firstValueLessThan_8U(v, 4034, 10, &result);
  EXPECT_EQ(result, 0);
}

TEST_F(CudaListKernel, FirstValueLessThanFindsTheFirstOrNone)
{
  // Only 517, 640 and 999 hold small values. Threshold 4 matches all three, so 517 wins; threshold
  // 2 matches only 640, which a count of 600 leaves out, giving -1. Nothing is below 0, and the
  // single 200 is below 201.
  std::vector<std::uint8_t> values(1000, 200);
  values[999] = 3;
  values[517] = 3;
  values[640] = 1;
  MemoryBlock v = upload(values.data(), values.size());
  struct Case
  {
    std::uint32_t n;
    std::uint8_t threshold;
    int first;
  };
  for (const Case& c : {Case{1000, 4, 517}, Case{1000, 2, 640}, Case{600, 2, -1}, Case{1000, 0, -1},
                        Case{1, 201, 0}}) {
    // Starts at neither -1 nor an index, so a result that was never written cannot pass for
    // "none".
    int result = -7;
    kernel.firstValueLessThan_8U(v, c.n, c.threshold, &result);
    EXPECT_EQ(result, c.first) << c.n << " " << int(c.threshold);
  }
}

TEST_F(CudaListKernel, FindValuesGreaterThanGivesAscendingIndicesAndTheirCount)
{
  const std::vector<std::uint8_t> values = drawnBytes(512, 11);
  MemoryBlock v = upload(values.data(), 512);
  // Room for the worst case, in which all 512 values match.
  MemoryBlock indices(device, 512 * 4);
  MemoryBlock count(device, 4);
  kernel.findValuesGreaterThan_8U(kernel.stream(), 512, v, 180, indices, count);
  // The search is put on a stream, so its results may be read only after the wait.
  kernel.wait();
  std::vector<std::uint32_t> want;
  for (std::uint32_t i = 0; i < 512; ++i)
    if (values[i] > 180)
      want.push_back(i);
  // The count must hold before the indices are compared; entries beyond it are not looked at.
  ASSERT_EQ(*hostView<std::uint32_t>(count), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), hostView<std::uint32_t>(indices)));
  // One value more than 512 raises an InternalException here, not the NotImplementedException of
  // the other size limits.
  EXPECT_THROW(kernel.findValuesGreaterThan_8U(kernel.stream(), 513, v, 180, indices, count),
               ov::exception::InternalException);
}

TEST_F(CudaListKernel, MapArrayGathersAlsoInPlace)
{
  // An array of bytes has no padding, so elements lie exactly 6 bytes apart in the vector as in
  // the block.
  struct Element
  {
    std::uint8_t bytes[6];
  };
  std::vector<Element> source(50);
  for (std::size_t i = 0; i < source.size(); ++i)
    for (int b = 0; b < 6; ++b)
      source[i].bytes[b] = static_cast<std::uint8_t>(i * 7 + b);
  // Holds the first and the last element, a repeated index and no sorted order, since result i is
  // simply source[index[i]].
  const std::vector<std::uint32_t> index = {49, 0, 3, 3, 17, 48, 1};
  MemoryBlock src = upload(source.data(), source.size() * 6);
  MemoryBlock idx = upload(index.data(), index.size() * 4);
  MemoryBlock dst(device, index.size() * 6);
  kernel.mapArray(6, src, static_cast<std::uint32_t>(index.size()), idx, dst);
  for (std::size_t i = 0; i < index.size(); ++i)
    EXPECT_EQ(std::memcmp(hostView<Element>(dst) + i, &source[index[i]], 6), 0) << i;
  // In place: the indices become the words they point at.
  std::vector<std::uint32_t> words(50);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint32_t>(i * i + 5);
  MemoryBlock w = upload(words.data(), 200);
  // This works because a word is as wide as an index: each result overwrites only the index it was
  // fetched with, so 49 becomes 49 × 49 + 5 = 2406. Wider elements would run over indices not yet
  // used. The host vector keeps the indices for the check.
  kernel.mapArray(4, w, static_cast<std::uint32_t>(index.size()), idx, idx);
  for (std::size_t i = 0; i < index.size(); ++i)
    EXPECT_EQ(hostView<std::uint32_t>(idx)[i], words[index[i]]);
}

} // namespace list_kernel_test
