/*
 * Stores a face's texture as an image sub-record, beside a texture type, four projection values
 * and a landmark map. setTexture swaps the image and keeps the type in step with it, while
 * doAddSubObject restricts what may be held as a sub-record. The image is not part of the own
 * fields, which carry only the type, the projection and the landmarks.
 */
#include "posekit/outputdata/FaceTextureOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/LandmarkFields.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

namespace {

constexpr const char* kFaceTextureOutputDataSource = "eod\\facetextureoutputdata";

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(FaceTextureOutputData)

std::uint8_t FaceTextureOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> FaceTextureOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new FaceTextureOutputData(*this));
}

std::uint32_t FaceTextureOutputData::fieldsSize() const
{
  // The 20 bytes are the type (4) and four floats (16): two landmarks give 20 + 52 = 72, which is
  // 24 · 3.
  return 20 + detail::landmarkFieldsSize(m_landmarks);
}

void FaceTextureOutputData::setLandmark(const FaceLandmark& landmark)
{
  OV_EOD_REQUIRE(detail::isTextureLandmarkId(landmark.id), kFaceTextureOutputDataSource,
                 "landmark.id outside the range 800..899");
  m_landmarks.insert_or_assign(landmark.id, landmark);
}

void FaceTextureOutputData::setTextureProjection(float p0, float p1, float p2, float p3)
{
  m_textureProjection = {p0, p1, p2, p3};
}

void FaceTextureOutputData::setTexture(std::int32_t type,
                                       const std::shared_ptr<ImageOutputData>& image)
{
  // Both sides must agree: type -1 with an image fails, and so does type 0 without one.
  OV_EOD_REQUIRE((type == NO_TEXTURE) == !image, kFaceTextureOutputDataSource,
                 "invalid type, face_texure values");
  std::shared_ptr<Serializable> previous;
  // The old image leaves before the new one enters, so the two are not held together. The local
  // handle keeps it for the catch block.
  if (m_textureType != NO_TEXTURE)
    previous = removeSubObject(ImageOutputData::OBJECT_ID);
  try {
    addSubObject(image);
  } catch (...) {
    addSubObject(previous);
    throw;
  }
  // Set last, so that a throw above leaves the old type beside the restored image.
  m_textureType = type;
}

std::shared_ptr<ImageOutputData> FaceTextureOutputData::textureImage() const
{
  return subObject<ImageOutputData>(ImageOutputData::OBJECT_ID);
}

void FaceTextureOutputData::doAddSubObject(const std::shared_ptr<Serializable>& record)
{
  // An empty handle passes this check and is left to the composite.
  if (record && !dynamic_cast<const ImageOutputData*>(record.get()))
    throw SerializableError(
        "FaceTextureOutputData::doAddSubObject - object not derived from ImageOutputData");
  SerializableComposite::doAddSubObject(record);
}

void FaceTextureOutputData::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_textureType);
  writeField(buffer, m_textureProjection);
  detail::writeLandmarks(buffer, m_landmarks);
}

void FaceTextureOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  readField(buffer, pos, m_textureType);
  readField(buffer, pos, m_textureProjection);
  detail::readLandmarks(buffer, pos, m_landmarks);
}

} // namespace ov::eod
