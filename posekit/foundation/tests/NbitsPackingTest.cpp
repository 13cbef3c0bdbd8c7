/*
 * Checks the packing of signed integers into fields of 2 to 32 bits, stored most significant bit
 * first with no gaps between values. Hand-worked bytes fix the format, and a slow string-based
 * packer then serves as the reference for all widths, with each result unpacked again. The
 * remaining tests cover the size calculation and the refusals. Buffers there are prefilled with a
 * known pattern, so that a write which should not have happened shows up.
 */
#include "posekit/foundation/NbitsPacking.h"

#include "posekit/foundation/ContractCheck.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace nbits_packing_test {

using ov::tools::detail::nbitsPack;
using ov::tools::detail::nbitsPackedByteSize;
using ov::tools::detail::nbitsUnpack;
using Bytes = std::vector<std::uint8_t>;

// Independent reference: the values as a string of '0'/'1', most significant bit first,
// padded to whole bytes.
Bytes referencePack(unsigned bits, const std::vector<int>& values)
{
  std::string bitstring;
  // The unsigned conversion keeps the two's complement bits, and counting down from bits - 1 emits
  // the sign bit first: -1 at width 3 gives 111.
  for (int v : values)
    for (int b = static_cast<int>(bits) - 1; b >= 0; --b)
      bitstring += ((static_cast<std::uint32_t>(v) >> b) & 1u) ? '1' : '0';
  // Padding also ensures that each substr below has eight digits, so the last byte's bits stay at
  // its high end.
  while (bitstring.size() % 8 != 0)
    bitstring += '0';
  Bytes out;
  for (std::size_t i = 0; i < bitstring.size(); i += 8)
    out.push_back(static_cast<std::uint8_t>(std::stoul(bitstring.substr(i, 8), nullptr, 2)));
  return out;
}

std::vector<int> unpackAll(unsigned bits, std::uint32_t count, const Bytes& bytes)
{
  // Prefilled with a non-zero pattern so that an element the unpacker skips cannot pass for a
  // zero.
  std::vector<int> out(count, 0x5A5A5A5A);
  nbitsUnpack(bits, count, bytes, out);
  return out;
}

struct WorkedExample
{
  const char* what;
  unsigned bits;
  std::vector<int> values;
  Bytes bytes;
};

TEST(NbitsPacking, WorkedExamplesPackAndUnpack)
{
  // Width 3: 1, -1, 2 are 001 111 010, which regroup as 00111101 0, so 0x3D and a padded 0x00.
  // Width 5: 10000 01111 becomes 10000011 11, so 0x83 and 0xC0.
  const std::vector<WorkedExample> cases = {
      {"width 3 spans a byte boundary", 3, {1, -1, 2}, {0x3D, 0x00}},
      {"width 5 extremes", 5, {-16, 15}, {0x83, 0xC0}},
      {"width 2 fills part of one byte", 2, {-2, 1}, {0x90}},
      {"width 8 is byte aligned", 8, {-1}, {0xFF}},
      {"width 32 takes every int unchanged",
       32,
       {INT_MIN, INT_MAX, -1},
       {0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"width 12 packs two values in three bytes", 12, {-2048, 2047}, {0x80, 0x07, 0xFF}},
      {"empty range writes nothing", 7, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nbitsPack(c.bits, c.values), c.bytes);
    EXPECT_EQ(unpackAll(c.bits, static_cast<std::uint32_t>(c.values.size()), c.bytes), c.values);
  }
}

TEST(NbitsPacking, EveryWidthMatchesReferenceAndRoundTrips)
{
  // The fixed seed keeps the values the same from run to run.
  std::mt19937 rng(12345);
  for (unsigned bits = 2; bits <= 32; ++bits) {
    SCOPED_TRACE(bits);
    // Computed in 64 bits because at width 32 the shift gives 2^31, which an int cannot hold.
    // Width 2 gives -2 to 1, so the -1 and 1 used below fit every width.
    const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
    const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
    std::uniform_int_distribution<std::int64_t> dist(lo, hi);
    // Extremes, zero, and enough random values to cross every byte phase.
    std::vector<int> values = {static_cast<int>(lo), static_cast<int>(hi), 0, -1, 1};
    for (int i = 0; i < 37; ++i)
      values.push_back(static_cast<int>(dist(rng)));
    const Bytes packed = nbitsPack(bits, values);
    ASSERT_EQ(packed.size(), nbitsPackedByteSize(bits, static_cast<std::uint32_t>(values.size())));
    EXPECT_EQ(packed, referencePack(bits, values));
    EXPECT_EQ(unpackAll(bits, static_cast<std::uint32_t>(values.size()), packed), values);
  }
}

TEST(NbitsPacking, ByteSizeIsExactForLargeCounts)
{
  // The size is bits times count, rounded up to whole bytes: 3 values of 3 bits are 9 bits, so 2
  // bytes. The two largest rows exceed 32 bits and would wrap in narrower arithmetic.
  struct Row
  {
    unsigned bits;
    std::uint32_t count;
    std::uint64_t bytes;
  } rows[] = {
      {3, 0, 0},
      {3, 1, 1},
      {3, 3, 2},
      {4, 6, 3},
      {32, 0xFFFFFFFFu, std::uint64_t{0xFFFFFFFFu} * 4},
      {17, 0xFFFFFFFFu, (std::uint64_t{0xFFFFFFFFu} * 17 + 7) / 8},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(nbitsPackedByteSize(r.bits, r.count), r.bytes) << r.bits << " " << r.count;
  }
  // The width can also be a template argument, and the result is usable at compile time: 15 bits
  // need 2 bytes.
  static_assert(nbitsPackedByteSize<5>(3) == 2);
}

TEST(NbitsPacking, ValueOutOfRangeFailsWhenReached)
{
  // Most bad values lie just outside the range: width 2 holds -2 to 1, and width 31 ends at 2^30 -
  // 1, one below 1 << 30.
  struct Row
  {
    unsigned bits;
    int bad;
  } rows[] = {{2, 2}, {2, -3}, {8, 128}, {8, -129}, {31, INT_MIN}, {31, 1 << 30}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.bits);
    // Two byte-aligned good values first (8 bits each at width 8, else just values).
    const std::vector<int> values = {1, 1, r.bad, 0};
    // Four values of 31 bits need 124 bits, so 16 bytes suffice for every row and the range check
    // is what fails, not the size check.
    Bytes out(16, 0xAA);
    try {
      nbitsPack(r.bits, values, out);
      FAIL() << "no exception for " << r.bad;
    } catch (const ov::debug::detail::CheckconditionException& e) {
      EXPECT_NE(std::string(e.what()).find(
                    "Checkcondition failed: fv >= min_value && fv <= max_value"),
                std::string::npos);
    }
    // Only at width 8 does each value own one whole byte, so only there can the written part be
    // told exactly.
    if (r.bits == 8) {
      // The bytes of the values before the bad one are written; nothing after them.
      EXPECT_EQ(out[0], 1);
      EXPECT_EQ(out[1], 1);
      EXPECT_EQ(out[2], 0xAA);
    }
  }
}

