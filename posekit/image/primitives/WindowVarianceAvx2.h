#pragma once
// AVX2 row of the window variance (WindowVariance.h): groups of eight windows,
// then the rest through the scalar window step. Each window's operations are
// the reference's (no fused multiply-add), so every window has its bits. x86
// builds only; callers check that the processor has AVX2.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)

namespace ov::image::primitives::avx2 {

/// cols windows of one row: a and b the top and bottom corner rows of the integral from the
/// first window's left corner on, qa and qb those of the squared integral (Sq std::uint32_t or
/// double).
template <class Sq>
void windowVarianceRow(const std::uint32_t* a, const std::uint32_t* b, const Sq* qa, const Sq* qb,
                       std::int32_t cols, std::int32_t w, float inv, float* dst) noexcept;

} // namespace ov::image::primitives::avx2

#endif
