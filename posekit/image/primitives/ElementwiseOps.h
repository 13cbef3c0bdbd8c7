#pragma once
// Per-pixel primitives of the older image operations: the minimum of two 8-bit
// regions in place, the comparison of float pixels with a constant into an
// 8-bit mask, and one channel of packed 3-channel pixels copied out.
//
// kStatusNullPointer for a null pointer, kStatusSizeError for an empty region
// (before anything is read or written), kStatusBadArgument for an operator or
// channel the routine does not offer. Reentrant.

#include <cstdint>

namespace ov::image::primitives {

/// The comparison operators of compareC32f, with their fixed values.
enum class CompareOp : std::int32_t {
  kLess = 0,
  kLessEq = 1,
  kEq = 2,
  kGreaterEq = 3,
  kGreater = 4,
};

/// src_dst := min(src, src_dst) over cols x rows pixels.
int minEvery8uInPlace(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* src_dst,
                      std::int32_t src_dst_step, std::int32_t cols, std::int32_t rows) noexcept;

/// dst := 255 where src (op) value holds, else 0 (a NaN compares false), over cols x rows
/// pixels.
int compareC32f(const float* src, std::int32_t src_step, float value, CompareOp op,
                std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                std::int32_t rows) noexcept;

/// dst := byte `channel` (0, 1 or 2) of each 3-byte pixel of src, over cols x rows pixels.
int copyChannel8uC3C1(const std::uint8_t* src, std::int32_t src_step, int channel,
                      std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
                      std::int32_t rows) noexcept;

} // namespace ov::image::primitives
