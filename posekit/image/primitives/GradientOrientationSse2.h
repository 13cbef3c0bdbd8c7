#pragma once
// SSE2 row of the orientation bins (GradientOrientation.h): four pixels to a
// vector, the four projections and their keys formed lane-wise in the scalar
// reference's order of operations, two integer maximum steps per pair of
// projections; the last pixels of a row go through the scalar reference.
// x86 builds only.

#include <cstdint>

#if defined(__SSE2__)

namespace ov::image::primitives::sse2 {

void gradientOrientationBinsRow(const float* dx, const float* dy, std::uint8_t* bins,
                                std::int32_t cols) noexcept;

} // namespace ov::image::primitives::sse2

#endif
