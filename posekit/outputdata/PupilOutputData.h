#pragma once
// The pupils of both eyes of one face (object id 14), in an EyeOutputData.
//
// Own fields, 32 bytes (floats, 0 by default): right pupil x, y, z, right
// diameter, left pupil x, y, z, left diameter. Per-eye accessors throw
// std::invalid_argument (located in eod\pupiloutputdata) for an eye other
// than RIGHT_EYE or LEFT_EYE.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <array>
#include <cstdint>

namespace ov::eod {

class PupilOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 14;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  std::array<float, 3> pupilPosition(int eye_id) const;
  void setPupilPosition(int eye_id, const std::array<float, 3>& position);
  float pupilDiameter(int eye_id) const;
  void setPupilDiameter(int eye_id, float diameter);

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  struct Pupil
  {
    std::array<float, 3> position{};
    float diameter = 0;
  };

  Pupil& pupil(int eye_id);
  const Pupil& pupil(int eye_id) const;

  std::array<Pupil, 2> m_pupils{};
};

} // namespace ov::eod
