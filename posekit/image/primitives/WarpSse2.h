#pragma once
// SSE2 variant of the GRAY_8U affine linear warp (Warp.h): four destination pixels at a
// time where all four lie inside the source region clear of its last row and column, the
// others through the scalar pixel of detail/WarpSource.h, with the same bits. x86 builds
// only.

#include "posekit/image/detail/WarpSource.h"

#include <cstdint>

#if defined(__SSE2__)

namespace ov::image::primitives::sse2 {

/// Whether the region's positions, indices and row step fit the lanes of the variant: indices
/// and the step below 2^15 (so fixed-point positions below 2^26); other regions take the
/// scalar pixel.
bool fitsFixedLanes(const ov::image::detail::WarpSource<std::uint8_t, 1>& s) noexcept;

/// Destination pixels x_begin .. x_end - 1 of one row, whose products of y are uy and vy;
/// returns whether any was written.
bool warpLinearFixedRow(const ov::image::detail::WarpSource<std::uint8_t, 1>& s, const double* c,
                        double uy, double vy, std::int32_t x_begin, std::int32_t x_end,
                        std::uint8_t* out) noexcept;

} // namespace ov::image::primitives::sse2

#endif
