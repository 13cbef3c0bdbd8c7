/*
 * Puts an eye id in front of the second-generation intersection data, as one byte in the binary
 * form and as a named column in the text form. The size, write, read, column and value overrides
 * must agree on that leading position.
 */
#include "posekit/outputdata/GazeIntersectionOutputDataV4.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(GazeIntersectionOutputDataV4)

std::uint8_t GazeIntersectionOutputDataV4::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> GazeIntersectionOutputDataV4::clone() const
{
  return std::unique_ptr<Serializable>(new GazeIntersectionOutputDataV4(*this));
}

bool GazeIntersectionOutputDataV4::isUniqueSubObject() const
{
  return false;
}

std::uint32_t GazeIntersectionOutputDataV4::fieldsSize() const
{
  return 1 + IntersectionOutputBaseV2::fieldsSize();
}

void GazeIntersectionOutputDataV4::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_eyeId);
  IntersectionOutputBaseV2::writeFields(buffer);
}

void GazeIntersectionOutputDataV4::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  // The byte is not compared with the known eye ids here.
  readField(buffer, pos, m_eyeId);
  IntersectionOutputBaseV2::readFields(buffer, pos);
}

void GazeIntersectionOutputDataV4::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, "EYE_ID");
  IntersectionOutputBaseV2::writeOwnColumnNames(out);
}

void GazeIntersectionOutputDataV4::writeOwnValues(std::ostream& out) const
{
  // The name is looked up before anything is written, so an unknown id throws with none of this
  // record's own values in the stream.
  writeValue(out, eyeIdName(m_eyeId));
  IntersectionOutputBaseV2::writeOwnValues(out);
}

} // namespace ov::eod
