/*
 * Builds four-part version values from separate numbers or from two packed 32-bit words, and
 * compares them part by part.
 */
#include "posekit/diagnostics/VersionNumber.h"

namespace Settings {

VersionNumber::VersionNumber(std::int32_t major, std::int32_t minor, std::int32_t build,
                             std::int32_t revision)
    : _major(major), _minor(minor), _build(build), _revision(revision)
{
}

VersionNumber::~VersionNumber() = default;

VersionNumber VersionNumber::fromWords(std::uint32_t mostSignificant,
                                       std::uint32_t leastSignificant)
{
  // Each part takes 16 bits, so unpacked values lie in 0 to 65535: a first word of 0x00020005
  // gives major 2 and minor 5.
  return VersionNumber(static_cast<std::int32_t>(mostSignificant >> 16),
                       static_cast<std::int32_t>(mostSignificant & 0xFFFFu),
                       static_cast<std::int32_t>(leastSignificant >> 16),
                       static_cast<std::int32_t>(leastSignificant & 0xFFFFu));
}

bool VersionNumber::operator==(const VersionNumber& other) const
{
  return _major == other._major && _minor == other._minor && _build == other._build &&
         _revision == other._revision;
}

} // namespace Settings
