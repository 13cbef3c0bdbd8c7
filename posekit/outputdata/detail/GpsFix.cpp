/*
 * Writes, reads and prints a position fix for both combinations of seconds and speed types.
 * Writing and reading visit the fields in the same order, and column names and values pair up one
 * by one, so a new field must go into each pair at the same place. The member types set the width
 * of the binary fields.
 */
#include "posekit/outputdata/detail/GpsFix.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"

#include <string>
#include <type_traits>

namespace ov::eod::detail {

namespace {

// 8-bit numbers would print as characters.
template <class T>
void writeNumber(std::ostream& out, T value)
{
  // Applies to the minutes in both versions and to the seconds in the first; a value of 48 would
  // otherwise show as the character 0.
  if constexpr (std::is_same_v<T, std::int8_t>)
    writeValue(out, static_cast<std::int32_t>(value));
  else
    writeValue(out, value);
}

} // namespace

template <class Seconds, class Speed>
void GpsFix<Seconds, Speed>::write(std::vector<char>& buffer) const
{
  // The fixed fields take 1 + 4 + 2 + 1 + 1 + 2 + 1 + 1 = 13 bytes. Whole seconds and speed add 2
  // + 2 for 17, the float version adds 8 + 4 for 25.
  writeField(buffer, valid);
  writeField(buffer, gmtTime);
  writeField(buffer, latitudeDegrees);
  writeField(buffer, latitudeMinutes);
  writeField(buffer, latitudeSeconds);
  writeField(buffer, latitudeHemisphere);
  writeField(buffer, longitudeDegrees);
  writeField(buffer, longitudeMinutes);
  writeField(buffer, longitudeSeconds);
  writeField(buffer, longitudeHemisphere);
  writeField(buffer, speed);
}

template <class Seconds, class Speed>
void GpsFix<Seconds, Speed>::read(const std::vector<char>& buffer, std::int32_t& pos)
{
  // Fields are assigned as they arrive, so an exception midway leaves the earlier ones already
  // changed.
  readField(buffer, pos, valid);
  readField(buffer, pos, gmtTime);
  readField(buffer, pos, latitudeDegrees);
  readField(buffer, pos, latitudeMinutes);
  readField(buffer, pos, latitudeSeconds);
  readField(buffer, pos, latitudeHemisphere);
  readField(buffer, pos, longitudeDegrees);
  readField(buffer, pos, longitudeMinutes);
  readField(buffer, pos, longitudeSeconds);
  readField(buffer, pos, longitudeHemisphere);
  readField(buffer, pos, speed);
}

template <class Seconds, class Speed>
void GpsFix<Seconds, Speed>::writeColumnNames(std::ostream& out) const
{
  writeColumnName(out,
                  {"GPS_VALID", "GPS_GMT_TIME", "GPS_LATITUDE_DEG", "GPS_LATITUDE_MIN",
                   "GPS_LATITUDE_SEC", "GPS_LATITUDE_HEM", "GPS_LONGITUDE_DEG", "GPS_LONGITUDE_MIN",
                   "GPS_LONGITUDE_SEC", "GPS_LONGITUDE_HEM", "GPS_SPEED_KM_H"});
}

template <class Seconds, class Speed>
void GpsFix<Seconds, Speed>::writeValues(std::ostream& out) const
{
  writeValue(out, valid != 0);
  writeValue(out, gmtTime);
  writeValue(out, latitudeDegrees);
  writeNumber(out, latitudeMinutes);
  writeNumber(out, latitudeSeconds);
  writeValue(out, std::string(1, latitudeHemisphere));
  writeValue(out, longitudeDegrees);
  writeNumber(out, longitudeMinutes);
  writeNumber(out, longitudeSeconds);
  writeValue(out, std::string(1, longitudeHemisphere));
  writeNumber(out, speed);
}

template struct GpsFix<std::int8_t, std::int16_t>;
template struct GpsFix<float, float>;

} // namespace ov::eod::detail
