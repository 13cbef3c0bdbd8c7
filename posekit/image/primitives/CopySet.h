#pragma once
// Row copy and fill primitives of the image operations: plain loops over rows
// (memcpy, memset and pattern fills), which the compiler and the C library
// vectorise. Sizes are in bytes or pixels as named; steps in bytes may be
// negative (bottom-up rows). A zero size is success and touches nothing.
//
// Reentrant: they write only the destination given.

#include <cstdint>

namespace ov::image::primitives {

/// Copies rows of row_bytes bytes. kStatusNullPointer for a null pointer with something to
/// copy; kStatusSizeError for a negative size.
int copyRows(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
             std::int32_t dst_step, std::int64_t row_bytes, std::int32_t rows) noexcept;

/// Writes the pixel_bytes bytes of value into each of the pixels of each row.
/// kStatusNullPointer, kStatusSizeError as copyRows; kStatusBadArgument for pixel_bytes
/// outside 1 to 8.
int fillRows(const std::uint8_t* value, std::int32_t pixel_bytes, std::uint8_t* dst,
             std::int32_t dst_step, std::int32_t pixels, std::int32_t rows) noexcept;

/// Sets (value true) or clears the bits of pixels first_bit to first_bit + bits - 1 of each
/// row, counted from the most significant bit of the first byte; other bits are untouched.
int fillBits(bool value, std::uint8_t* dst, std::int32_t dst_step, std::int32_t first_bit,
             std::int32_t bits, std::int32_t rows) noexcept;

/// Copies bits pixels of each row from bit src_bit of the source rows to bit dst_bit of the
/// destination rows (most significant bit first); other destination bits are untouched.
int copyBits(const std::uint8_t* src, std::int32_t src_step, std::int32_t src_bit,
             std::uint8_t* dst, std::int32_t dst_step, std::int32_t dst_bit, std::int32_t bits,
             std::int32_t rows) noexcept;

} // namespace ov::image::primitives
