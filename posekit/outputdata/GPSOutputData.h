#pragma once
// A position fix of a satellite receiver (object id 34), version 1, carried
// beside the tracking results; filled by reading or copying.
//
// Own fields, 17 bytes (detail/GpsFix.h): the seconds are int8 and the speed
// an int16, -1 by default.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"
#include "posekit/outputdata/detail/GpsFix.h"

#include <cstdint>

namespace ov::eod {

class GPSOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 34;

  /// No fix, hemispheres 'N', speed -1, the rest 0.
  GPSOutputData();

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  detail::GpsFixV1 m_fix;
};

} // namespace ov::eod
