#pragma once
// The state of the head tracker's result for one frame (object id 41), in the
// engine state record.
//
// Own field: the state, signed 32-bit: NOT_SET (−1, the default) or 0 (no
// result) to 4; an overlay shows 1 as brightness control, 2 as
// initialisation, 3 as search and 4 as tracking. Text column "HT_STATE".
// Reading keeps any value.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>

namespace ov::eod {

class HeadTrackerStateOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 41;
  static constexpr std::int32_t NOT_SET = -1;
  static constexpr std::int32_t NO_RESULT = 0;
  static constexpr std::int32_t BRIGHTNESS_CONTROL = 1;
  static constexpr std::int32_t INITIALISATION = 2;
  static constexpr std::int32_t SEARCH = 3;
  static constexpr std::int32_t TRACKING = 4;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  std::int32_t state() const { return m_state; }
  /// requires: −1 to 4 (std::invalid_argument located in
  /// eod\headtrackerstateoutputdata, "state invalid"); the state is then
  /// unchanged.
  void setState(std::int32_t state);

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  std::int32_t m_state = NOT_SET;
};

} // namespace ov::eod
