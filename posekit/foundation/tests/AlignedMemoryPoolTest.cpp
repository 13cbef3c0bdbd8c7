/*
 * Checks the 16-byte aligned memory layers: how sizes round to classes, how a pool carves chunks
 * and reuses blocks, how the allocator reaches shared pools, and what the heap keeps below a
 * block. Pools local to a test start empty, so chunk counts and address steps can be asserted
 * exactly. The allocator tests work on process-wide instances that earlier tests may have used, so
 * they assert relations, such as the same block coming back, and give back what they take.
 */
#include "posekit/foundation/AlignedMemoryPool.h"

#include "posekit/foundation/AlignedAllocator.h"
#include "posekit/foundation/AlignedHeap.h"
#include "posekit/foundation/SingletonHolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace aligned_memory_pool_test {

namespace lifetime = ov::pattern::singleton::lifetime;
using ov::memory::AlignedAllocator;
using ov::memory::AlignedMemoryPool;
using ov::pattern::singleton::SingletonHolder;

using ov::memory::isAligned16;

TEST(AlignedMemoryPool, SizeClasses)
{
  struct Row
  {
    std::size_t bytes, sizeClass;
  };
  // Each class is tried at its upper bound and one byte above: 48 stays in 48, 49 moves to 64.
  // Zero bytes still get the smallest class, while a result of 0 means that no class serves the
  // size.
  const Row rows[] = {
      {0, 16},    {1, 16},     {16, 16},   {17, 32},   {32, 32},   {33, 48},    {48, 48},
      {49, 64},   {64, 64},    {65, 96},   {96, 96},   {97, 128},  {128, 128},  {129, 256},
      {256, 256}, {257, 512},  {512, 512}, {513, 1024}, {1024, 1024}, {1025, 0}, {1u << 20, 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(ov::memory::poolSizeClass(row.bytes), row.sizeClass) << row.bytes << " bytes";
}

TEST(AlignedMemoryPool, ChunksOf32Then64Then128Blocks)
{
  AlignedMemoryPool<48> pool;
  EXPECT_EQ(pool.chunkCount(), 0u);
  EXPECT_EQ(pool.nextChunkBlocks(), 32u);

  std::vector<unsigned char*> blocks;
  const auto take = [&] { blocks.push_back(static_cast<unsigned char*>(pool.poolMalloc())); };
  for (int i = 0; i < 32; ++i)
    take();
  EXPECT_EQ(pool.chunkCount(), 1u);
  take(); // 33rd
  EXPECT_EQ(pool.chunkCount(), 2u);
  for (int i = 0; i < 63; ++i)
    take();
  EXPECT_EQ(pool.chunkCount(), 2u); // 96 blocks fit 32 + 64
  take();                           // 97th
  EXPECT_EQ(pool.chunkCount(), 3u);
  // This is the size of the chunk not yet taken: it doubles at each growth, so after chunks of 32,
  // 64 and 128 it stands at 256.
  EXPECT_EQ(pool.nextChunkBlocks(), 256u);

  // Each chunk is handed out from its start, block after block; the 33rd and
  // the 97th blocks open new chunks.
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    // The comparison below works both ways: inside a chunk the step is exactly 48 bytes, and at a
    // new chunk it must differ, which the header in front of a chunk's first block guarantees.
    const bool opensChunk = (i == 32 || i == 96);
    EXPECT_EQ(blocks[i] == blocks[i - 1] + 48, !opensChunk) << "block " << i + 1;
  }
  std::set<unsigned char*> distinct(blocks.begin(), blocks.end());
  EXPECT_EQ(distinct.size(), blocks.size());
  // The 97 blocks are not handed back; the pool's chunks are freed with it, whether or not their
  // blocks are in use.
  for (auto* b : blocks) {
    EXPECT_TRUE(isAligned16(b));
    std::memset(b, 0xA5, 48); // every block is usable in full
  }
}

TEST(AlignedMemoryPool, LastFreedIsFirstReused)
{
  AlignedMemoryPool<16> pool;
  void* a = pool.poolMalloc();
  void* b = pool.poolMalloc();
  void* c = pool.poolMalloc();
  // The free list is a stack: after these two calls c is on top, a below it, then the blocks never
  // handed out. Once both are taken again, b lands on top and comes back next.
  pool.poolFree(a);
  pool.poolFree(c);
  EXPECT_EQ(pool.poolMalloc(), c);
  EXPECT_EQ(pool.poolMalloc(), a);
  pool.poolFree(b);
  EXPECT_EQ(pool.poolMalloc(), b);
}

TEST(AlignedAllocator, EverySizeGetsAnAlignedUsableBlock)
{
  auto& allocator = AlignedAllocator<16>::instance();
  EXPECT_EQ(&allocator, &AlignedAllocator<16>::instance());
  for (std::size_t bytes : {0u, 1u, 15u, 16u, 17u, 47u, 48u, 95u, 100u, 255u, 511u, 1000u,
                            1024u, 1025u, 4000u, 100000u}) {
    auto* block = static_cast<unsigned char*>(allocator.allocate(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_TRUE(isAligned16(block)) << bytes;
    std::memset(block, 0x5A, bytes);
    // Blocks carry no header, so the size has to be passed again to find the pool.
    allocator.deallocate(bytes, block);
  }
}

TEST(AlignedAllocator, ReleasedPoolBlockIsHandedOutAgainBySameClass)
{
  auto& allocator = AlignedAllocator<16>::instance();
  // 17 rounds up to 32, so both sizes meet in one pool. The block returns only if nothing else
  // takes from that class in between.
  void* block = allocator.allocate(17);
  allocator.deallocate(17, block);
  void* again = allocator.allocate(32); // same class, 32 bytes
  EXPECT_EQ(again, block);
  allocator.deallocate(32, again);
}

TEST(AlignedAllocator, DefaultAndCriticalSetsAreDistinctPools)
{
  // 80 bytes fall into the 96 class, so these are the pools behind the two allocations below. The
  // lifetime is part of the holder's type, which gives each its own instance.
  auto& defaultPool = SingletonHolder<AlignedMemoryPool<96, 16>, lifetime::Default>::instance();
  auto& criticalPool = SingletonHolder<AlignedMemoryPool<96, 16>, lifetime::Critical>::instance();
  EXPECT_NE(&defaultPool, &criticalPool);

  void* fromDefault = AlignedAllocator<16>::instance().allocate(80);
  void* fromCritical = ov::memory::criticalPoolAllocate(80);
  ASSERT_NE(fromCritical, nullptr);
  EXPECT_NE(fromDefault, fromCritical);
  // Each goes back to its own set: the next request of each set gets its own
  // block back.
  AlignedAllocator<16>::instance().deallocate(80, fromDefault);
  ov::memory::criticalPoolDeallocate(80, fromCritical);
  // Taking from the pools directly, past the allocator, shows which set each block went back to.
  EXPECT_EQ(criticalPool.poolMalloc(), fromCritical);
  EXPECT_EQ(defaultPool.poolMalloc(), fromDefault);
  criticalPool.poolFree(fromCritical);
  defaultPool.poolFree(fromDefault);
}

TEST(AlignedAllocator, NullAboveLargestClassIsIgnored)
{
  // There is nothing to assert: the test passes by getting to its end without a crash.
  AlignedAllocator<16>::instance().deallocate(1025, nullptr);
  ov::memory::criticalPoolDeallocate(4096, nullptr);
  ov::memory::alignedFree16(nullptr);
}

TEST(AlignedHeap, KeepsTheFullRawAddressBelowTheBlock)
{
  // Many live blocks of odd sizes: a truncated raw address would make free()
  // abort or corrupt the heap (caught by the sanitizer builds as well).
  std::vector<void*> blocks;
  // 64 sizes in steps of 37; as 37 shares no factor with 16, they run through all remainders
  // modulo 16.
  for (std::size_t bytes = 1025; bytes < 1025 + 64 * 37; bytes += 37) {
    void* block = ov::memory::alignedMalloc16(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(isAligned16(block));
    std::memset(block, 0x11, bytes);
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof raw, sizeof raw);
    const auto distance = reinterpret_cast<std::uintptr_t>(block) - reinterpret_cast<std::uintptr_t>(raw);
    // Room for the raw pointer comes first, then at most 15 bytes of rounding: with 8-byte
    // pointers the distance is 8 to 23.
    EXPECT_GE(distance, sizeof(void*));
    EXPECT_LT(distance, sizeof(void*) + 16);
    blocks.push_back(block);
  }
  for (void* block : blocks)
    ov::memory::alignedFree16(block);
}

TEST(AlignedHeap, ImpossibleSizeGivesNull)
{
  // Adding room for the raw address and the rounding would wrap: with 23 extra bytes, SIZE_MAX - 8
  // becomes 14. A short block must not come out of that.
  EXPECT_EQ(ov::memory::alignedMalloc16(SIZE_MAX), nullptr);
  EXPECT_EQ(ov::memory::alignedMalloc16(SIZE_MAX - 8), nullptr);
}

TEST(AlignedAllocator, ThreadsShareAPoolWithoutLosingBlocks)
{
  constexpr int kThreads = 4, kRounds = 2000, kHeld = 16;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto& allocator = AlignedAllocator<16>::instance();
      for (int round = 0; round < kRounds; ++round) {
        unsigned char* held[kHeld];
        for (auto*& block : held) {
          block = static_cast<unsigned char*>(allocator.allocate(64));
          // Each thread writes its own index and checks it once all 16 blocks are held, so a block
          // handed to two threads at once can show up as foreign bytes.
          std::memset(block, t, 64);
        }
        for (auto* block : held) {
          for (int i = 0; i < 64; ++i)
            if (block[i] != t)
              ++failures;
          allocator.deallocate(64, block);
        }
      }
    });
  // Joining comes before the load so that all increments are counted, and before the locals
  // captured by reference go away.
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
}

} // namespace aligned_memory_pool_test
