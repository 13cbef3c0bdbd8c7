/*
 * Defines how the timing record is copied, sized, serialised and printed. The same five fields
 * appear in the same order in the binary writer, the binary reader, the column names and the
 * values, so a new field has to be added at one position in all of them and counted in the size.
 */
#include "posekit/outputdata/TimingOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(TimingOutputData)

std::uint8_t TimingOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> TimingOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new TimingOutputData(*this));
}

std::uint32_t TimingOutputData::fieldsSize() const
{
  // The sum of the field widths without struct padding: 8 + 4 + 2 + 4 + 4 = 22.
  return 22;
}

void TimingOutputData::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_experimentTime);
  writeField(buffer, m_gmtSeconds);
  writeField(buffer, m_gmtMilliseconds);
  writeField(buffer, m_delay);
  writeField(buffer, m_annotationId);
}

void TimingOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  // pos is passed on from field to field, so the order must match writeFields; swapping two reads
  // would misread the bytes.
  readField(buffer, pos, m_experimentTime);
  readField(buffer, pos, m_gmtSeconds);
  readField(buffer, pos, m_gmtMilliseconds);
  readField(buffer, pos, m_delay);
  readField(buffer, pos, m_annotationId);
}

void TimingOutputData::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, {"EXPERIMENT_TIME", "GMT_S", "GMT_MS", "DELAY", "ANNOTATION_ID"});
}

void TimingOutputData::writeOwnValues(std::ostream& out) const
{
  writeValue(out, m_experimentTime);
  writeValue(out, m_gmtSeconds);
  writeValue(out, m_gmtMilliseconds);
  writeValue(out, m_delay);
  writeValue(out, m_annotationId);
}

} // namespace ov::eod
