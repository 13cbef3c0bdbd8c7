#pragma once
// Test helpers for the binary form of transforms: a builder of blocks byte by
// byte, written from the format's description rather than from the library's
// writer, and a walker that checks the size of every block of a chain.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace posekit::test {

using Bytes = std::vector<std::uint8_t>;

/// Appends big-endian primitives.
class ByteWriter
{
public:
  ByteWriter& u8(std::uint8_t v)
  {
    bytes.push_back(v);
    return *this;
  }
  ByteWriter& u32(std::uint32_t v)
  {
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    return *this;
  }
  ByteWriter& f64(double v)
  {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    for (int shift = 56; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
    return *this;
  }
  ByteWriter& name(const std::string& text)
  {
    u32(static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  /// Nine doubles, row by row, of the identity scaled by s.
  ByteWriter& matrix(double s = 1.0)
  {
    for (int i = 0; i < 9; ++i)
      f64(i % 4 == 0 ? s : 0.0);
    return *this;
  }
  ByteWriter& raw(const Bytes& more)
  {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  Bytes bytes;
};

/// A block: type id, the data's length, the data.
inline Bytes block(std::uint32_t type, const Bytes& data)
{
  ByteWriter w;
  w.u32(type).u32(static_cast<std::uint32_t>(data.size())).raw(data);
  return w.bytes;
}

/// An empty list block (type 1 or 2) of data version 2.
inline Bytes emptyList(std::uint32_t type)
{
  return block(type, ByteWriter().u32(2).name("").u32(0).bytes);
}

/// A list block of data version 2 with its elements.
inline Bytes listOf(std::uint32_t type, const std::vector<Bytes>& elements)
{
  ByteWriter w;
  w.u32(2).name("").u32(static_cast<std::uint32_t>(elements.size()));
  for (const Bytes& e : elements)
    w.raw(e);
  return block(type, w.bytes);
}

/// A chain block of data version 2 from its parts (empty projection and distortion when not
/// given).
inline Bytes chainOf(const Bytes& list3, const Bytes& projection, const Bytes& distortion,
                     const Bytes& list2)
{
  ByteWriter w;
  w.u32(2).name("").raw(list3);
  w.u8(projection.empty() ? 0 : 1).raw(projection);
  w.u8(distortion.empty() ? 0 : 1).raw(distortion);
  w.raw(list2);
  return block(0, w.bytes);
}

inline std::uint32_t readU32At(const Bytes& b, std::size_t at)
{
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

/// Walks the block at `at` (its type known from the bytes) and every block inside it, checking
/// that each size field is the block's length less 8; returns the position after the block
/// and appends the type ids met, outermost first, to `types`.
inline std::size_t walkBlock(const Bytes& b, std::size_t at, std::vector<std::uint32_t>& types)
{
  const std::uint32_t type = readU32At(b, at);
  const std::uint32_t size = readU32At(b, at + 4);
  types.push_back(type);
  std::size_t p = at + 12; // past the header and the data version (2 or 3)
  p += 4 + readU32At(b, p); // the name
  switch (type) {
  case 0:
    p = walkBlock(b, p, types);
    if (b[p++] != 0)
      p = walkBlock(b, p, types);
    if (b[p++] != 0)
      p = walkBlock(b, p, types);
    p = walkBlock(b, p, types);
    break;
  case 1:
  case 2: {
    const std::uint32_t count = readU32At(b, p);
    p += 4;
    for (std::uint32_t i = 0; i < count; ++i)
      p = walkBlock(b, p, types);
    break;
  }
  case 3: p += 7 * 8; break;
  case 4:
  case 5: p += 9 * 8; break;
  case 6: p += 4 + 8 * readU32At(b, p); break;
  case 7:
    for (int i = 0; i < 3; ++i)
      p = walkBlock(b, p, types);
    break;
  default: ADD_FAILURE() << "type id " << type;
  }
  EXPECT_EQ(size, p - at - 8) << "block of type " << type << " at " << at;
  return p;
}

} // namespace posekit::test
