#pragma once
// Block matching by the sum of absolute differences: an 8 x 8 template against
// each of the 81 placements of an 8 x 8 block inside a 16 x 16 window.
//
//   sad(dx, dy) = sum over i, k = 0..7 of |T(i, k) - W(dx + i, dy + k)|,  dx, dy = 0..8
//
// The result is the first least sum in the order dy, then dx (ties keep the
// smaller dy, then the smaller dx). The SSE2 variant keeps the template rows in
// registers shifted one byte further per dx step, with a byte mask that moves
// along, and forms eight-byte sums of absolute differences; it gives the scalar
// form's result. Both read exactly the template's 8 x 8 and the window's 16 x 16
// bytes. Reentrant.

#include "posekit/image/primitives/SimdLevel.h"

#include <cstdint>

namespace ov::image::primitives {

/// The least sum and its placement (dx, dy).
struct BlockMatch
{
  std::int32_t sad = 0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};

/// kStatusNullPointer for a null pointer.
int sad8x8In16x16(const std::uint8_t* tpl, std::int32_t tpl_step, const std::uint8_t* window,
                  std::int32_t window_step, BlockMatch& match, SimdLevel simd) noexcept;

} // namespace ov::image::primitives
