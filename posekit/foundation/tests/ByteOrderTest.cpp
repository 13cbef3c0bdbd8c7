/*
 * Checks the big-endian append and read routines, first each against bytes written out by hand,
 * then both as a round trip, then with bad arguments. The literal bytes matter because a round
 * trip alone would also pass if both sides shared the same wrong order. The misuse tests run
 * tables of calls that must throw, and verify besides the message that buffer, position and
 * destination stayed as they were.
 */
#include "posekit/foundation/ByteOrder.h"

#include "posekit/foundation/ContractCheck.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace byte_order_test {

using ov::debug::detail::PreconditionException;
using ov::io::detail::appendNBytes;
using ov::io::detail::readNBytes;
using Bytes = std::vector<std::uint8_t>;

// The width comes from T, which is why callers spell out the type of each value.
template <class T> Bytes appended(T value)
{
  Bytes buffer;
  appendNBytes(buffer, &value, sizeof(T));
  return buffer;
}

TEST(ByteOrder, AppendsMostSignificantByteFirst)
{
  EXPECT_EQ(appended(std::uint8_t{0xAB}), (Bytes{0xAB}));
  // 258 is 0x0102; below, -2 in 16-bit two's complement is 0xFFFE.
  EXPECT_EQ(appended(std::uint16_t{258}), (Bytes{0x01, 0x02}));
  EXPECT_EQ(appended(std::int16_t{-2}), (Bytes{0xFF, 0xFE}));
  EXPECT_EQ(appended(std::uint32_t{0x01020304}), (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(appended(std::uint64_t{0x0102030405060708}),
            (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  // Floating-point values go out as their bit pattern: 1.0f is 0x3F800000.
  EXPECT_EQ(appended(1.0f), (Bytes{0x3F, 0x80, 0x00, 0x00}));
  EXPECT_EQ(appended(-2.0), (Bytes{0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));

  // Appending never touches what is already there.
  Bytes buffer{0x11};
  const std::uint16_t v = 0x2233;
  appendNBytes(buffer, &v, 2);
  EXPECT_EQ(buffer, (Bytes{0x11, 0x22, 0x33}));
}

TEST(ByteOrder, ReadsInOrderAndAdvances)
{
  // One position runs through reads of 8, 2, 2 and 1 bytes, 13 in all, the whole buffer. FF FE
  // occurs twice, to be read once signed as -2 and once unsigned as 65534.
  const Bytes buffer{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFE, 0xFF, 0xFE, 0x7F};
  unsigned int pos = 0;
  std::uint64_t u64 = 0;
  readNBytes(buffer, pos, &u64, 8);
  EXPECT_EQ(u64, 0x0102030405060708u);
  EXPECT_EQ(pos, 8u);
  std::int16_t s16 = 0;
  readNBytes(buffer, pos, &s16, 2);
  EXPECT_EQ(s16, -2);
  std::uint16_t u16 = 0;
  readNBytes(buffer, pos, &u16, 2);
  EXPECT_EQ(u16, 65534);
  std::uint8_t u8 = 0;
  readNBytes(buffer, pos, &u8, 1);
  EXPECT_EQ(u8, 0x7F);
  EXPECT_EQ(pos, buffer.size()) << "a read that ends at the end of the buffer succeeds";

  // The destination needs no alignment.
  unsigned char raw[9] = {};
  pos = 0;
  readNBytes(buffer, pos, raw + 1, 4);
  std::uint32_t u32 = 0;
  // Copied out because raw + 1 may not be aligned for a 32-bit read through a cast pointer.
  std::memcpy(&u32, raw + 1, 4);
  EXPECT_EQ(u32, 0x01020304u);
}

template <class T> void expectRoundTripBits(T value)
{
  Bytes buffer;
  appendNBytes(buffer, &value, sizeof(T));
  T back{};
  unsigned int pos = 0;
  readNBytes(buffer, pos, &back, sizeof(T));
  // Bits are compared, not values: with ==, -0.0 would equal 0.0 and a NaN would differ from
  // itself.
  EXPECT_EQ(std::memcmp(&value, &back, sizeof(T)), 0) << value;
  EXPECT_EQ(pos, sizeof(T));
}

TEST(ByteOrder, RoundTripKeepsExactBits)
{
  expectRoundTripBits(std::numeric_limits<std::int32_t>::min());
  expectRoundTripBits(std::numeric_limits<std::uint64_t>::max());
  expectRoundTripBits(std::int64_t{-123456789012345});
  expectRoundTripBits(3.14159f);
  expectRoundTripBits(-0.0);
  expectRoundTripBits(std::numeric_limits<double>::denorm_min());
  expectRoundTripBits(std::bit_cast<float>(std::uint32_t{0x7FC00123}));          // NaN payload
  expectRoundTripBits(std::bit_cast<double>(std::uint64_t{0xFFF0000000000001})); // signalling NaN
}

struct ReadMisuseCase
{
  const char* name;
  unsigned int position;
  bool nullDestination;
  unsigned int width;
  const char* failedCondition;
};

TEST(ByteOrder, ReadMisuseFailsThePreconditionBeforeAnythingMoves)
{
  // The exception's message is compared in full, so these texts must follow the conditions in
  // readNBytes to the letter, spaces included.
  const char* positionCheck = "static_cast<int>(read_pos) >= 0";
  const char* sizeCheck = "static_cast<unsigned int>(read_pos+num_bytes) <= buffer.size()";
  const char* widthCheck = "num_bytes == 1 || num_bytes == 2 || num_bytes == 4 || num_bytes == 8";
  // Rows that break two conditions fix the order of the checks: position before destination, size
  // before width. Positions from 2^31 up turn negative as an int.
  const std::vector<ReadMisuseCase> cases = {
      {"one byte past the end", 3, false, 2, sizeCheck},
      {"position of 2^31", 0x80000000u, false, 1, positionCheck},
      {"largest position", 0xFFFFFFFFu, false, 1, positionCheck},
      // In 32 bits 1 + 0xFFFFFFFF wraps to 0, which would pass the size check.
      {"width that wraps the end", 1, false, 0xFFFFFFFFu, sizeCheck},
      {"null destination", 0, true, 1, "b_ptr"},
      {"position checked before the destination", 0x80000000u, true, 1, positionCheck},
      {"width 3", 0, false, 3, widthCheck},
      {"width 0", 0, false, 0, widthCheck},
      {"bad width near the end fails on the size first", 2, false, 3, sizeCheck},
  };
  const Bytes buffer{1, 2, 3, 4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned int pos = c.position;
    // The buffer's bytes, 1 to 4, occur nowhere in this value, so even a single byte written would
    // show.
    std::uint64_t destination = 0x5555;
    try {
      readNBytes(buffer, pos, c.nullDestination ? nullptr : &destination, c.width);
      // Without this, a call that returns normally would skip the checks in the handler and pass.
      ADD_FAILURE() << "nothing thrown";
    } catch (const PreconditionException& e) {
      EXPECT_EQ(e.message(),
                ov::string::String("An internal error has occured: Precondition failed: ") +
                    c.failedCondition);
      EXPECT_EQ(e.trace()[0].function, ov::string::String("ov::io::detail::readNBytes"));
    }
    EXPECT_EQ(destination, 0x5555u);
    EXPECT_EQ(pos, c.position);
  }
}

TEST(ByteOrder, AppendMisuseReportsNullPointerFirst)
{
  Bytes buffer{9};
  const std::uint32_t value = 1;
  struct Case
  {
    const void* pointer;
    unsigned int width;
    const char* condition;
  };
  // The first row is wrong twice and must be blamed on the pointer. Width 16 would run past the
  // four-byte value, so the width has to be refused before anything is copied.
  const Case cases[] = {
      {nullptr, 3, "b_ptr"},
      {nullptr, 4, "b_ptr"},
      {&value, 3, "num_bytes == 1 || num_bytes == 2 || num_bytes == 4 || num_bytes == 8"},
      {&value, 16, "num_bytes == 1 || num_bytes == 2 || num_bytes == 4 || num_bytes == 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    try {
      appendNBytes(buffer, c.pointer, c.width);
      ADD_FAILURE() << "nothing thrown";
    } catch (const PreconditionException& e) {
      EXPECT_EQ(e.message(),
                ov::string::String("An internal error has occured: Precondition failed: ") +
                    c.condition);
      EXPECT_EQ(e.trace()[0].function, ov::string::String("ov::io::detail::appendNBytes"));
    }
    // The byte put in beforehand is still alone: a refused append must not have grown the buffer.
    EXPECT_EQ(buffer, (Bytes{9}));
  }
}

} // namespace byte_order_test
