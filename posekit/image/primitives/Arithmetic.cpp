#include "posekit/image/primitives/Arithmetic.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <cstddef>
#include <type_traits>

namespace ov::image::primitives {

using ov::image::detail::rowOf;

namespace {

template <ArithmeticOp Op> float apply(float a, float b) noexcept
{
  if constexpr (Op == ArithmeticOp::kAdd)
    return a + b;
  else if constexpr (Op == ArithmeticOp::kSub)
    return a - b;
  else
    return a * b;
}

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
  return kStatusBadArgument;
}

} // namespace ov::image::primitives
