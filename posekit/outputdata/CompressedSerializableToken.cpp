/*
 * Supplies the one field of a stream id record, its number, type and text column, to the hooks
 * that EngineOutputBase calls. The base writes and reads the valid flag just before the field.
 */
#include "posekit/outputdata/CompressedSerializableToken.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(CompressedSerializableToken)

std::uint8_t CompressedSerializableToken::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> CompressedSerializableToken::clone() const
{
  return std::unique_ptr<Serializable>(new CompressedSerializableToken(*this));
}

bool CompressedSerializableToken::isUniqueSubObject() const
{
  return false;
}

std::uint32_t CompressedSerializableToken::fieldsSize() const
{
  // Must equal the bytes that writeFields appends, one int32. ownDataSize in the base adds 1 for
  // the flag, making 5.
  return 4;
}

void CompressedSerializableToken::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_streamId);
}

void CompressedSerializableToken::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  readField(buffer, pos, m_streamId);
}

void CompressedSerializableToken::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, "STREAM_ID");
}

void CompressedSerializableToken::writeOwnValues(std::ostream& out) const
{
  writeValue(out, m_streamId);
}

} // namespace ov::eod
