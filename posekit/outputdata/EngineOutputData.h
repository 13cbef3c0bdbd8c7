#pragma once
// The root record of one frame: the frame number and, as sub-records, the
// frame's timing, the engine state and one face set per tracked face.
//
// Payload: valid flag, frame number (4 bytes, unsigned), count byte,
// sub-records. Text column "FRAME_NUM". A composite may hold several root
// records (isUniqueSubObject() is false).
//
// Threading: as every record; a root record is filled by the pipe's
// processors one after the other and read after it has been handed over.

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>
#include <memory>

namespace ov::eod {

class EngineOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 9;

  /// Frame number 0, valid, without sub-records.
  EngineOutputData() = default;
  EngineOutputData(const EngineOutputData&) = default;
  EngineOutputData& operator=(const EngineOutputData&) = default;
  ~EngineOutputData() override;

  std::uint8_t objectID() const override;
  /// Valid flag, frame number and clones of every sub-record.
  std::unique_ptr<Serializable> clone() const override;
  bool isUniqueSubObject() const override;

  std::uint32_t frameNumber() const;
  void setFrameNumber(std::uint32_t frame_number);

  std::uint32_t fieldsSize() const override;

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  std::uint32_t m_frameNumber = 0;
};

} // namespace ov::eod
