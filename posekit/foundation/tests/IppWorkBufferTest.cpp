/*
 * Checks a work buffer that grows on demand, keeps its block for smaller requests, and can be
 * released and used again. Its size is the number of bytes asked for, while the block behind it is
 * 32-byte aligned and may be larger.
 */
#include "posekit/foundation/IppWorkBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace ipp_work_buffer_test {

using ov::memory::IppWorkBuffer;

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 32 == 0; }

TEST(IppWorkBufferTest, GrowsOnlyWhenAskedForMore)
{
  IppWorkBuffer buffer;
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.size, 0u);

  buffer.reserve(0);
  EXPECT_EQ(buffer.data, nullptr);

  buffer.reserve(33);
  ASSERT_NE(buffer.data, nullptr);
  EXPECT_EQ(buffer.size, 33u);
  EXPECT_TRUE(aligned(buffer.data));
  // The block is rounded up to whole 32-byte rows.
  std::memset(buffer.data, 0xab, 64);

  // Asking for 20 after 33 must keep both the block and the recorded size, so pointers taken
  // earlier still hold.
  std::uint8_t* before = buffer.data;
  buffer.reserve(20);
  EXPECT_EQ(buffer.data, before);
  EXPECT_EQ(buffer.size, 33u);

  buffer.reserve(1000);
  EXPECT_EQ(buffer.size, 1000u);
  EXPECT_TRUE(aligned(buffer.data));
  // A request for 1000 gives 32 rows of 32 bytes, so 1024 bytes can be written.
  std::memset(buffer.data, 0, 1024);
}

TEST(IppWorkBufferTest, ReleaseTwiceIsSafeAndEmpties)
{
  IppWorkBuffer buffer(100);
  EXPECT_EQ(buffer.size, 100u);
  EXPECT_TRUE(aligned(buffer.data));
  buffer.release();
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.size, 0u);
  buffer.release();
  EXPECT_EQ(buffer.data, nullptr);
  buffer.reserve(5);
  EXPECT_EQ(buffer.size, 5u);
}

} // namespace ipp_work_buffer_test
