/*
 * Frames the data of every transform class with a type id and a size, leaving the content to the
 * virtual doSerializeData and doUnserializeData. Reading advances private copies of the reader and
 * hands the new position back only after the whole block has been accepted.
 */
#include "posekit/image/serialization/TransformSerializer.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"

#include <algorithm>

namespace ov::image::coords::io::serialization {

void TransformSerializer::serialize(const CoordTransformInterface& transform,
                                    ByteBuffer& buffer) const
{
  appendU32(buffer, typeId());
  // Kept as an index, since appending may reallocate the buffer and invalidate iterators.
  const std::size_t sizeAt = buffer.size();
  appendU32(buffer, 0);
  doSerializeData(transform, buffer, version());
  ByteBuffer size;
  // The 4 is the size field itself: with sizeAt 4 and a final length of 68, the data is 60 bytes.
  appendU32(size, static_cast<std::uint32_t>(buffer.size() - sizeAt - 4));
  std::copy(size.begin(), size.end(), buffer.begin() + static_cast<std::ptrdiff_t>(sizeAt));
}

void TransformSerializer::unserialize(CoordTransformInterface& transform, const ByteBuffer& buffer,
                                      unsigned int& read_pos) const
{
  BlockReader reader(buffer, read_pos);
  unserialize(transform, reader);
  read_pos = reader.position();
}

void TransformSerializer::unserialize(CoordTransformInterface& transform,
                                      BlockReader& reader) const
{
  BlockReader header(reader);
  if (header.readU32() != typeId())
    throwLoadError("TransformSerializer::unserialize - unrecognised transform",
                   OV_SOURCE_LOCATION());
  const std::uint32_t size = header.readU32();
  BlockReader data = header.enter(size);
  doUnserializeData(transform, data, version());
  if (data.remaining() != 0)
    throwLoadError("TransformSerializer::unserialize - unexpected data size",
                   OV_SOURCE_LOCATION());
  // The nested window moved on its own, so header still stands at the start of the data.
  header.skip(size);
  reader = header;
}

void TransformSerializer::requireVersion(std::uint32_t version, std::uint32_t VERSION)
{
  OV_PRECONDITION(version == VERSION);
}

std::uint32_t TransformSerializer::readDataVersion(BlockReader& data, std::uint32_t VERSION)
{
  const std::uint32_t stored = data.readU32();
  // Older versions pass and are returned, so that the caller can choose the matching layout.
  if (stored > VERSION)
    throw ov::exception::LoadException(
        ov::string::String("Unexpected version: ") + ov::string::String::number(stored),
        OV_SOURCE_LOCATION());
  return stored;
}

} // namespace ov::image::coords::io::serialization
