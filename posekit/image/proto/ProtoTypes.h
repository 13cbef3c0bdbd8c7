#pragma once
// The small value types of the older image operations (ProtoFilter.h,
// ProtoCompare.h and their kin): mask sizes, the border rule of the Sobel
// filters and the comparison operator, each holding the fixed primitive value
// the older callers pass.

#include <cstdint>

namespace ov::image::ops::proto {

/// A filter mask size: 33 for 3 x 3, 55 for 5 x 5 (other values reach the filters, which
/// refuse them).
class MaskSize
{
public:
  explicit constexpr MaskSize(std::int32_t value) noexcept : _value(value) {}
  static constexpr MaskSize mskSize3x3() noexcept { return MaskSize(33); }
  static constexpr MaskSize mskSize5x5() noexcept { return MaskSize(55); }
  constexpr std::int32_t value() const noexcept { return _value; }
  constexpr bool operator==(const MaskSize& other) const noexcept = default;

private:
  std::int32_t _value;
};

/// The border rule of the Sobel filters: type 0 takes value for every pixel outside the
/// image, type 1 repeats the nearest edge pixel; value reaches the filter as a float.
struct Border
{
  std::int32_t type = 0;
  double value = 0.0;
};

/// The comparison of compareC: less 0, less or equal 1, equal 2, greater or equal 3,
/// greater 4.
class Comparison
{
public:
  explicit constexpr Comparison(std::int32_t value) noexcept : _value(value) {}
  static constexpr Comparison less() noexcept { return Comparison(0); }
  static constexpr Comparison lessEq() noexcept { return Comparison(1); }
  static constexpr Comparison eq() noexcept { return Comparison(2); }
  static constexpr Comparison greaterEq() noexcept { return Comparison(3); }
  static constexpr Comparison greater() noexcept { return Comparison(4); }
  constexpr std::int32_t value() const noexcept { return _value; }
  constexpr bool operator==(const Comparison& other) const noexcept = default;

private:
  std::int32_t _value;
};

} // namespace ov::image::ops::proto
