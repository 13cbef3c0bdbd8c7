/*
 * Exercises the older 16-byte aligned memory layer: an allocator that sorts requests into pools by
 * size, a block and a column-major matrix that own aligned storage, and proxies that use a
 * caller's data in place or hold an aligned copy of it. Allocator and pools are reached through
 * instance() and keep their state from test to test, so the pool tests compare with counts read
 * beforehand and give their blocks back. Failed checks are read through olderFailureOf.
 */
#include "posekit/foundation/AlignedAllocator.h"
#include "posekit/numerics/MklAlignedMemory.h"
#include "posekit/numerics/MklAlignedMemoryBlock.h"
#include "posekit/numerics/tests/OlderFailure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace older_aligned_memory_test {

using mkl::detail::AlignedAllocator;
using mkl::detail::AlignedMemoryPool;
using posekit::test::olderFailureOf;

using ov::memory::isAligned16;

// A block released is the next one its pool hands out, so a request served
// right after a release of a block of `poolBytes` shows the request's class.
TEST(OlderAlignedAllocator, SizeClasses)
{
  // Pairs a requested size with the block size of the pool expected to serve it. Sizes round up to
  // a power of two, with 16 as the least: 0 gives 16, 17 gives 32 and 300 gives 512.
  struct Case
  {
    std::size_t request;
    std::size_t poolBytes;
  };
  const Case cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {48, 64}, {64, 64}, {100, 128},
                        {256, 256}, {300, 512}, {1024, 1024}};
  AlignedAllocator<16>& allocator = AlignedAllocator<16>::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    void* released = allocator.allocate(c.poolBytes);
    ASSERT_TRUE(isAligned16(released));
    allocator.deallocate(c.poolBytes, released);
    void* p = allocator.allocate(c.request);
    EXPECT_EQ(p, released);
    EXPECT_TRUE(isAligned16(p));
    allocator.deallocate(c.request, p);
  }
}

TEST(OlderAlignedAllocator, LargeBlocksBypassThePools)
{
  AlignedAllocator<16>& allocator = AlignedAllocator<16>::instance();
  AlignedMemoryPool<1024, 16>& pool = AlignedMemoryPool<1024, 16>::instance();
  // Earlier tests may already have grown this pool, so the count is compared with its present
  // value and not with zero.
  const std::size_t chunks = pool.chunkCount();
  std::vector<void*> blocks;
  // One byte more than the largest pooled size. The blocks are all held until the count is
  // compared, so no request can be met by reusing an earlier block.
  for (int i = 0; i < 100; ++i) {
    blocks.push_back(allocator.allocate(1025));
    ASSERT_TRUE(isAligned16(blocks.back()));
  }
  EXPECT_EQ(pool.chunkCount(), chunks);
  for (void* p : blocks)
    allocator.deallocate(1025, p);
  // Releasing a null pointer must simply return; a throw here would fail the test.
  allocator.deallocate(1025, nullptr);
}

TEST(OlderAlignedAllocator, PoolsDoubleTheirChunks)
{
  AlignedMemoryPool<256, 16>& pool = AlignedMemoryPool<256, 16>::instance();
  const std::size_t chunks = pool.chunkCount();
  const std::size_t next = pool.nextChunkBlocks();
  std::vector<void*> blocks;
  // Free blocks left by earlier tests are used up first, so the number of calls before a new chunk
  // appears is not fixed.
  while (pool.chunkCount() == chunks) {
    blocks.push_back(pool.malloc());
    ASSERT_TRUE(isAligned16(blocks.back()));
    // Ends the test if the chunk count never changes, which would otherwise loop until memory ran
    // out.
    ASSERT_LE(blocks.size(), next + 1);
  }
  // Adding one chunk doubles the size planned for the following one: 32 blocks would become 64.
  EXPECT_EQ(pool.nextChunkBlocks(), 2 * next);
  if (chunks == 0) {
    EXPECT_EQ(blocks.size(), 1u) << "a fresh pool's first block makes its first chunk";
  }
  for (void* p : blocks)
    pool.free(p);
}

