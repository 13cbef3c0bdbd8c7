/*
 * Builds and combines times held as whole seconds plus microseconds. Doubles are first split into
 * a truncated second count and a rounded rest; integer inputs are split by division. The setters,
 * factories and compound operators all end in assign, which restores the normal form and stores
 * both fields last, so an operation that throws leaves its target as it was. Second counts are
 * added and multiplied through the checked helpers, because signed overflow would be undefined.
 */
#include "posekit/foundation/PreciseTimeValue.h"

#include "platform/clock/WallClock.h"

#include <boost/math/policies/error_handling.hpp>
#include <boost/math/special_functions/round.hpp>
#include <boost/math/special_functions/trunc.hpp>

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace ov::timer {

namespace {

constexpr std::int64_t microsecondsPerSecond = 1000000;

[[noreturn]] void throwSecondsOutOfRange()
{
  throw std::overflow_error("ov::timer::PreciseTimeValue: seconds beyond the 64-bit range");
}

std::int64_t checkedAdd(std::int64_t a, std::int64_t b)
{
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    throwSecondsOutOfRange();
  return sum;
}

std::int64_t checkedMultiply(std::int64_t a, std::int64_t b)
{
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product))
    throwSecondsOutOfRange();
  return product;
}

// Boost's lltrunc converts 2^63 itself (which passes its range test) to a
// 64-bit integer, which is undefined; refuse it with the same error as the
// other out-of-range values.
std::int64_t truncateToSeconds(double x)
{
  // 2^63 is exact as a double, while the largest 64-bit integer is not. -2^63 itself fits and
  // passes; NaN and infinities go on to lltrunc, which raises its own error.
  constexpr double limit = 9223372036854775808.0; // 2^63
  if (std::isfinite(x) && (x >= limit || x < -limit))
    return boost::math::policies::raise_rounding_error("boost::math::lltrunc<%1%>(%1%)", nullptr, x,
                                                       std::int64_t{0},
                                                       boost::math::policies::policy<>());
  return boost::math::lltrunc(x);
}

} // namespace

PreciseTimeValue::PreciseTimeValue(double seconds)
{
  // NaN compares unequal to 0.0, so it still reaches the conversion and throws.
  if (seconds != 0.0)
    setFromSeconds(seconds);
}

PreciseTimeValue& PreciseTimeValue::operator=(double seconds)
{
  setFromSeconds(seconds);
  return *this;
}

void PreciseTimeValue::setFromSeconds(double x)
{
  const std::int64_t s = truncateToSeconds(x);
  // The rest keeps the sign of x and may round up to a full second: 1.9999997 gives 1 s and
  // 1,000,000 us, which assign turns into 2 s and 0 us.
  const int us = boost::math::iround((x - static_cast<double>(s)) * 1000000.0);
  assign(s, us);
}

PreciseTimeValue PreciseTimeValue::fromMicroseconds(std::int64_t n)
{
  PreciseTimeValue value;
  value.assign(n / microsecondsPerSecond, n % microsecondsPerSecond);
  return value;
}

PreciseTimeValue PreciseTimeValue::fromMilliseconds(std::int64_t n)
{
  PreciseTimeValue value;
  // Splitting before scaling keeps the product small; n * 1000 could overflow for a large n.
  value.assign(n / 1000, (n % 1000) * 1000);
  return value;
}

PreciseTimeValue PreciseTimeValue::fromSecondsAndMicroseconds(std::int64_t s, std::int32_t us)
{
  PreciseTimeValue value;
  value.assign(s, us);
  return value;
}

PreciseTimeValue PreciseTimeValue::fromSecondsAndMilliseconds(std::int64_t s, std::int32_t ms)
{
  PreciseTimeValue value;
  // Widened first, since ms * 1000 can exceed 32 bits.
  value.assign(s, std::int64_t{ms} * 1000);
  return value;
}

PreciseTimeValue PreciseTimeValue::now()
{
  return fromMilliseconds(::platform::clock::wallClockMilliseconds());
}

