/*
 * Holds one signed 32-bit state and carries it between memory, the binary payload and the text
 * output. The head tracker's record is not a member but is looked up among the sub-records at each
 * call.
 */
#include "posekit/outputdata/EngineStateOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(EngineStateOutputData)

std::uint8_t EngineStateOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> EngineStateOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new EngineStateOutputData(*this));
}

std::uint32_t EngineStateOutputData::fieldsSize() const
{
  return sizeof(m_state);
}

void EngineStateOutputData::setState(std::int32_t state)
{
  // The range test works because the three constants are consecutive, −1, 0 and 1; a new constant
  // that leaves a gap would need another test.
  OV_EOD_REQUIRE(state >= NOT_SET && state <= PROCESSED, "eod\\enginestateoutputdata",
                 "unknown state");
  m_state = state;
}

std::shared_ptr<HeadTrackerStateOutputData>
EngineStateOutputData::headtrackerStateOutputData() const
{
  return subObject<HeadTrackerStateOutputData>(HeadTrackerStateOutputData::OBJECT_ID);
}

void EngineStateOutputData::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_state);
}

void EngineStateOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  // This bypasses setState, so after reading, state() can return a value the setter would refuse,
  // such as 7.
  readField(buffer, pos, m_state);
}

void EngineStateOutputData::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, "ENGINE_STATE");
}

void EngineStateOutputData::writeOwnValues(std::ostream& out) const
{
  writeValue(out, m_state);
}

} // namespace ov::eod
