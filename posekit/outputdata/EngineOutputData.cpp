#include "posekit/outputdata/EngineOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(EngineOutputData)

EngineOutputData::~EngineOutputData() = default;

std::uint8_t EngineOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> EngineOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new EngineOutputData(*this));
}

bool EngineOutputData::isUniqueSubObject() const
{
  return false;
}

std::uint32_t EngineOutputData::frameNumber() const
{
  return m_frameNumber;
}

void EngineOutputData::setFrameNumber(std::uint32_t frame_number)
{
  m_frameNumber = frame_number;
}

std::uint32_t EngineOutputData::fieldsSize() const
{
  return sizeof(m_frameNumber);
}

void EngineOutputData::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_frameNumber);
}

void EngineOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  readField(buffer, pos, m_frameNumber);
}

void EngineOutputData::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, "FRAME_NUM");
}

void EngineOutputData::writeOwnValues(std::ostream& out) const
{
  writeValue(out, m_frameNumber);
}

} // namespace ov::eod
