/*
 * Supplies the binary payload, text cells and copying for a record that holds two three-float
 * vectors. Writing, reading, column names and values go through the vectors in one order, angular
 * rate first, so a change to one has to be made in all four.
 */
#include "posekit/outputdata/InertiaOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(InertiaOutputData)

std::uint8_t InertiaOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> InertiaOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new InertiaOutputData(*this));
}

std::uint32_t InertiaOutputData::fieldsSize() const
{
  // Two vectors of three 4-byte floats, 2 · 3 · 4 = 24; this must equal the bytes writeFields
  // appends.
  return 24;
}

void InertiaOutputData::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_angularRate);
  writeField(buffer, m_acceleration);
}

void InertiaOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  readField(buffer, pos, m_angularRate);
  readField(buffer, pos, m_acceleration);
}

void InertiaOutputData::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, {"X_ANG_RATE", "Y_ANG_RATE", "Z_ANG_RATE", "X_ACCEL", "Y_ACCEL", "Z_ACCEL"});
}

void InertiaOutputData::writeOwnValues(std::ostream& out) const
{
  writeValue(out, m_angularRate);
  writeValue(out, m_acceleration);
}

} // namespace ov::eod
