#pragma once
// The two interpolation value types of the geometric operations: the public
// enumeration Interpolation (warps, remapping, undistortion, the image event
// record) and InterpolationMode, which holds the primitive code of an
// interpolation (resize and the image pyramid).
//
//   enumerator              value  code
//   INTERPOLATION_NN        0      1
//   INTERPOLATION_LINEAR    1      2
//   INTERPOLATION_CUBIC     2      4
//   INTERPOLATION_SUPER     3      8
//   INTERPOLATION_LANCZOS   4      16
//
// Plain values; thread-safe.

#include <cstdint>

namespace ov::image::ops {

enum Interpolation : std::int32_t {
  INTERPOLATION_NN = 0,
  INTERPOLATION_LINEAR = 1,
  INTERPOLATION_CUBIC = 2,
  INTERPOLATION_SUPER = 3,
  INTERPOLATION_LANCZOS = 4,
  INTERPOLATION_END = 5, ///< the count of the values above
};

/// The code of an interpolation, any int (fromInterpolationMode refuses codes outside the
/// table).
class InterpolationMode
{
public:
  explicit constexpr InterpolationMode(int interp) noexcept : _interp(interp) {}

  static constexpr InterpolationMode nn() noexcept { return InterpolationMode(1); }
  static constexpr InterpolationMode linear() noexcept { return InterpolationMode(2); }
  static constexpr InterpolationMode cubic() noexcept { return InterpolationMode(4); }
  static constexpr InterpolationMode super() noexcept { return InterpolationMode(8); }
  static constexpr InterpolationMode lanczos() noexcept { return InterpolationMode(16); }

  constexpr int interp() const noexcept { return _interp; }
  constexpr bool operator==(const InterpolationMode&) const noexcept = default;

private:
  int _interp;
};

/// The code of the table row of interpolation.
/// - requires: "interpolation < INTERPOLATION_END" (a value from 0 to 4).
InterpolationMode toInterpolationMode(Interpolation interpolation);

/// The enumerator of the first table row with mode's code.
/// - requires: a code of the table, else "false && \"Unknown InterpolationMode.interp() value\"".
Interpolation fromInterpolationMode(InterpolationMode mode);

} // namespace ov::image::ops
