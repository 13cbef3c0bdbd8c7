#pragma once
// Private to posekit/outputdata: the position fix shared by both versions of
// the GPS record, which differ in the widths of the seconds and the speed.
//
// Fields in binary order: fix valid (u8), GMT time of the fix (u32),
// latitude degrees (int16), minutes (int8), seconds, hemisphere (a
// character, 'N' by default), the same four for the longitude (its
// hemisphere also 'N' by default), the speed in km/h. Columns "GPS_VALID",
// "GPS_GMT_TIME", "GPS_LATITUDE_DEG", "GPS_LATITUDE_MIN", "GPS_LATITUDE_SEC",
// "GPS_LATITUDE_HEM", the same four for "GPS_LONGITUDE_", "GPS_SPEED_KM_H";
// cells 0 or 1, numbers, the hemisphere characters.

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace ov::eod::detail {

template <class Seconds, class Speed>
struct GpsFix
{
  static constexpr std::uint32_t size = 13 + 2 * sizeof(Seconds) + sizeof(Speed);

  std::uint8_t valid = 0;
  std::uint32_t gmtTime = 0;
  std::int16_t latitudeDegrees = 0;
  std::int8_t latitudeMinutes = 0;
  Seconds latitudeSeconds = 0;
  char latitudeHemisphere = 'N';
  std::int16_t longitudeDegrees = 0;
  std::int8_t longitudeMinutes = 0;
  Seconds longitudeSeconds = 0;
  char longitudeHemisphere = 'N';
  Speed speed = 0;

  void write(std::vector<char>& buffer) const;
  void read(const std::vector<char>& buffer, std::int32_t& pos);
  void writeColumnNames(std::ostream& out) const;
  void writeValues(std::ostream& out) const;
};

/// Version 1: whole seconds, whole km/h.
using GpsFixV1 = GpsFix<std::int8_t, std::int16_t>;
/// Version 2: fractional seconds and speed.
using GpsFixV2 = GpsFix<float, float>;

extern template struct GpsFix<std::int8_t, std::int16_t>;
extern template struct GpsFix<float, float>;

} // namespace ov::eod::detail
