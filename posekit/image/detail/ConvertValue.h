#pragma once
// Private to posekit/image: the value rules of the conversions between the
// element types of the gray codes (uint8 to uint64, int8 to int32, float,
// double), shared by the cast and scale primitives and the pixel-wise
// conversions, so that every route gives a pair the same values.
//
// Saturate cast keeps the value and clamps it to the destination's range: a
// float is truncated toward zero (roundedValue rounds to the nearest integer,
// ties to even, for the cast primitives instead). Scale maps the source type's
// whole range onto the destination's: integers through their offset values
// (the element minus the type's minimum) and the replication factor
// (2^m - 1) / (2^n - 1) between widths n and m, exactly; floats through
// interpolateLinear over minus to plus the largest finite value (2^64 as the top
// of uint64).
//
// Into an integer a NaN gives 0; into float or double it stays NaN.

#include "posekit/image/ops/PixelConversion.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace ov::image::ops::convert::detail {

template <class T> constexpr T lowestValue() noexcept
{
  return std::numeric_limits<T>::lowest();
}
template <class T> constexpr T highestValue() noexcept
{
  return std::numeric_limits<T>::max();
}

/// The range ends as interpolation bounds.
template <class T> constexpr double lowerBound() noexcept
{
  return static_cast<double>(lowestValue<T>());
}
template <class T> constexpr double upperBound() noexcept
{
  if constexpr (std::is_same_v<T, std::uint64_t>)
    return 18446744073709551616.0;
  else
    return static_cast<double>(highestValue<T>());
}

/// The largest double below 2^64: from it up, a double saturates into uint64.
inline constexpr double kUint64SaturationThreshold = 18446744073709549568.0;

/// A double carried into an integer type: NaN gives 0, values beyond the range its nearest
/// end, the others are truncated toward zero.
template <class D> D truncatedValue(double v) noexcept
{
  static_assert(std::is_integral_v<D>);
  if constexpr (std::is_same_v<D, std::uint64_t>) {
    if (!(v > 0.0))
      return 0;
    if (v >= kUint64SaturationThreshold)
      return highestValue<D>();
    return static_cast<D>(v);
  } else {
    if (std::isnan(v))
      return 0;
    if (v < lowerBound<D>())
      return lowestValue<D>();
    if (v > upperBound<D>())
      return highestValue<D>();
    return static_cast<D>(v);
  }
}

/// Saturate cast, floats truncated.
template <class D, class S> D saturateValue(S v) noexcept
{
  if constexpr (std::is_same_v<D, S>) {
    return v;
  } else if constexpr (std::is_integral_v<S> && std::is_integral_v<D>) {
    if (std::cmp_less(v, lowestValue<D>()))
      return lowestValue<D>();
    if (std::cmp_greater(v, highestValue<D>()))
      return highestValue<D>();
    return static_cast<D>(v);
  } else if constexpr (std::is_integral_v<S>) {
    return static_cast<D>(v); // the nearest representable value, ties to even
  } else if constexpr (std::is_integral_v<D>) {
    return truncatedValue<D>(static_cast<double>(v));
  } else if constexpr (std::is_same_v<D, float>) {
    if (v < -static_cast<double>(FLT_MAX))
      return -FLT_MAX;
    if (v > static_cast<double>(FLT_MAX))
      return FLT_MAX;
    return static_cast<float>(v);
  } else {
    if (std::isinf(v))
      return v < 0 ? -DBL_MAX : DBL_MAX;
    return v;
  }
}

/// Saturate cast of a float into an integer type, rounded to the nearest integer, ties to even.
template <class D> D roundedValue(float v) noexcept
{
  if (std::isnan(v))
    return 0;
  return truncatedValue<D>(std::nearbyint(static_cast<double>(v)));
}

/// Scale.
template <class D, class S> D scaleValue(S v) noexcept
{
  if constexpr (std::is_integral_v<S> && std::is_integral_v<D>) {
    constexpr int kSrcBits = 8 * sizeof(S);
    constexpr int kDstBits = 8 * sizeof(D);
    constexpr std::uint64_t kSrcMax = ~std::uint64_t{0} >> (64 - kSrcBits);
    constexpr std::uint64_t kDstMax = ~std::uint64_t{0} >> (64 - kDstBits);
    constexpr std::uint64_t kSrcSign = std::is_signed_v<S> ? std::uint64_t{1} << (kSrcBits - 1) : 0;
    constexpr std::uint64_t kDstSign = std::is_signed_v<D> ? std::uint64_t{1} << (kDstBits - 1) : 0;
    // The offset value, read as an unsigned number of the source width (a negative int32
    // widens without its sign).
    const std::uint64_t offset =
        (static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<S>>(v)) ^ kSrcSign);
    std::uint64_t scaled;
    if constexpr (kDstBits >= kSrcBits)
      scaled = offset * (kDstMax / kSrcMax);
    else
      scaled = offset / (kSrcMax / kDstMax);
    return static_cast<D>(static_cast<std::make_unsigned_t<D>>(scaled ^ kDstSign));
  } else {
    const double y = interpolateLinear(static_cast<double>(v), lowerBound<S>(), upperBound<S>(),
                                       lowerBound<D>(), upperBound<D>());
    return saturateValue<D>(y);
  }
}

/// The value rule of a conversion method known when compiling: 0 saturate cast, 1 scale.
template <class D, int Method, class S> D convertValue(S v) noexcept
{
  static_assert(Method == 0 || Method == 1);
  if constexpr (Method == 0)
    return saturateValue<D>(v);
  else
    return scaleValue<D>(v);
}

/// A BIT pixel in a gray type: its maximum when set, its minimum when clear, under either
/// method.
template <class D> constexpr D bitValue(bool set) noexcept
{
  return set ? highestValue<D>() : lowestValue<D>();
}

/// A gray value into BIT: set from the middle of the type's range up, the middle being half
/// the maximum plus half the minimum, each half truncated toward zero (-1 for the signed
/// types, 0.0 for the float types, so that -0.0 is set and NaN is not).
template <class S> constexpr bool bitOf(S v) noexcept
{
  if constexpr (std::is_floating_point_v<S>)
    return v >= S{0};
  else
    return v >= static_cast<S>(highestValue<S>() / 2 + lowestValue<S>() / 2);
}

} // namespace ov::image::ops::convert::detail