TEST(NbitsPacking, UnsupportedWidthFailsBeforeTouchingAnything)
{
  for (unsigned bits : {0u, 1u, 33u, 64u}) {
    SCOPED_TRACE(bits);
    const std::vector<int> values = {0, 0};
    // Two values at width 64 would fill exactly 16 bytes, so the buffer is not too short for any
    // of these widths.
    Bytes out(16, 0xAA);
    EXPECT_THROW(nbitsPack(bits, values, out), ov::debug::detail::CheckconditionException);
    EXPECT_EQ(out, Bytes(16, 0xAA));
    std::vector<int> unpacked(2, 7);
    try {
      nbitsUnpack(bits, 2, out, unpacked);
      FAIL();
    } catch (const ov::debug::detail::CheckconditionException& e) {
      EXPECT_NE(std::string(e.what()).find("Checkcondition failed: false"), std::string::npos);
    }
    EXPECT_EQ(unpacked, std::vector<int>(2, 7));
  }
}

TEST(NbitsPacking, ShortRangesAreRefusedNotOverrun)
{
  // 3 values of 4 bits need 2 bytes.
  const Bytes one_byte = {0x12};
  std::vector<int> out(3, 7);
  EXPECT_THROW(nbitsUnpack(4, 3, one_byte, out), ov::debug::detail::PreconditionException);
  EXPECT_EQ(out, std::vector<int>(3, 7));

  std::vector<int> too_small(2, 7);
  // Here the bytes suffice, but the output has room for only two of the three values.
  EXPECT_THROW(nbitsUnpack(4, 3, Bytes{0x12, 0x34}, too_small),
               ov::debug::detail::PreconditionException);
  EXPECT_EQ(too_small, std::vector<int>(2, 7));

  Bytes small_out(1, 0xAA);
  EXPECT_THROW(nbitsPack(4, std::vector<int>{1, 2, 3}, std::span<std::uint8_t>(small_out)),
               ov::debug::detail::PreconditionException);
  EXPECT_EQ(small_out, Bytes(1, 0xAA));

  // Zero values need no byte at all.
  std::vector<int> none;
  EXPECT_NO_THROW(nbitsUnpack(9, 0, Bytes{}, none));
}

TEST(NbitsPacking, UnpackReadsOnlyTheBytesItNeeds)
{
  // Bits past the last value, and bytes past the packed length, are ignored.
  const Bytes bytes = {0x3D, 0x7F, 0xFF};
  // Nine bits are needed: all of 0x3D and the top bit of 0x7F, a 0 that completes 010. The seven
  // set bits after it must not matter.
  EXPECT_EQ(unpackAll(3, 3, bytes), (std::vector<int>{1, -1, 2}));
}

} // namespace nbits_packing_test
