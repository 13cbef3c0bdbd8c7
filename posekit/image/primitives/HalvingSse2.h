#pragma once
// SSE2 variants of the 8-bit halving primitives (Halving.h): whole regions,
// the last columns of each row through the scalar rows of detail/HalvingRows.h.
// x86 builds only.

#include <cstdint>

#if defined(__SSE2__)

namespace ov::image::primitives::sse2 {

void halve2x2(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
              std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept;
void halve2x1(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
              std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept;
void halve1x2(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
              std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept;

} // namespace ov::image::primitives::sse2

#endif
