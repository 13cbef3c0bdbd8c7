#pragma once
// Mirroring of float regions in place about both axes (a half turn): pixel
// (x, y) and pixel (cols - 1 - x, rows - 1 - y) change places. Derivative
// kernels are turned this way so that a true convolution with them correlates
// an image with the kernel as it was written.
//
// kStatusNullPointer for a null pointer, kStatusSizeError for an empty region.
// Reentrant.

#include <cstdint>

namespace ov::image::primitives {

int mirrorBothAxesInPlace32f(float* data, std::int32_t step, std::int32_t cols,
                             std::int32_t rows) noexcept;

} // namespace ov::image::primitives
