/*
 * Stores 32 flags as one 4-byte word in the binary payload but spreads them over 32 cells in text.
 * The base class handles the valid flag in front of the word.
 */
#include "posekit/outputdata/CustomEventOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/RecordPool.h"

#include <string>

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(CustomEventOutputData)

std::uint8_t CustomEventOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> CustomEventOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new CustomEventOutputData(*this));
}

std::uint32_t CustomEventOutputData::fieldsSize() const
{
  return 4;
}

void CustomEventOutputData::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_events);
}

void CustomEventOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  readField(buffer, pos, m_events);
}

void CustomEventOutputData::writeOwnColumnNames(std::ostream& out) const
{
  // Must run in the same bit order as writeOwnValues, or the headings no longer match the cells.
  for (int bit = 0; bit < 32; ++bit)
    writeColumnName(out, ("BIT" + std::to_string(bit)).c_str());
}

void CustomEventOutputData::writeOwnValues(std::ostream& out) const
{
  // Lowest bit first: a word of 5 gives 1, 0, 1 and then 29 zeros.
  for (int bit = 0; bit < 32; ++bit)
    writeValue(out, (m_events >> bit) & 1u);
}

} // namespace ov::eod
