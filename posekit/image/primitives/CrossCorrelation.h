#pragma once
// Level-normalised cross-correlation of an 8-bit template with every full
// placement inside an 8-bit source region (the zero-mean normalised cross-
// correlation of template matching, Lewis 1995):
//
//   r(x, y) = sum (s - s_mean)(t - t_mean) / sqrt(sum (s - s_mean)^2 * sum (t - t_mean)^2)
//
// over the template's pixels placed with its top-left pixel on source (x, y).
// The sums are exact integers and only the quotient is taken in double, so the
// result is the double value rounded to float; a flat window or a flat
// template gives 0. Values lie in [-1, 1].
//
// The caller gives the work memory (crossCorrValidNormLevelBufferSize bytes,
// 8-byte aligned). Reentrant.

#include <cstdint>

namespace ov::image::primitives {

/// Work bytes for a source region src_cols wide and a template tpl_cols x tpl_rows.
/// kStatusSizeError for sizes that are empty, larger than the source or too large to count.
int crossCorrValidNormLevelBufferSize(std::int32_t src_cols, std::int32_t tpl_cols,
                                      std::int32_t tpl_rows, int& bytes) noexcept;

/// Writes (src_cols - tpl_cols + 1) x (src_rows - tpl_rows + 1) floats to dst.
/// kStatusNullPointer, kStatusSizeError for an empty template or one larger than the source.
int crossCorrValidNormLevel8u32f(const std::uint8_t* src, std::int32_t src_step,
                                 std::int32_t src_cols, std::int32_t src_rows,
                                 const std::uint8_t* tpl, std::int32_t tpl_step,
                                 std::int32_t tpl_cols, std::int32_t tpl_rows, float* dst,
                                 std::int32_t dst_step, std::uint8_t* buffer) noexcept;

} // namespace ov::image::primitives
