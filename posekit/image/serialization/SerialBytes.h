#pragma once
// The primitives of the binary form of transforms: unsigned bytes and 32-bit
// integers, doubles as their IEEE 754 bit pattern, length-prefixed names and
// 3 x 3 matrices row by row, all most significant byte first.
//
// Writing appends to a growable byte buffer. Reading goes through a
// BlockReader, a window on the buffer that ends where the block being read
// ends, so that no field, count or nested block can reach past its
// enclosing block. The bytes are outside input (PNG chunks, movie user
// data): every read is checked before it moves.
//
// Reentrant; a reader is bound to one thread, like its buffer.

#include "posekit/foundation/SourceLocation.h"
#include "posekit/foundation/String.h"
#include "posekit/numerics/Matrix.h"

#include <cstdint>
#include <vector>

namespace ov::image::coords::io::serialization {

using ByteBuffer = std::vector<std::uint8_t>;

/// Blocks nest at most this deep: the outermost block is at level 1.
inline constexpr int kMaxNestingDepth = 16;

void appendU8(ByteBuffer& buffer, std::uint8_t value);
void appendU32(ByteBuffer& buffer, std::uint32_t value);
void appendF64(ByteBuffer& buffer, double value);
/// The name's 8-bit (Latin-1) text with its length before it, no terminator.
void appendString(ByteBuffer& buffer, const ov::string::String& text);
void appendMatrix(ByteBuffer& buffer, const ov::matrix::dMatrix3x3& m);

/// Reads the fields of one block's data, [position, end) of a buffer.
///
/// Every read fails with LoadException (1102) "TransformSerializer::unserialize - Not enough
/// data" when fewer bytes remain than it needs, before anything moves.
class BlockReader
{
public:
  /// The window [position, min(size, 2^31 - 1)) of buffer at nesting depth 0 (outside every
  /// block); a position at or past the end leaves nothing to read. buffer must outlive the
  /// reader.
  BlockReader(const ByteBuffer& buffer, unsigned int position);

  unsigned int position() const noexcept { return _position; }
  unsigned int remaining() const noexcept { return _end - _position; }
  /// The number of blocks around the window (0 outside every block).
  int depth() const noexcept { return _depth; }

  std::uint8_t readU8();
  std::uint32_t readU32();
  /// The next u32 without moving.
  std::uint32_t peekU32() const;
  /// - throws LoadException "TransformSerializer::unserialize - invalid value" for a NaN or an
  ///   infinity: no matrix, pose or coefficient of a transform may hold one.
  double readF64();
  ov::string::String readString();
  /// Nine doubles, each checked as readF64.
  ov::matrix::dMatrix3x3 readMatrix();

  /// Refuses a count whose elements, each at least elementBytes long, could not fit in what
  /// remains ("Not enough data"), before anything is reserved for them.
  void requireElements(std::uint32_t count, unsigned int elementBytes) const;

  /// The window on the next size bytes, one level deeper, for the data of a nested block.
  /// This window does not move.
  /// - throws "Not enough data" when fewer than size bytes remain, LoadException
  ///   "TransformSerializer::unserialize - nesting too deep" beyond kMaxNestingDepth levels.
  BlockReader enter(std::uint32_t size) const;
  /// Moves past n bytes. - requires: "n <= remaining()".
  void skip(unsigned int n);

private:
  BlockReader(const ByteBuffer& buffer, unsigned int position, unsigned int end, int depth)
      : _buffer(&buffer), _position(position), _end(end), _depth(depth)
  {
  }
  void require(unsigned int n) const;

  const ByteBuffer* _buffer;
  unsigned int _position;
  unsigned int _end;
  int _depth;
};

/// LoadException (1102) with message, located at location.
[[noreturn]] void throwLoadError(const char* message, const ov::exception::SourceLocation& location);

} // namespace ov::image::coords::io::serialization
