#pragma once
// The state and position of an infrared lighting unit (object id 42).
//
// Own fields, 16 bytes: the state (signed 32-bit) and the position x, y, z
// (floats), all 0 by default and unchecked. Text columns "IR_STATE",
// "IR_POS_X", "IR_POS_y" (text logs are read by column name, so the lower-case
// y stays) and "IR_POS_Z".
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <array>
#include <cstdint>

namespace ov::eod {

class IRPodStateOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 42;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  std::int32_t state() const { return m_state; }
  void setState(std::int32_t state) { m_state = state; }
  std::array<float, 3> position() const { return m_position; }
  void setPosition(const std::array<float, 3>& position) { m_position = position; }

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  std::int32_t m_state = 0;
  std::array<float, 3> m_position{};
};

} // namespace ov::eod
