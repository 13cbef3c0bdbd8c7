#pragma once
// Where the gaze ray of one eye or of both eyes meets the scene items
// (object id 39), second generation, in a WorldOutputDataV2, which may hold
// several (one per eye, say: isUniqueSubObject is false).
//
// Own fields: the eye id (u8: RIGHT_EYE, LEFT_EYE or BOTH_EYES, the
// default), then those of IntersectionOutputBaseV2. Text: column "EYE_ID"
// with the eye's name ("RIGHT EYE", ...) in front of the base's; an eye id
// outside the three makes the text form throw std::invalid_argument
// ("eye_id should be either LEFT_EYE, RIGHT_EYE or BOTH_EYES").
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/IntersectionOutputBaseV2.h"

#include <cstdint>

namespace ov::eod {

class GazeIntersectionOutputDataV4 : public IntersectionOutputBaseV2
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 39;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  bool isUniqueSubObject() const override;
  std::uint32_t fieldsSize() const override;

  std::uint8_t eyeId() const { return m_eyeId; }
  /// Stored as given, unchecked.
  void setEyeId(std::uint8_t eye_id) { m_eyeId = eye_id; }

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  std::uint8_t m_eyeId = BOTH_EYES;
};

} // namespace ov::eod
