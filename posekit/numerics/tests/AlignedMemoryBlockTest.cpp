/*
 * Checks the 16-byte aligned block, which owns its memory, and the two proxies, which lend the
 * caller's memory when it is aligned and an aligned copy when it is not. The writable proxy brings
 * its copy back when it ends, so these tests put proxies in inner scopes and look at the caller's
 * data after the closing brace. Allocation failures are forced with failNextAllocations and
 * recognised by the text of the contract that fails.
 */
#include "posekit/numerics/AlignedMemoryBlock.h"

#include "posekit/foundation/AlignedAllocator.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <new>

namespace aligned_memory_block_test {

using namespace ov::memory;
using ov::numerics::detail::failNextAllocations;
using posekit::test::failureOf;
using posekit::test::postconditionText;
using posekit::test::preconditionText;

// Room for one fixed 2x2 matrix at an aligned address or 8 bytes off it.
struct Placement
{
  alignas(16) unsigned char bytes[64];
  ov::matrix::dMatrix2x2* at(unsigned offset)
  {
    // Built inside the buffer, so the matrix is valid only as long as its Placement and must not
    // be deleted.
    auto* m = new (bytes + offset) ov::matrix::dMatrix2x2(1, 2, 3, 4);
    return m;
  }
};

TEST(AlignedMemoryBlock, SizesAndCopies)
{
  // A count of 0 is included because even an empty block must give a non-null, aligned pointer.
  for (unsigned n : {0u, 1u, 24u, 200u, 1000u}) {
    AlignedMemoryBlock<int, 16> block(n);
    ASSERT_NE(block.ptr(), nullptr) << n;
    EXPECT_TRUE(isAligned16(block.ptr())) << n;
    EXPECT_EQ(block.size(), n);
  }
  ov::matrix::dMatrix m(2, 3);
  for (unsigned k = 0; k < 6; ++k)
    m.data()[k] = k + 0.5;
  AlignedMemoryBlock<double, 16> copy(m);
  ASSERT_EQ(copy.size(), 6u);
  EXPECT_NE(copy.ptr(), m.data());
  for (unsigned k = 0; k < 6; ++k)
    EXPECT_EQ(copy.ptr()[k], k + 0.5);

  const ov::matrix::dMatrix3x3 r(1, 2, 3, 4, 5, 6, 7, 8, 9);
  AlignedMemoryBlock<double, 16> nine(r);
  // Element 5 in row order is row 1, column 2, which is 6; column order would give 8 here.
  EXPECT_EQ(nine.ptr()[5], 6.0);

  failNextAllocations(1);
  EXPECT_EQ(failureOf([] { AlignedMemoryBlock<double, 16> b(8); }).message,
            preconditionText("ptr()"));
}

// A pool hands out the block freed last first, so the next request of a
// block's byte count shows which pool the block went back to.
TEST(AlignedMemoryBlock, ReturnsItsBlockWithTheByteCountItTook)
{
  auto& allocator = AlignedAllocator<16>::instance();
  const struct
  {
    unsigned count;
    // The byte counts are those of 4-byte ints rounded up to a multiple of 16: 24 ints take 96,
    // and 5 ints take 20, rounded to 32. An empty block still takes 16.
    std::size_t bytes;
  } cases[] = {{24, 96}, {0, 16}, {5, 32}, {300, 1200}};
  for (const auto& c : cases) {
    const void* taken = nullptr;
    {
      AlignedMemoryBlock<int, 16> block(c.count);
      taken = block.ptr();
    }
    void* again = allocator.allocate(c.bytes);
    // Only sizes up to 1024 bytes are expected to give the same address again; the 1200-byte case
    // just allocates and frees.
    if (c.bytes <= 1024) {
      EXPECT_EQ(again, taken) << c.count;
    }
    allocator.deallocate(c.bytes, again);
  }
}

TEST(AlignedMemoryBlockProxy, AlignedMemoryIsUsedInPlace)
{
  ov::vector::dVector v(5);
  v.fill(1);
  {
    AlignedMemoryBlockProxy<double, 16> p(v);
    EXPECT_FALSE(p.isCopy());
    EXPECT_EQ(p.ptr(), v.data());
    // With no copy involved, this write lands in v itself.
    p.ptr()[0] = 7;
  }
  EXPECT_EQ(v[0], 7);
  ConstAlignedMemoryBlockProxy<double, 16> c(v);
  EXPECT_EQ(c.ptr(), v.data());

  Placement place;
  ov::matrix::dMatrix2x2* m = place.at(0);
  AlignedMemoryBlockProxy<double, 16> p(*m);
  EXPECT_FALSE(p.isCopy());
  EXPECT_EQ(p.ptr(), m->data());
}

TEST(AlignedMemoryBlockProxy, MisalignedMemoryIsCopiedInAndWrittenBack)
{
  Placement place;
  // An offset of 8 suits a double but breaks the 16-byte alignment, which forces the copy.
  ov::matrix::dMatrix2x2* m = place.at(8);
  ASSERT_FALSE(isAligned16(m->data()));
  {
    AlignedMemoryBlockProxy<double, 16> p(*m);
    ASSERT_TRUE(p.isCopy());
    EXPECT_TRUE(isAligned16(p.ptr()));
    EXPECT_EQ(p.size(), 4u);
    for (unsigned k = 0; k < 4; ++k)
      EXPECT_EQ(p.ptr()[k], k + 1.0);
    p.ptr()[3] = 40;
    EXPECT_EQ((*m)(1, 1), 4); // not before the proxy ends
  }
  EXPECT_EQ((*m)(1, 1), 40);

  {
    ConstAlignedMemoryBlockProxy<double, 16> c(m->data(), 4);
    ASSERT_TRUE(c.isCopy());
    EXPECT_EQ(c.ptr()[3], 40);
    // Writes into the copy on purpose, so that a write-back by the const proxy would show as -1 in
    // the matrix below.
    const_cast<double*>(c.ptr())[3] = -1; // the copy never reaches the caller
  }
  EXPECT_EQ((*m)(1, 1), 40);
}

TEST(AlignedMemoryBlockProxy, FailuresThrowWithoutTouchingTheCaller)
{
  ov::vector::dVector empty(0u);
  EXPECT_EQ(failureOf([&] { AlignedMemoryBlockProxy<double, 16> p(empty); }).message,
            postconditionText("ptr()"));
  EXPECT_EQ(failureOf([&] { ConstAlignedMemoryBlockProxy<double, 16> p(empty); }).message,
            postconditionText("ptr()"));

  Placement place;
  ov::matrix::dMatrix2x2* m = place.at(8);
  // Armed again before each attempt, since one forced failure serves one allocation.
  failNextAllocations(1);
  EXPECT_EQ(failureOf([&] { AlignedMemoryBlockProxy<double, 16> p(*m); }).message,
            postconditionText("ptr()"));
  failNextAllocations(1);
  EXPECT_EQ(failureOf([&] { ConstAlignedMemoryBlockProxy<double, 16> p(m->data(), 4); }).message,
            postconditionText("ptr()"));
  // The failed proxies must not have written anything back.
  EXPECT_EQ(*m, ov::matrix::dMatrix2x2(1, 2, 3, 4));
}

} // namespace aligned_memory_block_test
