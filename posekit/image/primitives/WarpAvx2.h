#pragma once
// AVX2 variant of the GRAY_8U affine linear warp (Warp.h): eight destination pixels at a
// time where all eight lie inside the source region clear of its last row and column, the
// rest through the SSE2 row, with the same bits. x86 builds only; callers check that the
// processor has AVX2 and that the region fits the lanes (sse2::fitsFixedLanes).

#include "posekit/image/detail/WarpSource.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)

namespace ov::image::primitives::avx2 {

/// Destination pixels x_begin .. x_end - 1 of one row, whose products of y are uy and vy;
/// returns whether any was written.
bool warpLinearFixedRow(const ov::image::detail::WarpSource<std::uint8_t, 1>& s, const double* c,
                        double uy, double vy, std::int32_t x_begin, std::int32_t x_end,
                        std::uint8_t* out) noexcept;

} // namespace ov::image::primitives::avx2

#endif
