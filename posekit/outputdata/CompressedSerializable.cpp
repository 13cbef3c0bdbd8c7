/*
 * Carries a block of bytes as a record: a 4-byte count, then the bytes themselves. setData
 * replaces the block, while readFromBuffer adds to it, so reading twice into one object joins both
 * blocks.
 */
#include "posekit/outputdata/CompressedSerializable.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EODError.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(CompressedSerializable)

std::uint8_t CompressedSerializable::objectID() const
{
  return OBJECT_ID;
}

std::uint32_t CompressedSerializable::dataSize() const
{
  // The 4 is the count field that writeData puts in front; the two must stay in step.
  return static_cast<std::uint32_t>(m_data.size()) + 4;
}

std::unique_ptr<Serializable> CompressedSerializable::clone() const
{
  return std::unique_ptr<Serializable>(new CompressedSerializable(*this));
}

void CompressedSerializable::writeValues(std::ostream& out) const
{
  writeValue(out, static_cast<std::uint32_t>(m_data.size()));
}

void CompressedSerializable::writeColumnNames(std::ostream& out) const
{
  writeColumnName(out, "DATA_SIZE");
}

void CompressedSerializable::writeData(std::vector<char>& buffer) const
{
  writeField(buffer, static_cast<std::uint32_t>(m_data.size()));
  buffer.insert(buffer.end(), m_data.begin(), m_data.end());
}

void CompressedSerializable::readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos)
{
  // Reading works on a copy, so a throw leaves the caller's position where it was.
  std::int32_t p = pos;
  std::uint32_t size = 0;
  readField(buffer, p, size);
  // The size comes from the stream: nothing is taken for it before the bytes
  // are known to be there.
  if (size > buffer.size() - static_cast<std::size_t>(p))
    throw SerializableError("data_size in header exceeds amount of data in buffer");
  // Beyond the check above, this refuses a block whose end a signed 32-bit position cannot reach.
  const std::int32_t end = checkReadPos(buffer, p, size);
  m_data.insert(m_data.end(), buffer.begin() + p, buffer.begin() + end);
  pos = end;
}

void CompressedSerializable::setData(std::vector<char> data)
{
  // Checked before the move, so a refused block leaves the old one in place.
  if (data.size() > maxDataBytes)
    throw SerializableError("CompressedSerializable::setData - block too large for a record");
  m_data = std::move(data);
}

} // namespace ov::eod
