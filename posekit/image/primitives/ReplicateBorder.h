#pragma once
// Copy with replicated borders, of float and 8-bit pixels: a source block
// placed at (left, top) inside a larger destination block, the rest of which
// repeats the block's edge pixels (corners repeat the corner pixels).
// Reentrant; source and destination must not overlap.

#include <cstdint>

namespace ov::image::primitives {

/// dst(x, y) := src(clamp(x - left, 0, src_cols - 1), clamp(y - top, 0, src_rows - 1)) for the
/// dst_cols x dst_rows pixels of the destination block.
/// kStatusNullPointer; kStatusSizeError for an empty block, a negative border or a destination
/// block too small to hold the source block at (left, top).
int copyReplicateBorder32f(const float* src, std::int32_t src_step, std::int32_t src_cols,
                           std::int32_t src_rows, float* dst, std::int32_t dst_step,
                           std::int32_t dst_cols, std::int32_t dst_rows, std::int32_t top,
                           std::int32_t left) noexcept;
int copyReplicateBorder8u(const std::uint8_t* src, std::int32_t src_step, std::int32_t src_cols,
                          std::int32_t src_rows, std::uint8_t* dst, std::int32_t dst_step,
                          std::int32_t dst_cols, std::int32_t dst_rows, std::int32_t top,
                          std::int32_t left) noexcept;

} // namespace ov::image::primitives
