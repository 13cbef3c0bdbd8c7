#pragma once
// A time or duration as whole seconds and microseconds: frame, log and cache
// times.
//
// Kept in one normal form after every constructor, setter and operation: the
// magnitude of the microseconds is below one million, and when the seconds
// are not 0 the microseconds are 0 or have their sign (so -0.5 s is 0 s and
// -500,000 us).
//
// Conversions from a double throw boost::math::rounding_error (a
// std::runtime_error) for NaN, infinities and values beyond the 64-bit range
// of seconds; the value is then unchanged. An operation whose seconds would
// leave the 64-bit range throws std::overflow_error instead of wrapping.
//
// Threading: a plain value, not synchronised; now() may be called from any
// thread.

#include "posekit/foundation/String.h"

#include <cstdint>

namespace ov::timer {

class PreciseTimeValue
{
public:
  PreciseTimeValue() noexcept = default;
  /// x seconds, rounded to whole microseconds (half away from zero).
  PreciseTimeValue(double seconds);
  PreciseTimeValue& operator=(double seconds);

  static PreciseTimeValue fromMicroseconds(std::int64_t microseconds);
  static PreciseTimeValue fromMilliseconds(std::int64_t milliseconds);
  static PreciseTimeValue fromSecondsAndMicroseconds(std::int64_t seconds,
                                                     std::int32_t microseconds);
  static PreciseTimeValue fromSecondsAndMilliseconds(std::int64_t seconds,
                                                     std::int32_t milliseconds);
  /// The wall-clock time since 1970-01-01 00:00 UTC, to the millisecond.
  static PreciseTimeValue now();

  void set(std::int64_t seconds, std::int32_t microseconds);
  void setSeconds(std::int64_t seconds);
  void setMicroseconds(std::int32_t microseconds);
  void setFromSeconds(double seconds);

  std::int64_t seconds() const noexcept { return _seconds; }
  std::int32_t microseconds() const noexcept { return _microseconds; }
  /// The millisecond part of the fraction (-999 to 999), not the total.
  std::int32_t milliseconds() const noexcept { return _microseconds / 1000; }
  double toSeconds() const noexcept;
  /// "[-]H:MM:SS:UUUUUU", hours unbounded.
  ov::string::String toString() const;

  PreciseTimeValue& operator+=(const PreciseTimeValue& other);
  PreciseTimeValue& operator-=(const PreciseTimeValue& other);
  /// Exact: no rounding of the microseconds.
  PreciseTimeValue& operator*=(int factor);
  PreciseTimeValue& operator+=(double seconds);
  PreciseTimeValue& operator-=(double seconds);

  bool operator==(const PreciseTimeValue& other) const noexcept
  {
    return _seconds == other._seconds && _microseconds == other._microseconds;
  }
  bool operator<(const PreciseTimeValue& other) const noexcept
  {
    return _seconds < other._seconds ||
           (_seconds == other._seconds && _microseconds < other._microseconds);
  }
  bool operator>(const PreciseTimeValue& other) const noexcept { return other < *this; }
  bool operator<=(const PreciseTimeValue& other) const noexcept { return !(other < *this); }
  bool operator>=(const PreciseTimeValue& other) const noexcept { return !(*this < other); }
  bool operator<(double seconds) const { return *this < PreciseTimeValue(seconds); }
  bool operator>(double seconds) const { return PreciseTimeValue(seconds) < *this; }
  bool operator<=(double seconds) const { return !(*this > seconds); }
  bool operator>=(double seconds) const { return !(*this < seconds); }

private:
  /// Normalises seconds and microseconds given in 64 bits and stores them.
  void assign(std::int64_t seconds, std::int64_t microseconds);

  std::int64_t _seconds = 0;
  std::int32_t _microseconds = 0;
};

PreciseTimeValue operator+(PreciseTimeValue a, const PreciseTimeValue& b);
PreciseTimeValue operator-(PreciseTimeValue a, const PreciseTimeValue& b);

} // namespace ov::timer
