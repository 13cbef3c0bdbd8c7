/*
 * Carries a state number and a three-float position to and from the byte stream and text columns.
 * State comes before position in the binary methods, the column names and the values, and these
 * orders have to change together.
 */
#include "posekit/outputdata/IRPodStateOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(IRPodStateOutputData)

std::uint8_t IRPodStateOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> IRPodStateOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new IRPodStateOutputData(*this));
}

std::uint32_t IRPodStateOutputData::fieldsSize() const
{
  // 4 bytes of state and 3 × 4 of position, the bytes writeFields appends.
  return 16;
}

void IRPodStateOutputData::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_state);
  writeField(buffer, m_position);
}

void IRPodStateOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  readField(buffer, pos, m_state);
  readField(buffer, pos, m_position);
}

void IRPodStateOutputData::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, {"IR_STATE", "IR_POS_X", "IR_POS_y", "IR_POS_Z"});
}

void IRPodStateOutputData::writeOwnValues(std::ostream& out) const
{
  writeValue(out, m_state);
  writeValue(out, m_position);
}

} // namespace ov::eod
