/*
 * Pixel by pixel arithmetic on float images: an image with a constant, one image onto another in
 * place, and the magnitude of two images. Each entry point first has regionStatus check the size
 * and pointers and returns any status other than kStatusOk before a pixel is written. The
 * operation is chosen once per call and passed on as a template argument, which keeps that choice
 * out of the pixel loops. Each image is walked with its own step, so their row strides may differ.
 */
#include "posekit/image/primitives/Arithmetic.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace ov::image::primitives {

using ov::image::detail::rowOf;

namespace {

// The last branch takes whatever is neither kAdd nor kSub, so a new operation needs its own branch
// here and a case in both switches below. Results are not clamped: 250 + 10 gives 260.
template <ArithmeticOp Op> float apply(float a, float b) noexcept
{
  if constexpr (Op == ArithmeticOp::kAdd)
    return a + b;
  else if constexpr (Op == ArithmeticOp::kSub)
    return a - b;
  else
    return a * b;
}

// The constant is the right operand: with kSub, a pixel of 5 and a value of 2 give 3.
template <ArithmeticOp Op>
void withConstant(const float* src, std::int32_t src_step, float value, float* dst,
                  std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  for (std::int32_t y = 0; y < rows; ++y) {
    const float* s = rowOf(src, src_step, y);
    float* d = rowOf(dst, dst_step, y);
    for (std::int32_t x = 0; x < cols; ++x)
      d[x] = apply<Op>(s[x], value);
  }
}

// The destination is the left operand: with kSub, a destination pixel of 5 and a source pixel of 2
// leave 3, not -3.
template <ArithmeticOp Op>
void inPlace(const float* src, std::int32_t src_step, float* src_dst, std::int32_t src_dst_step,
             std::int32_t cols, std::int32_t rows) noexcept
{
  for (std::int32_t y = 0; y < rows; ++y) {
    const float* s = rowOf(src, src_step, y);
    float* d = rowOf(src_dst, src_dst_step, y);
    for (std::int32_t x = 0; x < cols; ++x)
      d[x] = apply<Op>(d[x], s[x]);
  }
}

} // namespace

int arithmeticC32f(ArithmeticOp op, const float* src, std::int32_t src_step, float value,
                   float* dst, std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, dst); status != kStatusOk)
    return status;
  switch (op) {
  case ArithmeticOp::kAdd:
    withConstant<ArithmeticOp::kAdd>(src, src_step, value, dst, dst_step, cols, rows);
    return kStatusOk;
  case ArithmeticOp::kSub:
    withConstant<ArithmeticOp::kSub>(src, src_step, value, dst, dst_step, cols, rows);
    return kStatusOk;
  case ArithmeticOp::kMul:
    withConstant<ArithmeticOp::kMul>(src, src_step, value, dst, dst_step, cols, rows);
    return kStatusOk;
  }
  // Reached only for an op outside the three cases, such as a cast integer; dst is untouched then.
  return kStatusBadArgument;
}

int arithmeticI32f(ArithmeticOp op, const float* src, std::int32_t src_step, float* src_dst,
                   std::int32_t src_dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, src_dst);
      status != kStatusOk)
    return status;
  switch (op) {
  case ArithmeticOp::kAdd:
    inPlace<ArithmeticOp::kAdd>(src, src_step, src_dst, src_dst_step, cols, rows);
    return kStatusOk;
  case ArithmeticOp::kSub:
    inPlace<ArithmeticOp::kSub>(src, src_step, src_dst, src_dst_step, cols, rows);
    return kStatusOk;
  case ArithmeticOp::kMul:
    inPlace<ArithmeticOp::kMul>(src, src_step, src_dst, src_dst_step, cols, rows);
    return kStatusOk;
  }
  // As in arithmeticC32f, an unlisted op ends here with src_dst unchanged.
  return kStatusBadArgument;
}

// Stores sqrt(a * a + b * b) for each pixel, so 3 and 4 give 5. The squares are kept as float: an
// input beyond about 1.8e19 in size overflows and gives infinity.
int magnitude32f(const float* a, std::int32_t a_step, const float* b, std::int32_t b_step,
                 float* dst, std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, a, b, dst);
      status != kStatusOk)
    return status;
  for (std::int32_t y = 0; y < rows; ++y) {
    const float* p = rowOf(a, a_step, y);
    const float* q = rowOf(b, b_step, y);
    float* d = rowOf(dst, dst_step, y);
    for (std::int32_t x = 0; x < cols; ++x) {
      const float aa = p[x] * p[x];
      const float bb = q[x] * q[x];
      // Both inputs of the pixel have been read by now, so storing the result cannot disturb its
      // own operands.
      d[x] = std::sqrt(aa + bb);
    }
  }
  return kStatusOk;
}

} // namespace ov::image::primitives
