#pragma once
// The texture of one face (object id 92), a sub-record of FaceOutputDataV2:
// the texture image as its only sub-record (ImageOutputData), the texture's
// own landmarks (ids 800 to 899) and the projection that maps face
// coordinates into the texture.
//
// Own fields, 24 · (n + 1) bytes: the texture type (signed 32-bit, −1 when the
// record carries no image), the four projection values (floats), the
// landmark count (signed 32-bit) and the landmarks in ascending id order. No
// text columns.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"
#include "posekit/outputdata/FaceLandmark.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ov::eod {

class ImageOutputData;

class FaceTextureOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 92;
  /// The texture type of a record without image.
  static constexpr std::int32_t NO_TEXTURE = -1;

  /// No image, projection 0, no landmarks.
  FaceTextureOutputData() = default;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  const LandmarkMap& landmarks() const { return m_landmarks; }
  /// Inserts the landmark under its id or replaces the one stored there.
  /// requires: an id in 800..899 ("landmark.id outside the range 800..899").
  void setLandmark(const FaceLandmark& landmark);

  /// How face coordinates map into the texture, in order (the head tracker:
  /// origin x, origin y, scale x, scale y).
  std::array<float, 4> textureProjection() const { return m_textureProjection; }
  void setTextureProjection(float p0, float p1, float p2, float p3);

  std::int32_t textureType() const { return m_textureType; }
  /// Replaces the texture image: NO_TEXTURE with an empty handle removes it,
  /// any other type takes the image. The record is unchanged when it throws.
  /// requires: an empty image exactly for NO_TEXTURE ("invalid type,
  /// face_texure values").
  void setTexture(std::int32_t type, const std::shared_ptr<ImageOutputData>& image);
  /// The texture image, empty when absent.
  std::shared_ptr<ImageOutputData> textureImage() const;

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  /// Takes only ImageOutputData records (SerializableError "FaceTextureOutputData::
  /// doAddSubObject - object not derived from ImageOutputData"), then the
  /// composite's own checks; the image is no EngineOutputBase.
  void doAddSubObject(const std::shared_ptr<Serializable>& record) override;

private:
  std::int32_t m_textureType = NO_TEXTURE;
  std::array<float, 4> m_textureProjection{};
  LandmarkMap m_landmarks;
};

} // namespace ov::eod