void PreciseTimeValue::set(std::int64_t s, std::int32_t us)
{
  assign(s, us);
}

void PreciseTimeValue::setSeconds(std::int64_t s)
{
  // The kept microseconds can shift the seconds: setting 3 on a value of -0.5 s stores 2 s and
  // 500,000 us.
  assign(s, _microseconds);
}

void PreciseTimeValue::setMicroseconds(std::int32_t us)
{
  assign(_seconds, us);
}

void PreciseTimeValue::assign(std::int64_t s, std::int64_t us)
{
  // Division truncates toward zero, so the rest keeps its sign and one more step settles mixed
  // signs. For 2 s and -1,500,000 us the carry is -1, leaving 1 s and -500,000 us, then 0 s and
  // 500,000 us. That last step moves the seconds toward zero and so cannot overflow.
  const std::int64_t carry = us / microsecondsPerSecond;
  s = checkedAdd(s, carry);
  us -= carry * microsecondsPerSecond;
  if (s < 0 && us > 0) {
    s += 1;
    us -= microsecondsPerSecond;
  } else if (s > 0 && us < 0) {
    s -= 1;
    us += microsecondsPerSecond;
  }
  _seconds = s;
  _microseconds = static_cast<std::int32_t>(us);
}

double PreciseTimeValue::toSeconds() const noexcept
{
  return static_cast<double>(_seconds) + _microseconds / 1000000.0;
}

ov::string::String PreciseTimeValue::toString() const
{
  // Magnitudes in unsigned arithmetic, so the most negative seconds are fine.
  const std::uint64_t s = _seconds < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(_seconds)
                                       : static_cast<std::uint64_t>(_seconds);
  const std::uint32_t us = static_cast<std::uint32_t>(std::abs(_microseconds));
  std::ostringstream text;
  // Either field may carry the sign: -0.5 s has zero seconds and prints as -0:00:00:500000.
  if (_seconds < 0 || _microseconds < 0)
    text << '-';
  text << s / 3600 << ':' << std::setfill('0') << std::setw(2) << (s % 3600) / 60 << ':'
       << std::setw(2) << s % 60 << ':' << std::setw(6) << us;
  return ov::string::String(text.str());
}

PreciseTimeValue& PreciseTimeValue::operator+=(const PreciseTimeValue& other)
{
  assign(checkedAdd(_seconds, other._seconds), std::int64_t{_microseconds} + other._microseconds);
  return *this;
}

PreciseTimeValue& PreciseTimeValue::operator-=(const PreciseTimeValue& other)
{
  // The most negative second count has no positive counterpart in 64 bits.
  if (other._seconds == INT64_MIN)
    throwSecondsOutOfRange();
  PreciseTimeValue negated;
  negated._seconds = -other._seconds;
  negated._microseconds = -other._microseconds;
  return *this += negated;
}

PreciseTimeValue& PreciseTimeValue::operator*=(int factor)
{
  // Below 10^6 times at most 2^31, so this fits 64 bits. For 1.5 s times 3 it is 1,500,000 us: one
  // second joins the 3 and 500,000 us remain.
  const std::int64_t us = std::int64_t{_microseconds} * factor;
  const std::int64_t s = checkedAdd(checkedMultiply(_seconds, factor), us / microsecondsPerSecond);
  assign(s, us % microsecondsPerSecond);
  return *this;
}

PreciseTimeValue& PreciseTimeValue::operator+=(double seconds)
{
  return *this += PreciseTimeValue(seconds);
}

PreciseTimeValue& PreciseTimeValue::operator-=(double seconds)
{
  return *this += PreciseTimeValue(-seconds);
}

PreciseTimeValue operator+(PreciseTimeValue a, const PreciseTimeValue& b)
{
  return a += b;
}

PreciseTimeValue operator-(PreciseTimeValue a, const PreciseTimeValue& b)
{
  return a -= b;
}

} // namespace ov::timer
