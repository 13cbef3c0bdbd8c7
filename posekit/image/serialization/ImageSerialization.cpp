/*
 * Writes an image as one length-prefixed block and reads it back. Writing reserves the size field,
 * appends geometry, pixel rows and the transform chain, then fills the size in. Reading works in
 * two windows: one over the rest of the buffer for version and size, then one over exactly the
 * stated data, in which geometry is checked before the image is resized and filled. The chain
 * comes last through a BlockReader, and the caller's position moves only once the whole block has
 * been accepted.
 */
#include "posekit/image/serialization/ImageSerialization.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/serialization/SerialBytes.h"
#include "posekit/image/serialization/TransformSerializers.h"

#include <cstring>
#include <limits>

namespace ov::image::io::serialization {

namespace {

// Shifting the value instead of copying its memory keeps the order independent of the host:
// 0x01020304 is appended as 04 03 02 01.
void appendU32LE(std::vector<std::uint8_t>& buffer, std::uint32_t value)
{
  for (unsigned i = 0; i < 4; ++i)
    buffer.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Overwrites four bytes that must already exist; the buffer does not grow here.
void putU32LE(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint32_t value)
{
  for (unsigned i = 0; i < 4; ++i)
    buffer[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

[[noreturn]] void throwInsufficient(const ov::exception::SourceLocation& location)
{
  throw ov::exception::LoadException(ov::string::String("Insufficient buffer size."), location);
}

// Takes the line from its caller, since __LINE__ written here would always name this function. The
// geometry checks and the closing size check share this one condition text.
[[noreturn]] void failDataSize(int line)
{
  ov::debug::detail::throwCheckconditionFailed("(current_pos-data_block_pos) == data_size", line,
                                               __FILE__,
                                               "ov::image::io::serialization::unserialize");
}

// Little-endian fields of a window [pos, end) of the buffer.
class Fields
{
public:
  // Requires pos <= end: remaining() is an unsigned difference and would wrap to a huge count
  // otherwise.
  Fields(const std::vector<std::uint8_t>& buffer, std::size_t pos, std::size_t end)
      : _buffer(buffer), _pos(pos), _end(end)
  {
  }
  std::size_t position() const { return _pos; }
  std::size_t remaining() const { return _end - _pos; }
  std::uint32_t u32()
  {
    if (remaining() < 4)
      throwInsufficient(OV_SOURCE_LOCATION());
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i)
      v |= std::uint32_t{_buffer[_pos + i]} << (8 * i);
    _pos += 4;
    return v;
  }
  // Gives a pointer into the buffer itself, not a copy, so it holds only while the buffer is
  // unchanged.
  const std::uint8_t* bytes(std::size_t n)
  {
    if (remaining() < n)
      throwInsufficient(OV_SOURCE_LOCATION());
    const std::uint8_t* p = _buffer.data() + _pos;
    _pos += n;
    return p;
  }

private:
  const std::vector<std::uint8_t>& _buffer;
  std::size_t _pos;
  std::size_t _end;
};

} // namespace

void serialize(const ImageBase& image, std::vector<std::uint8_t>& buffer, std::uint32_t version)
{
  OV_PRECONDITION(version == 1);
  // Remembered so that an oversized block can be cut off again without touching what the caller
  // had in the buffer.
  const std::size_t start = buffer.size();
  appendU32LE(buffer, version);
  appendU32LE(buffer, 0); // the data size, known at the end
  const std::size_t data_start = buffer.size();
  appendU32LE(buffer, static_cast<std::uint32_t>(image.imageCode()));
  appendU32LE(buffer, static_cast<std::uint32_t>(image.cols()));
  appendU32LE(buffer, static_cast<std::uint32_t>(image.rows()));
  for (unsigned p = 0; p < image.numPlanes(); ++p) {
    const ImagePlane& plane = image.plane(p);
    const auto line = static_cast<std::uint32_t>(plane.rowBytes());
    appendU32LE(buffer, line);
    // Rows are copied one at a time through rowPointer, so any gap between rows in memory stays
    // out of the block. A plane with empty lines still writes its line size, which the reader
    // expects for each plane.
    for (std::int32_t y = 0; y < plane.rows() && line > 0; ++y) {
      const unsigned char* row = plane.rowPointer(y);
      buffer.insert(buffer.end(), row, row + line);
    }
  }
  coords::io::serialization::ImageTransformChainSerializer().serialize(image.transformChain(),
                                                                       buffer);
  // Counts from behind the size field. One plane of 2 rows with 3 bytes each gives 12 bytes of
  // code, columns and rows, 4 of line size and 6 of pixels, so 22 plus the chain's block.
  const std::size_t data_size = buffer.size() - data_start;
  if (data_size > std::numeric_limits<std::uint32_t>::max()) {
    // The buffer is restored first, because the precondition below repeats the condition just
    // found false and reports the failure.
    buffer.resize(start);
    OV_PRECONDITION(data_size <= std::numeric_limits<std::uint32_t>::max());
  }
  // The size field is the four bytes just before the data; in a buffer that was empty at entry, it
  // lies at 4 and the data starts at 8.
  putU32LE(buffer, data_start - 4, static_cast<std::uint32_t>(data_size));
}

void unserialize(const std::vector<std::uint8_t>& buffer, unsigned int& position, ImageBase& image)
{
  // Keeps the window's pos <= end rule. A position equal to the size passes here and fails in the
  // first u32().
  if (position > buffer.size())
    throwInsufficient(OV_SOURCE_LOCATION());
  Fields head(buffer, position, buffer.size());
  const std::uint32_t version = head.u32();
  if (version != 1)
    throw ov::exception::LoadException(ov::string::String("Unexpected version: ") +
                                           ov::string::String::number(version),
                                       OV_SOURCE_LOCATION());
  const std::uint32_t data_size = head.u32();
  const std::size_t data_block_pos = head.position();
  if (head.remaining() < data_size)
    throwInsufficient(OV_SOURCE_LOCATION());
  // The chain reader counts in unsigned int positions.
  if (data_block_pos + data_size > std::numeric_limits<std::int32_t>::max())
    throwInsufficient(OV_SOURCE_LOCATION());
  // From here on reads are bounded by the stated data size, not by the buffer, so a short block
  // cannot take bytes from the record after it.
  Fields data(buffer, data_block_pos, data_block_pos + data_size);
  const std::uint32_t image_code = data.u32();
  if (image_code != static_cast<std::uint32_t>(image.imageCode()))
    ov::debug::detail::throwCheckconditionFailed("image_code == ImageCode", __LINE__, __FILE__,
                                                 "ov::image::io::serialization::unserialize");
  const std::uint32_t cols = data.u32();
  const std::uint32_t rows = data.u32();
  // Both values are cast to std::int32_t for resize, where a larger one would turn negative.
  if (cols > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      rows > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    failDataSize(__LINE__);
  // An image without pixels has no rows of either kind; otherwise every pixel is in the
  // block, which bounds what the image may allocate.
  if ((cols == 0) != (rows == 0))
    failDataSize(__LINE__);
  // Adding 7 before dividing rounds up to whole bytes: 3 x 1 pixels of 12 bits are 36 bits, and
  // (36 + 7) / 8 gives 5.
  const std::uint64_t pixel_bytes =
      (std::uint64_t{cols} * rows * static_cast<std::uint64_t>(image.bitsPerPixel()) + 7) / 8;
  if (pixel_bytes > data.remaining())
    throwInsufficient(OV_SOURCE_LOCATION());

  // The image changes from this point on. A later failure leaves it resized and perhaps partly
  // filled, with position unmoved.
  image.resize(
      ov::vector::iVector2(static_cast<std::int32_t>(cols), static_cast<std::int32_t>(rows)));
  for (unsigned p = 0; p < image.numPlanes(); ++p) {
    ImagePlane& plane = image.plane(p);
    const std::uint32_t line = data.u32();
    if (line != static_cast<std::uint64_t>(plane.rowBytes()))
      failDataSize(__LINE__);
    // The product is formed in 64 bits, as line size times rows can exceed 32 bits. Once it fits,
    // the bytes() calls in the loop cannot run short.
    if (std::uint64_t{line} * static_cast<std::uint64_t>(plane.rows()) > data.remaining())
      throwInsufficient(OV_SOURCE_LOCATION());
    for (std::int32_t y = 0; y < plane.rows() && line > 0; ++y)
      std::memcpy(plane.rowPointer(y), data.bytes(line), line);
  }

  // The reader alone would extend to the end of the buffer; entering the remaining data confines
  // the chain to this block. That window takes one of the nesting levels, as it is at depth 1.
  coords::io::serialization::BlockReader reader(buffer, static_cast<unsigned int>(data.position()));
  coords::io::serialization::BlockReader block =
      reader.enter(static_cast<std::uint32_t>(data.remaining()));
  // Read into a local chain, so the image receives it only after the size check has passed.
  coords::ImageTransformChain chain;
  coords::io::serialization::ImageTransformChainSerializer().unserialize(chain, block);
  // BlockReader positions count from the start of the buffer, so this compares directly with
  // data_block_pos. Bytes left over behind the chain make the difference smaller than data_size
  // and are refused.
  const std::size_t current_pos = block.position();
  if (current_pos - data_block_pos != data_size)
    failDataSize(__LINE__);
  image.setImageTransformChain(chain);
  position = static_cast<unsigned int>(current_pos);
}

} // namespace ov::image::io::serialization
