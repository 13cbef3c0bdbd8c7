/*
 * Carries two or four floats that serve both rectangles and points; the count given to the
 * constructor decides how many of the four slots are used. Size, text and binary output all run
 * over that same range, so they agree in number and order. The derived classes only choose the
 * type name and the count.
 */
#include "posekit/outputdata/FeatureOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

namespace {

const char* rectTypeName(std::uint8_t id)
{
  switch (id) {
  case 25:
    return "FACERECT";
  case 26:
    return "REYERECT";
  case 27:
    return "LEYERECT";
  case 28:
    return "MOUTRECT";
  // An unknown id still gives a usable column name instead of an error.
  default:
    return "RECT";
  }
}

const char* pointTypeName(std::uint8_t id)
{
  switch (id) {
  case 23:
    return "R_PUPILPOS";
  case 24:
    return "L_PUPILPOS";
  default:
    return "POINT";
  }
}

} // namespace

FeatureOutputData::FeatureOutputData(std::uint8_t objectId, std::string name, std::size_t count)
    : m_objectId(objectId), m_name(std::move(name)), m_count(count)
{
}

std::uint32_t FeatureOutputData::dataSize() const
{
  // 16 bytes for a rectangle, 8 for a point.
  return static_cast<std::uint32_t>(4 * values().size());
}

void FeatureOutputData::writeValues(std::ostream& out) const
{
  for (const float value : values())
    writeValue(out, value);
}

void FeatureOutputData::writeColumnNames(std::ostream& out) const
{
  static const char* const suffixes[] = {"_X", "_Y", "_W", "_H"};
  // The count must not exceed the four suffixes. A point stops after "_Y", and a rectangle named
  // FACERECT_CA starts with FACERECT_CA_X.
  for (std::size_t i = 0; i < m_count; ++i)
    writeColumnName(out, (m_name + suffixes[i]).c_str());
}

void FeatureOutputData::writeData(std::vector<char>& buffer) const
{
  // The name is not written, so a reader has to rebuild it from the object id and the set.
  for (const float value : values())
    writeField(buffer, value);
}

void FeatureOutputData::readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos)
{
  // Checks for the whole payload before the first value is stored.
  checkReadPos(buffer, pos, dataSize());
  for (std::size_t i = 0; i < m_count; ++i)
    readField(buffer, pos, m_values[i]);
}

OV_EOD_DEFINE_POOLED_RECORD(FeatureRect)

FeatureRect::FeatureRect(std::uint8_t objectId)
    : FeatureOutputData(objectId, rectTypeName(objectId), 4)
{
}

std::unique_ptr<Serializable> FeatureRect::clone() const
{
  return std::unique_ptr<Serializable>(new FeatureRect(*this));
}

OV_EOD_DEFINE_POOLED_RECORD(FeaturePoint)

FeaturePoint::FeaturePoint(std::uint8_t objectId)
    : FeatureOutputData(objectId, pointTypeName(objectId), 2)
{
}

std::unique_ptr<Serializable> FeaturePoint::clone() const
{
  return std::unique_ptr<Serializable>(new FeaturePoint(*this));
}

} // namespace ov::eod
