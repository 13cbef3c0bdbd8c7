/*
 * Wraps a version 1 position fix as a record: size, binary form and text form are all passed to
 * the fix, so a layout change belongs there.
 */
#include "posekit/outputdata/GPSOutputData.h"

#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(GPSOutputData)

GPSOutputData::GPSOutputData()
{
  // Only the speed is set here; the other members keep the defaults of GpsFixV1.
  m_fix.speed = -1;
}

std::uint8_t GPSOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> GPSOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new GPSOutputData(*this));
}

std::uint32_t GPSOutputData::fieldsSize() const
{
  // Must match what m_fix.write appends, 17 bytes.
  return detail::GpsFixV1::size;
}

void GPSOutputData::writeFields(std::vector<char>& buffer) const
{
  m_fix.write(buffer);
}

void GPSOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  m_fix.read(buffer, pos);
}

void GPSOutputData::writeOwnColumnNames(std::ostream& out) const
{
  m_fix.writeColumnNames(out);
}

void GPSOutputData::writeOwnValues(std::ostream& out) const
{
  m_fix.writeValues(out);
}

} // namespace ov::eod
