/*
 * Turns numbers, strings and matrices into bytes and back. The append functions build on one
 * another down to appendNBytes, and the readers mirror them down to readNBytes, so each pair must
 * keep the same field order and width. A reader checks the remaining bytes of its window first,
 * and then readNBytes advances the position. Nested data is read through a second reader made by
 * enter, after which the outer one has to be moved with skip.
 */
#include "posekit/image/serialization/SerialBytes.h"

#include "posekit/foundation/ByteOrder.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"

#include <cmath>
#include <limits>
#include <string>

namespace ov::image::coords::io::serialization {

using ov::io::detail::appendNBytes;
using ov::io::detail::readNBytes;

void throwLoadError(const char* message, const ov::exception::SourceLocation& location)
{
  throw ov::exception::LoadException(ov::string::String(message), location);
}

void appendU8(ByteBuffer& buffer, std::uint8_t value)
{
  appendNBytes(buffer, &value, 1);
}

void appendU32(ByteBuffer& buffer, std::uint32_t value)
{
  appendNBytes(buffer, &value, 4);
}

void appendF64(ByteBuffer& buffer, double value)
{
  appendNBytes(buffer, &value, 8);
}

// The length counts bytes and comes first: "K" becomes 00 00 00 01 4B. An empty string is four
// zero bytes.
void appendString(ByteBuffer& buffer, const ov::string::String& text)
{
  const std::string bytes = text.toStdString();
  appendU32(buffer, static_cast<std::uint32_t>(bytes.size()));
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

void appendMatrix(ByteBuffer& buffer, const ov::matrix::dMatrix3x3& m)
{
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      appendF64(buffer, m(i, j));
}

BlockReader::BlockReader(const ByteBuffer& buffer, unsigned int position)
    : _buffer(&buffer), _position(position), _depth(0)
{
  // readNBytes takes positions below 2^31 only; no stored chain comes near that.
  constexpr std::size_t kMaxEnd = std::numeric_limits<std::int32_t>::max();
  _end = static_cast<unsigned int>(buffer.size() < kMaxEnd ? buffer.size() : kMaxEnd);
  // Keeps _position <= _end, on which remaining() relies. Position 12 in a buffer of 10 bytes
  // would otherwise leave 4294967294 bytes to read instead of 0.
  if (_position > _end)
    _end = _position;
}

// Compares with what remains instead of adding n to the position, a sum that could wrap for a
// large n.
void BlockReader::require(unsigned int n) const
{
  if (n > remaining())
    throwLoadError("TransformSerializer::unserialize - Not enough data", OV_SOURCE_LOCATION());
}

std::uint8_t BlockReader::readU8()
{
  require(1);
  std::uint8_t value = 0;
  readNBytes(*_buffer, _position, &value, 1);
  return value;
}

std::uint32_t BlockReader::readU32()
{
  require(4);
  std::uint32_t value = 0;
  readNBytes(*_buffer, _position, &value, 4);
  return value;
}

// Reads through a copy, so only the copy's position advances.
std::uint32_t BlockReader::peekU32() const
{
  BlockReader copy(*this);
  return copy.readU32();
}

double BlockReader::readF64()
{
  require(8);
  double value = 0.0;
  readNBytes(*_buffer, _position, &value, 8);
  // By now the position is past the eight bytes; a caller that must stay put on failure has to
  // read through a copy.
  if (!std::isfinite(value))
    throwLoadError("TransformSerializer::unserialize - invalid value", OV_SOURCE_LOCATION());
  return value;
}

ov::string::String BlockReader::readString()
{
  const std::uint32_t length = readU32();
  require(length);
  const auto first = _buffer->begin() + _position;
  const std::string bytes(first, first + length);
  _position += length;
  return ov::string::String(bytes);
}

ov::matrix::dMatrix3x3 BlockReader::readMatrix()
{
  ov::matrix::dMatrix3x3 m;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      m(i, j) = readF64();
  return m;
}

// Multiplied in 64 bits: 0x20000000 elements of 8 bytes make 2^32, which would wrap to 0 in 32
// bits and pass.
void BlockReader::requireElements(std::uint32_t count, unsigned int elementBytes) const
{
  if (std::uint64_t{count} * elementBytes > remaining())
    throwLoadError("TransformSerializer::unserialize - Not enough data", OV_SOURCE_LOCATION());
}

BlockReader BlockReader::enter(std::uint32_t size) const
{
  require(size);
  // A window at depth 15 may still open one at 16; from 16 the call fails.
  if (_depth >= kMaxNestingDepth)
    throwLoadError("TransformSerializer::unserialize - nesting too deep", OV_SOURCE_LOCATION());
  return BlockReader(*_buffer, _position, _position + size, _depth + 1);
}

void BlockReader::skip(unsigned int n)
{
  // A precondition, not a load error: the caller must have checked n already, as enter does for
  // the same size.
  OV_PRECONDITION(n <= remaining());
  _position += n;
}

} // namespace ov::image::coords::io::serialization
