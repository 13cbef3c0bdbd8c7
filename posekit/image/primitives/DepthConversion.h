#pragma once
// Sample-type primitives of the gray images: rows of one element type into
// rows of another, by saturating cast or by scaling (the value rules of
// detail/ConvertValue.h). Rows are bytes with steps in bytes; elements are
// read and written without alignment. Reentrant.
//
// Served pairs (S, D), element types:
//   saturateRows: uint8 into uint16, int16, uint32, int32, float; int8 into
//     int32, float; uint16 into int32, float, uint8; int16 into float, uint8;
//     int32 into uint8, int8; float into uint8, int8, uint16, int16
//     (rounded to the nearest integer, ties to even; NaN gives 0).
//   scaleRows: uint8 into int8, uint16, int16, int32; int8, uint16, int16 and
//     int32 into uint8; uint16 into int16; int16 into uint16; uint32 into
//     int32; int32 into uint32 (exact offset arithmetic, narrowing truncates).
//
// kStatusSizeError for a negative size, kStatusNullPointer for a missing
// pointer with pixels to convert.

#include <cstdint>

namespace ov::image::primitives {

template <class S, class D>
int saturateRows(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                 std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept;

template <class S, class D>
int scaleRows(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
              std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept;

/// Bytes v onto floats v_min + v (v_max - v_min) / 255, in double and rounded once, 0 and 255
/// giving v_min and v_max exactly. kStatusScaleRangeError unless both bounds are finite and
/// v_max > v_min.
int scaleBytesToFloat(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                      std::int32_t dst_step, std::int32_t cols, std::int32_t rows, float v_min,
                      float v_max) noexcept;

/// Floats v onto bytes (v - v_min) 255 / (v_max - v_min), in double, rounded to the nearest
/// integer (ties to even) and saturated; NaN gives 0. kStatusScaleRangeError as above.
int scaleFloatToBytes(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                      std::int32_t dst_step, std::int32_t cols, std::int32_t rows, float v_min,
                      float v_max) noexcept;

} // namespace ov::image::primitives
