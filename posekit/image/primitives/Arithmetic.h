#pragma once
// Per-pixel single-precision arithmetic over regions of float pixels: with a
// constant, and between two regions. Each output pixel depends only on the
// input pixels at its own position, so a routine may work in place (dst the
// same region as src); regions that overlap otherwise are not allowed.
//
// kStatusNullPointer for a null pointer, kStatusSizeError for an empty region.
// Reentrant.

#include <cstdint>

namespace ov::image::primitives {

enum class ArithmeticOp {
  kAdd, ///< a + b
  kSub, ///< a - b
  kMul, ///< a * b
};

/// dst := src (op) value over cols x rows pixels.
int arithmeticC32f(ArithmeticOp op, const float* src, std::int32_t src_step, float value,
                   float* dst, std::int32_t dst_step, std::int32_t cols,
                   std::int32_t rows) noexcept;

/// src_dst := src_dst (op) src over cols x rows pixels.
int arithmeticI32f(ArithmeticOp op, const float* src, std::int32_t src_step, float* src_dst,
                   std::int32_t src_dst_step, std::int32_t cols, std::int32_t rows) noexcept;

/// dst := sqrt(a^2 + b^2) over cols x rows pixels, each step rounded to single precision (the
/// two squares, their sum, its root): the gradient magnitude of the derivative regions a and b.
/// dst may be the region of a or of b.
int magnitude32f(const float* a, std::int32_t a_step, const float* b, std::int32_t b_step,
                 float* dst, std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept;

} // namespace ov::image::primitives
