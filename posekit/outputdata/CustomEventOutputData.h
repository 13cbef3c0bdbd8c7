#pragma once
// A word of 32 custom event flags (object id 36), carried beside the
// tracking results; filled by reading or copying.
//
// Own fields, 4 bytes: the flags (u32, 0 by default). Columns "BIT0" to
// "BIT31"; values one cell per bit, bit 0 first, each 0 or 1.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>

namespace ov::eod {

class CustomEventOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 36;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  std::uint32_t m_events = 0;
};

} // namespace ov::eod
