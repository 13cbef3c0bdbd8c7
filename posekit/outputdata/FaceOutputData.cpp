/*
 * Keeps a face's landmarks in one map and hands each operation on it to the shared landmark
 * helpers, which FaceOutputDataV2 also uses. The landmark part of the size, the binary form and
 * the text form is thus the same in both records. There is no setter, so the map is filled by
 * readFields or by copying.
 */
#include "posekit/outputdata/FaceOutputData.h"

#include "posekit/outputdata/detail/LandmarkFields.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(FaceOutputData)

std::uint8_t FaceOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> FaceOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new FaceOutputData(*this));
}

std::uint32_t FaceOutputData::fieldsSize() const
{
  // Must equal the bytes writeFields appends: two landmarks give 24 · 2 + 4 = 52.
  return detail::landmarkFieldsSize(m_landmarks);
}

bool FaceOutputData::faceCoordinate(std::int32_t id, float& x, float& y, float& z) const
{
  return detail::faceCoordinate(m_landmarks, id, x, y, z);
}

bool FaceOutputData::textureCoordinate(std::int32_t id, float& u, float& v) const
{
  return detail::textureCoordinate(m_landmarks, id, u, v);
}

void FaceOutputData::writeFields(std::vector<char>& buffer) const
{
  detail::writeLandmarks(buffer, m_landmarks);
}

void FaceOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  detail::readLandmarks(buffer, pos, m_landmarks);
}

void FaceOutputData::writeOwnColumnNames(std::ostream& out) const
{
  detail::writeLandmarkColumnNames(out);
}

void FaceOutputData::writeOwnValues(std::ostream& out) const
{
  detail::writeLandmarkValues(out, m_landmarks);
}

} // namespace ov::eod
