#pragma once
// Comparison of doubles by their distance in units in the last place (ulps),
// for values that went through different but equally exact computations.

#include "posekit/numerics/detail/Contract.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace ov::math {

namespace detail {

// The doubles in their numeric order as unsigned integers: neighbouring
// doubles are neighbouring integers, and -0 and +0 fall on the same one.
inline std::uint64_t orderedBits(double v) noexcept
{
  constexpr std::uint64_t sign = std::uint64_t(1) << 63;
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits & sign) != 0 ? sign - (bits & ~sign) : sign + bits;
}

} // namespace detail

// False when either value is NaN; otherwise true when a and b are at most
// 2^k - 1 ulps apart, counted across zero (-0 equals +0, and the smallest
// subnormals of either sign are 2 apart). k = 0 admits equal values only;
// the default admits 3 ulps. An infinity is one ulp from the largest double.
// requires: "k >= 0 && k < 64".
inline bool isEqual(double a, double b, int k = 2)
{
  PK_NUM_REQUIRE(k >= 0 && k < 64);
  if (std::isnan(a) || std::isnan(b))
    return false;
  const std::uint64_t x = detail::orderedBits(a);
  const std::uint64_t y = detail::orderedBits(b);
  const std::uint64_t distance = x > y ? x - y : y - x;
  return distance <= (std::uint64_t(1) << k) - 1;
}

} // namespace ov::math
