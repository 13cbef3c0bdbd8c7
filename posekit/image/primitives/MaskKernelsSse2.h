#pragma once
// SSE2 variants of the mask and blend kernels (MaskKernels.h), called only on
// rows that meet their alignment rule (aligned16Rows). x86 builds only.

#include "posekit/image/primitives/MaskKernels.h"

#include <cstdint>

#if defined(__SSE2__)

namespace ov::image::primitives::sse2 {

void maskBoundingRect(const std::uint8_t* mask, std::int32_t step, std::int32_t cols,
                      std::int32_t rows, MaskBounds& bounds) noexcept;
void copyMask(const std::uint8_t* src, std::int32_t src_step, const std::uint8_t* mask,
              std::int32_t mask_step, std::uint8_t value, std::uint8_t* dst, std::int32_t dst_step,
              std::int32_t cols, std::int32_t rows) noexcept;
void addWeighted(const std::uint8_t* a, std::int32_t a_step, const std::uint8_t* w,
                 std::int32_t w_step, std::uint8_t* b, std::int32_t b_step, std::int32_t cols,
                 std::int32_t rows) noexcept;
/// Whole groups of eight pixels of each row; returns how many columns it converted.
std::int32_t highBytes(const std::uint16_t* src, std::int32_t src_step, std::uint8_t* dst,
                       std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept;

} // namespace ov::image::primitives::sse2

#endif