TEST(OlderAlignedMemoryBlock, FailedAllocationFailsItsCheck)
{
#if defined(POSEKIT_SANITIZE)
  GTEST_SKIP() << "AddressSanitizer ends the program on a request this large instead of "
                  "failing it";
#endif
  const auto failure = olderFailureOf([] {
    // With 8-byte doubles this asks for about half of the largest size_t, so the byte count does
    // not wrap to a small number but is far too large to be met.
    mkl::AlignedMemoryBlock<double, 16> block(std::numeric_limits<std::size_t>::max() / 16);
  });
  EXPECT_EQ(failure.title, "Fatal Error");
  EXPECT_EQ(failure.message, "Precondition failure: this->getDataPointer()");
  EXPECT_EQ(failure.details, "this->getDataPointer()");
  EXPECT_TRUE(failure.fatal);
}

TEST(OlderAlignedMemoryBlock, ColumnMajorMatrix)
{
  const ov::matrix::dMatrix3x3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  mkl::AlignedColumnMajorMatrix<double, 16> cm(m);
  EXPECT_TRUE(isAligned16(cm.getDataPointer()));
  // The constructor takes rows, the aligned copy stores columns: the first column of m is 1, 4, 7.
  const double expected[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(cm.getDataPointer()[i], expected[i]) << i;
  ov::matrix::dMatrix3x3 back;
  cm.copyTo(back);
  for (unsigned i = 0; i < 9; ++i)
    EXPECT_EQ(back.data()[i], m.data()[i]);
}

// Storage whose element 1 is 8 bytes past a 16-byte boundary.
struct Misaligned
{
  // The array starts on a 16-byte boundary and a double takes 8 bytes, so storage + 1 is halfway
  // to the next boundary.
  alignas(16) double storage[8] = {};
  double* data() { return storage + 1; }
};

TEST(OlderAlignedMemoryProxy, AlignedDataIsUsedInPlace)
{
  std::vector<double> v{1, 2, 3};
  // Use in place depends on this alignment; without it the expectations below would not apply.
  ASSERT_TRUE(isAligned16(v.data()));
  {
    // The scope ends the proxy before v is read, so the 9 must have reached the vector by then.
    mkl::AlignedMemoryBlockProxy<double, 16> proxy(v);
    EXPECT_EQ(proxy.getDataPointer(), v.data());
    EXPECT_FALSE(proxy.ownsCopy());
    proxy.getDataPointer()[0] = 9;
  }
  EXPECT_EQ(v[0], 9);
  mkl::ConstAlignedMemoryBlockProxy<double, 16> readOnly(v);
  EXPECT_EQ(readOnly.getDataPointer(), v.data());
}

// The heap aligns vectors to 16 bytes, so only a point pointer can be
// misaligned here.
TEST(OlderAlignedMemoryProxy, MisalignedPointIsCopied)
{
  Misaligned single;
  single.data()[0] = 0.0;
  auto* point = reinterpret_cast<ov::vector::fVector2*>(single.data());
  (*point)[0] = 1.5f;
  (*point)[1] = -2.5f;
  mkl::ConstAlignedMemoryBlockProxy<float, 16> proxy(point);
  EXPECT_TRUE(isAligned16(proxy.getDataPointer()));
  EXPECT_TRUE(proxy.ownsCopy());
  // The size counts floats and not points: one fVector2 gives 2.
  ASSERT_EQ(proxy.size(), 2u);
  EXPECT_EQ(proxy.getDataPointer()[0], 1.5f);
  EXPECT_EQ(proxy.getDataPointer()[1], -2.5f);
}

TEST(OlderAlignedMemoryProxy, EmptySourcesFailTheirPreconditions)
{
  std::vector<double> none;
  std::vector<ov::vector::fVector2> noPoints;
  struct Case
  {
    const char* message;
    std::function<void()> call;
  };
  // The message shows which source was refused: the check names v for plain numbers and m for
  // points.
  const Case cases[] = {
      {"Precondition failure: !v.empty()", [&] { mkl::ConstAlignedMemoryBlockProxy<double, 16> p(none); }},
      {"Precondition failure: !v.empty()", [&] { mkl::AlignedMemoryBlockProxy<double, 16> p(none); }},
      {"Precondition failure: !m.empty()", [&] { mkl::ConstAlignedMemoryBlockProxy<float, 16> p(noPoints); }},
      {"Precondition failure: !m.empty()", [&] { mkl::AlignedMemoryBlockProxy<float, 16> p(noPoints); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(olderFailureOf(c.call).message, c.message);
}

} // namespace older_aligned_memory_test
