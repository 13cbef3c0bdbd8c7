#pragma once
// The first version of the head pose record (object id 11), single precision
// with the rotation as Euler angles. Only read from older streams: the root
// record's accessors turn it into a HeadOutputDataV2.
//
// Own fields, 54 bytes: track state (u8), position x, y, z, rotation Euler
// angles x, y, z (radians), confidence (floats), model quality (u8), right and
// left eyeball centres x, y, z (floats). All 0 by default.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <array>
#include <cstdint>

namespace ov::eod {

class HeadOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 11;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  std::uint8_t trackState() const { return m_trackState; }
  const std::array<float, 3>& pos() const { return m_pos; }
  const std::array<float, 3>& rotationEuler() const { return m_rotationEuler; }
  float headConfidence() const { return m_headConfidence; }
  std::uint8_t modelQuality() const { return m_modelQuality; }
  /// The eyeball centre of RIGHT_EYE or LEFT_EYE; another eye throws
  /// std::invalid_argument.
  const std::array<float, 3>& eyeball(int eye_id) const;

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  std::uint8_t m_trackState = 0;
  std::array<float, 3> m_pos{};
  std::array<float, 3> m_rotationEuler{};
  float m_headConfidence = 0;
  std::uint8_t m_modelQuality = 0;
  std::array<std::array<float, 3>, 2> m_eyeballPos{};
};

} // namespace ov::eod
