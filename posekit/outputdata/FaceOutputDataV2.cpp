/*
 * Keeps one face's landmarks in a map by id, with the face id and the glasses state stored after
 * them in the binary form. The landmark work goes through the shared helpers, while the texture is
 * held as a sub-record and not as a member. The size, the writer and the reader describe one
 * layout and have to change together.
 */
#include "posekit/outputdata/FaceOutputDataV2.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/FaceOutputData.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/LandmarkFields.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

namespace {

constexpr const char* kFaceOutputDataV2Source = "eod\\faceoutputdatav2";

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(FaceOutputDataV2)

FaceOutputDataV2::FaceOutputDataV2(const FaceOutputData& older)
    : EngineOutputBase(older), m_landmarks(older.landmarks())
{
}

std::uint8_t FaceOutputDataV2::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> FaceOutputDataV2::clone() const
{
  return std::unique_ptr<Serializable>(new FaceOutputDataV2(*this));
}

std::uint32_t FaceOutputDataV2::fieldsSize() const
{
  // The 5 bytes are the face id (4) and the glasses state (1): two landmarks give 52 + 5 = 57.
  return detail::landmarkFieldsSize(m_landmarks) + 5;
}

void FaceOutputDataV2::setLandmark(const FaceLandmark& landmark)
{
  // The same test with the opposite sense guards FaceTextureOutputData::setLandmark, so an id
  // accepted here is refused there.
  OV_EOD_REQUIRE(!detail::isTextureLandmarkId(landmark.id), kFaceOutputDataV2Source,
                 "invalid landmark");
  m_landmarks.insert_or_assign(landmark.id, landmark);
}

bool FaceOutputDataV2::hasLandmark(std::int32_t id) const
{
  return m_landmarks.contains(id);
}

bool FaceOutputDataV2::faceCoordinate(std::int32_t id, float& x, float& y, float& z) const
{
  return detail::faceCoordinate(m_landmarks, id, x, y, z);
}

void FaceOutputDataV2::resetLandmark(std::int32_t id)
{
  const auto found = m_landmarks.find(id);
  // An absent id is not inserted, so the landmark count and the record's size stay as they were.
  if (found != m_landmarks.end())
    found->second = FaceLandmark{id};
}

void FaceOutputDataV2::setFaceTextureOutputData(
    const std::shared_ptr<FaceTextureOutputData>& texture)
{
  addSubObject(texture);
}

std::shared_ptr<FaceTextureOutputData> FaceOutputDataV2::faceTextureOutputData() const
{
  return subObject<FaceTextureOutputData>(FaceTextureOutputData::OBJECT_ID);
}

void FaceOutputDataV2::writeFields(std::vector<char>& buffer) const
{
  detail::writeLandmarks(buffer, m_landmarks);
  writeField(buffer, m_faceId);
  writeField(buffer, m_glasses);
}

void FaceOutputDataV2::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  // The order must match writeFields, since the values are told apart by position alone.
  detail::readLandmarks(buffer, pos, m_landmarks);
  readField(buffer, pos, m_faceId);
  readField(buffer, pos, m_glasses);
}

void FaceOutputDataV2::writeOwnColumnNames(std::ostream& out) const
{
  detail::writeLandmarkColumnNames(out);
}

void FaceOutputDataV2::writeOwnValues(std::ostream& out) const
{
  detail::writeLandmarkValues(out, m_landmarks);
}

} // namespace ov::eod
