#pragma once
// The facial landmarks of one face in one frame (object id 93), keyed by
// landmark id, with the face's identity across frames and its glasses state.
// The face searcher and the head tracker fill it; it travels in the face set
// and may hold the face's texture (FaceTextureOutputData) as its sub-record.
//
// Own fields, 24 · n + 9 bytes: the landmark count (signed 32-bit), the
// landmarks in ascending id order (FaceLandmark.h), the face id (signed
// 32-bit) and the glasses state (u8). Text form: x, y, z and then u, v of
// every landmark of landmarkIdsAll, 0 for those the record lacks; face id and
// glasses state have no columns.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"
#include "posekit/outputdata/FaceLandmark.h"

#include <cstdint>
#include <memory>

namespace ov::eod {

class FaceOutputData;
class FaceTextureOutputData;

class FaceOutputDataV2 : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 93;

  /// Glasses states.
  static constexpr std::uint8_t GLASSES_NOT_FOUND = 0;
  static constexpr std::uint8_t GLASSES_FOUND = 1;
  static constexpr std::uint8_t GLASSES_NOT_DETECTED = 2;

  /// No landmarks, face id −1, glasses not detected.
  FaceOutputDataV2() = default;
  /// The upgrade of a first-version record: valid flag, sub-records and
  /// landmarks; face id −1, glasses not detected.
  explicit FaceOutputDataV2(const FaceOutputData& older);

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  const LandmarkMap& landmarks() const { return m_landmarks; }
  /// Inserts the landmark under its id or replaces the one stored there.
  /// requires: an id outside 800..899, the texture's own ("invalid landmark").
  void setLandmark(const FaceLandmark& landmark);
  bool hasLandmark(std::int32_t id) const;
  /// False when the id is absent, else true with the face coordinates.
  bool faceCoordinate(std::int32_t id, float& x, float& y, float& z) const;
  /// Sets x, y, z, u and v of a present landmark to 0, keeping the entry.
  void resetLandmark(std::int32_t id);

  std::int32_t faceId() const { return m_faceId; }
  void setFaceId(std::int32_t face_id) { m_faceId = face_id; }
  std::uint8_t glasses() const { return m_glasses; }
  void setGlasses(std::uint8_t glasses) { m_glasses = glasses; }

  /// Adds the texture record (a second one is refused, SerializableError).
  void setFaceTextureOutputData(const std::shared_ptr<FaceTextureOutputData>& texture);
  /// The texture record, empty when absent.
  std::shared_ptr<FaceTextureOutputData> faceTextureOutputData() const;

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  LandmarkMap m_landmarks;
  std::int32_t m_faceId = -1;
  std::uint8_t m_glasses = GLASSES_NOT_DETECTED;
};

} // namespace ov::eod
