#pragma once
// The first version of the face landmark record (object id 91): the landmark
// map alone. Only read from older streams: the root record's accessors turn
// it into a FaceOutputDataV2.
//
// Own fields: the landmark count (signed 32-bit) and the landmarks in
// ascending id order, 24 · n + 4 bytes. Text form as FaceOutputDataV2.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"
#include "posekit/outputdata/FaceLandmark.h"

#include <cstdint>

namespace ov::eod {

class FaceOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 91;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  const LandmarkMap& landmarks() const { return m_landmarks; }
  /// False when the id is absent, else true with the face coordinates.
  bool faceCoordinate(std::int32_t id, float& x, float& y, float& z) const;
  /// False when the id is absent, else true with the texture coordinates.
  bool textureCoordinate(std::int32_t id, float& u, float& v) const;

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  LandmarkMap m_landmarks;
};

} // namespace ov::eod
