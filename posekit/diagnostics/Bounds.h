#pragma once
// Closed ranges of allowed values and the bounded initial values that
// properties are made from.
//
// Value types: copied freely; not synchronised.

#include "posekit/diagnostics/ProgramError.h"

#include <charconv>
#include <string>
#include <type_traits>

namespace Pattern {

/// Tag of the errors of bounds.
struct BoundedValueError;

namespace detail {

/// The text of a bound or property value: "1" or "0" for a bool, decimal
/// digits for an integer, the shortest text that reads back as the same
/// number for a floating-point value.
template <class T> std::string valueText(const T& value)
{
  static_assert(std::is_arithmetic_v<T>, "bounds and properties hold numbers or bools");
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "1" : "0";
  } else {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
  }
}

[[noreturn]] void throwIllegalBounds(const std::string& boundsText,
                                     const Debug::CodeLocation& location);

} // namespace detail

/// The closed range [lower, upper].
template <class T, class U = void> class Bounds
{
public:
  /// - requires: lower <= upper; else Debug::Error<Pattern::BoundedValueError>
  ///   titled "BoundedValueError", "Illegal bound values: " + the text form.
  ///   Ends that are not numbers (NaN) are refused the same way.
  Bounds(const T& lower, const T& upper) : _lower(lower), _upper(upper)
  {
    if (!(lower <= upper))
      detail::throwIllegalBounds(toString(), DEBUG_CODE_LOCATION);
  }

  const T& lower() const { return _lower; }
  const T& upper() const { return _upper; }
  bool contains(const T& value) const { return _lower <= value && value <= _upper; }

  /// "[" + lower + "," + upper + "]".
  std::string toString() const
  {
    return "[" + detail::valueText(_lower) + "," + detail::valueText(_upper) + "]";
  }

  friend bool operator==(const Bounds& a, const Bounds& b)
  {
    return a._lower == b._lower && a._upper == b._upper;
  }
  friend bool operator!=(const Bounds& a, const Bounds& b) { return !(a == b); }

private:
  T _lower;
  T _upper;
};

/// What a property is made from: its bounds and its initial value (which
/// need not lie inside them).
template <class T> struct BoundedValue
{
  BoundedValue(const Bounds<T>& bounds, const T& value) : bounds(bounds), value(value) {}

  Bounds<T> bounds;
  T value;
};

} // namespace Pattern
