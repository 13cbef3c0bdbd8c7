#pragma once
// The state of the engine's processing of one frame (object id 40), directly
// in the root record, with the head tracker's state (HeadTrackerStateOutputData)
// as its sub-record. The video pipe sets it for every frame.
//
// Own field: the state, signed 32-bit: NOT_SET (−1, the default), 0 when the
// pipe made the frame's records, 1 when an enabled processor processed the
// frame. Text column "ENGINE_STATE". Reading keeps any value.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>
#include <memory>

namespace ov::eod {

class HeadTrackerStateOutputData;

class EngineStateOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 40;
  static constexpr std::int32_t NOT_SET = -1;
  static constexpr std::int32_t CREATED = 0;
  static constexpr std::int32_t PROCESSED = 1;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  std::int32_t state() const { return m_state; }
  /// requires: −1, 0 or 1 (std::invalid_argument located in
  /// eod\enginestateoutputdata, "unknown state"); the state is then unchanged.
  void setState(std::int32_t state);

  /// The head tracker's state, empty when absent; a record of its id but
  /// another class throws SerializableError.
  std::shared_ptr<HeadTrackerStateOutputData> headtrackerStateOutputData() const;

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  std::int32_t m_state = NOT_SET;
};

} // namespace ov::eod
