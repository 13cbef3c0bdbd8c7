#pragma once
// AVX2 rows of the 8-bit one-channel bilinear resize in 11-bit fixed point
// (Resize.h): eight destination pixels at a time, in exact integer arithmetic,
// so every pixel has the reference's value. x86 builds only; callers check
// that the processor has AVX2.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)

namespace ov::image::primitives::avx2 {

/// h[x] = p[first[x]] × (2048 − a) + p[first[x] + 1] × a for x < count, with pairs[x] holding
/// 2048 − a in its low and a in its high 16 bits. Requires first[x] + 1 inside the row.
void fixedRowTaps(const std::uint8_t* p, const std::int32_t* first, const std::uint32_t* pairs,
                  std::int32_t count, std::int32_t* h) noexcept;

/// out[x] = (h0[x] × (2048 − b) + h1[x] × b + 2^21) >> 22 for x < count, b in [0, 2048].
void fixedBlendRow(const std::int32_t* h0, const std::int32_t* h1, std::int32_t b,
                   std::int32_t count, std::uint8_t* out) noexcept;

} // namespace ov::image::primitives::avx2

#endif
