#pragma once
// A position fix of a satellite receiver (object id 35), version 2, carried
// beside the tracking results; filled by reading or copying.
//
// Own fields, 29 bytes (detail/GpsFix.h): the seconds and the speed are
// floats, 0 by default, followed by the course (float, 0), column
// "GPS_COURSE".
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"
#include "posekit/outputdata/detail/GpsFix.h"

#include <cstdint>

namespace ov::eod {

class GPSOutputDataV2 : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 35;

  /// No fix, hemispheres 'N', the rest 0.
  GPSOutputDataV2() = default;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  detail::GpsFixV2 m_fix;
  float m_course = 0;
};

} // namespace ov::eod
