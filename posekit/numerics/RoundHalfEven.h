#pragma once
// Rounding used to place rectangles from real coordinates.

namespace ov::math {

// The nearest integer (as a double), ties to the even neighbour: 2.5 gives 2,
// 3.5 gives 4, -2.5 gives -2. NaN and infinities come back unchanged.
double roundHalfEven(double v) noexcept;

} // namespace ov::math
