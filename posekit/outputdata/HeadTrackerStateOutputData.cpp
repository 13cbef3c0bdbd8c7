/*
 * Holds one 32-bit tracker state and carries it to and from the byte stream and a text column.
 * Callers change it through setState, which checks the range, while readFields stores what the
 * stream contains.
 */
#include "posekit/outputdata/HeadTrackerStateOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(HeadTrackerStateOutputData)

std::uint8_t HeadTrackerStateOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> HeadTrackerStateOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new HeadTrackerStateOutputData(*this));
}

std::uint32_t HeadTrackerStateOutputData::fieldsSize() const
{
  return sizeof(m_state);
}

void HeadTrackerStateOutputData::setState(std::int32_t state)
{
  // A range test is enough because the named states run without gaps from −1 to 4. So −1 can be
  // set again to clear the state, and 5 throws before the assignment.
  OV_EOD_REQUIRE(state >= NOT_SET && state <= TRACKING, "eod\\headtrackerstateoutputdata",
                 "state invalid");
  m_state = state;
}

void HeadTrackerStateOutputData::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_state);
}

void HeadTrackerStateOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  readField(buffer, pos, m_state);
}

void HeadTrackerStateOutputData::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, "HT_STATE");
}

void HeadTrackerStateOutputData::writeOwnValues(std::ostream& out) const
{
  writeValue(out, m_state);
}

} // namespace ov::eod
