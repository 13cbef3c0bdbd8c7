#pragma once
// A four-part version number: major, minor, build, revision.
//
// A value type.

#include <cstdint>

namespace Settings {

class VersionNumber
{
public:
  /// 0.0.0.0.
  VersionNumber() = default;
  VersionNumber(std::int32_t major, std::int32_t minor, std::int32_t build, std::int32_t revision);
  virtual ~VersionNumber();
  VersionNumber(const VersionNumber&) = default;
  VersionNumber& operator=(const VersionNumber&) = default;

  /// From the two 32-bit words of a packed version: major and minor are the
  /// high and low halves of the first word, build and revision those of the
  /// second.
  static VersionNumber fromWords(std::uint32_t mostSignificant, std::uint32_t leastSignificant);

  std::int32_t major() const { return _major; }
  std::int32_t minor() const { return _minor; }
  std::int32_t build() const { return _build; }
  std::int32_t revision() const { return _revision; }

  bool operator==(const VersionNumber& other) const;
  bool operator!=(const VersionNumber& other) const { return !(*this == other); }

private:
  std::int32_t _major = 0;
  std::int32_t _minor = 0;
  std::int32_t _build = 0;
  std::int32_t _revision = 0;
};

} // namespace Settings
