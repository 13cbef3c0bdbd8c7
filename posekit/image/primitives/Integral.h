#pragma once
// Integral images of 8-bit sources: sum tables from which the sum of any
// rectangle of pixels follows from four corners.
//
// Bordered form (sqrIntegral*): for a cols x rows source, destinations of
// (cols + 1) x (rows + 1) with I(x, y) = the sum of src(u, v) over u < x and
// v < y, and Q(x, y) the same sum of src(u, v)^2; row 0 and column 0 hold 0.
// Inclusive form (integral8u32s): a destination of the source's size with
// D(x, y) = the sum over u <= x and v <= y.
//
// 32-bit integer sums are formed in unsigned arithmetic and stored as their bit
// pattern: they wrap modulo 2^32, and a window sum from four corners is still
// exact whenever the window's true sum fits 32 bits. Float sums are formed
// exactly and each stored value is rounded once; double sums are exact (below
// 2^53). Pointers are to the first row of each table; steps are in bytes.
//
// kStatusNullPointer for a null pointer, kStatusSizeError for an empty source.
// Reentrant; source and destinations must not overlap.

#include "posekit/image/primitives/SimdLevel.h"

#include <cstdint>

namespace ov::image::primitives {

int sqrIntegral8u32s32s(const std::uint8_t* src, std::int32_t src_step, std::int32_t* sum,
                        std::int32_t sum_step, std::int32_t* sq, std::int32_t sq_step,
                        std::int32_t cols, std::int32_t rows, SimdLevel simd) noexcept;

int sqrIntegral8u32s64f(const std::uint8_t* src, std::int32_t src_step, std::int32_t* sum,
                        std::int32_t sum_step, double* sq, std::int32_t sq_step, std::int32_t cols,
                        std::int32_t rows, SimdLevel simd) noexcept;

/// Work bytes of sqrIntegral8u32f64f for a source cols wide (kStatusSizeError when negative or
/// too large to count).
int sqrIntegral8u32f64fBufferSize(std::int32_t cols, int& bytes) noexcept;

/// buffer: sqrIntegral8u32f64fBufferSize bytes, 8-byte aligned, for the exact sums.
int sqrIntegral8u32f64f(const std::uint8_t* src, std::int32_t src_step, float* sum,
                        std::int32_t sum_step, double* sq, std::int32_t sq_step, std::int32_t cols,
                        std::int32_t rows, std::uint8_t* buffer) noexcept;

int integral8u32s(const std::uint8_t* src, std::int32_t src_step, std::int32_t* dst,
                  std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept;

} // namespace ov::image::primitives
