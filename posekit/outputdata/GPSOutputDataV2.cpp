/*
 * Wraps a version 2 position fix and adds a course, which this record handles itself. The course
 * comes after the fix in the size, the bytes, the column names and the values alike.
 */
#include "posekit/outputdata/GPSOutputDataV2.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(GPSOutputDataV2)

std::uint8_t GPSOutputDataV2::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> GPSOutputDataV2::clone() const
{
  return std::unique_ptr<Serializable>(new GPSOutputDataV2(*this));
}

std::uint32_t GPSOutputDataV2::fieldsSize() const
{
  // The 4 bytes are the course, which makes 25 + 4 = 29.
  return detail::GpsFixV2::size + 4;
}

void GPSOutputDataV2::writeFields(std::vector<char>& buffer) const
{
  m_fix.write(buffer);
  writeField(buffer, m_course);
}

void GPSOutputDataV2::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  m_fix.read(buffer, pos);
  // Read after the fix, as written.
  readField(buffer, pos, m_course);
}

void GPSOutputDataV2::writeOwnColumnNames(std::ostream& out) const
{
  m_fix.writeColumnNames(out);
  writeColumnName(out, "GPS_COURSE");
}

void GPSOutputDataV2::writeOwnValues(std::ostream& out) const
{
  m_fix.writeValues(out);
  // Must stay last, under the GPS_COURSE column.
  writeValue(out, m_course);
}

} // namespace ov::eod
