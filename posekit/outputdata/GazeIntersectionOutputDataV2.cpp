/*
 * Extends the first-generation intersection record with three floats for the point where the gaze
 * ray meets the object. The overrides for size, binary form and text form call the base first and
 * then add the point, so it comes last in both forms. They have to change together: the size must
 * match what is written, and fields must be read in the order they are written.
 */
#include "posekit/outputdata/GazeIntersectionOutputDataV2.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

namespace {

constexpr const char* kGazeIntersectionOutputDataV2Source = "eod\\gazeintersectionoutputdatav2";

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(GazeIntersectionOutputDataV2)

std::uint8_t GazeIntersectionOutputDataV2::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> GazeIntersectionOutputDataV2::clone() const
{
  return std::unique_ptr<Serializable>(new GazeIntersectionOutputDataV2(*this));
}

std::uint32_t GazeIntersectionOutputDataV2::fieldsSize() const
{
  // Three floats of 4 bytes each: 41 bytes from the base plus 12 make 53.
  return Base::fieldsSize() + 12;
}

std::vector<float> GazeIntersectionOutputDataV2::gazeObjectIntersection() const
{
  return {m_gazeObjectIntersection.begin(), m_gazeObjectIntersection.end()};
}

void GazeIntersectionOutputDataV2::setGazeObjectIntersection(const std::vector<float>& point)
{
  // Checked before the copy because the target array holds exactly three floats; a failed check
  // leaves the old point in place.
  OV_EOD_REQUIRE(point.size() == 3, kGazeIntersectionOutputDataV2Source, "3D vector expected");
  std::copy(point.begin(), point.end(), m_gazeObjectIntersection.begin());
}

void GazeIntersectionOutputDataV2::copyFrom(const GazeIntersectionOutputDataBase& other)
{
  copyIntersectionFrom(other);
  // A version 1 source reports (0, 0, 0), so copying from one resets this point instead of keeping
  // the old value.
  setGazeObjectIntersection(other.gazeObjectIntersection());
}

void GazeIntersectionOutputDataV2::writeFields(std::vector<char>& buffer) const
{
  Base::writeFields(buffer);
  writeField(buffer, m_gazeObjectIntersection);
}

void GazeIntersectionOutputDataV2::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  Base::readFields(buffer, pos);
  // Relies on the base having moved pos past its own fields.
  readField(buffer, pos, m_gazeObjectIntersection);
}

void GazeIntersectionOutputDataV2::writeOwnColumnNames(std::ostream& out) const
{
  Base::writeOwnColumnNames(out);
  writeColumnName(out, {"GOI_X", "GOI_Y", "GOI_Z"});
}

void GazeIntersectionOutputDataV2::writeOwnValues(std::ostream& out) const
{
  Base::writeOwnValues(out);
  writeValue(out, m_gazeObjectIntersection);
}

const detail::IntersectionTexts& GazeIntersectionOutputDataV2::texts() const
{
  static const detail::IntersectionTexts texts =
      detail::gazeIntersectionTexts(kGazeIntersectionOutputDataV2Source);
  return texts;
}

} // namespace ov::eod
