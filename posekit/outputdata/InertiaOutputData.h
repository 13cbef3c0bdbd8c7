#pragma once
// A reading of an inertial sensor (object id 32), carried beside the
// tracking results; filled by reading or copying.
//
// Own fields, 24 bytes: the angular rates about x, y and z and the
// accelerations along x, y and z (floats, 0 by default). Columns
// "X_ANG_RATE", "Y_ANG_RATE", "Z_ANG_RATE", "X_ACCEL", "Y_ACCEL", "Z_ACCEL".
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <array>
#include <cstdint>

namespace ov::eod {

class InertiaOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 32;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  std::array<float, 3> m_angularRate{};
  std::array<float, 3> m_acceleration{};
};

} // namespace ov::eod
