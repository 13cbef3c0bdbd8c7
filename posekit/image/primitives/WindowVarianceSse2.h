#pragma once
// SSE2 row of the window variance (WindowVariance.h): the leading windows up
// to the first whose left corners lie on a 16-byte boundary, then groups of
// four, then the rest; the ends go through the scalar window step, so every
// window has the bits of the reference. x86 builds only.

#include <cstdint>

#if defined(__SSE2__)

namespace ov::image::primitives::sse2 {

/// cols windows of one row: a and b the top and bottom corner rows of the integral from the
/// first window's left corner on, qa and qb those of the squared integral (Sq std::uint32_t or
/// double).
template <class Sq>
void windowVarianceRow(const std::uint32_t* a, const std::uint32_t* b, const Sq* qa, const Sq* qb,
                       std::int32_t cols, std::int32_t w, float inv, float* dst) noexcept;

} // namespace ov::image::primitives::sse2

#endif
