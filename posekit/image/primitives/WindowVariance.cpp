/*
 * Turns a pair of integral tables into a float map of window variances, one output row at a time.
 * Both entry points forward to one template, which checks the arguments, computes the reciprocal
 * of the window area once, and hands each row's top and bottom corner rows to the AVX2, SSE2 or
 * scalar step. No state outlives a call.
 */
#include "posekit/image/primitives/WindowVariance.h"

#include "posekit/image/detail/IntegralRows.h"
#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/primitives/WindowVarianceAvx2.h"
#include "posekit/image/primitives/WindowVarianceSse2.h"

#include <cstddef>
#include <type_traits>

namespace ov::image::primitives {

using ov::image::detail::rowOf;

namespace {

template <class Sq>
int variance(const std::int32_t* sum, std::int32_t sum_step, const Sq* sq, std::int32_t sq_step,
             std::int32_t cols, std::int32_t rows, std::int32_t w, std::int32_t h, float* dst,
             std::int32_t dst_step, SimdLevel simd) noexcept
{
  if (sum == nullptr || sq == nullptr || dst == nullptr)
    return kStatusNullPointer;
  if (cols <= 0 || rows <= 0)
    return kStatusSizeError;
  if (w <= 0 || h <= 0)
    return kStatusBadArgument;
  using Table = std::conditional_t<std::is_same_v<Sq, double>, double, std::uint32_t>;
  // Unsigned corners make wraparound well defined: with both top corners 0, bottom left 4294967290
  // and bottom right wrapped to 4, the sum is still 10.
  const auto* usum = reinterpret_cast<const std::uint32_t*>(sum);
  const auto* usq = reinterpret_cast<const Table*>(sq);
  // The area is multiplied in 64 bits, since 65536 x 65536 would overflow 32. Above 2^24 the float
  // cast may round it: 4097 x 4097 = 16785409 becomes 16785408.
  const float inv = static_cast<float>(
      1.0 / static_cast<double>(static_cast<float>(std::int64_t{w} * std::int64_t{h})));
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::uint32_t* a = rowOf(usum, sum_step, i);
    const std::uint32_t* b = rowOf(usum, sum_step, i + h);
    const Table* qa = rowOf(usq, sq_step, i);
    const Table* qb = rowOf(usq, sq_step, i + h);
    // dst_step counts bytes, hence the byte pointer; the offset is widened before multiplying so
    // that tall images don't overflow.
    float* out = reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(dst) +
                                          std::ptrdiff_t{i} * dst_step);
#if defined(__x86_64__) || defined(__i386__)
    // The processor isn't queried here, so simd must not exceed what it supports.
    if (simd >= SimdLevel::kAvx2) {
      avx2::windowVarianceRow(a, b, qa, qb, cols, w, inv, out);
      continue;
    }
#endif
#if defined(__SSE2__)
    if (simd >= SimdLevel::kSse2) {
      sse2::windowVarianceRow(a, b, qa, qb, cols, w, inv, out);
      continue;
    }
#endif
    (void)simd;
    for (std::int32_t j = 0; j < cols; ++j)
      out[j] = detail::windowVariance(a + j, b + j, qa + j, qb + j, w, inv);
  }
  return kStatusOk;
}

} // namespace

int windowVariance32s32s(const std::int32_t* sum, std::int32_t sum_step, const std::int32_t* sq,
                         std::int32_t sq_step, std::int32_t cols, std::int32_t rows, std::int32_t w,
                         std::int32_t h, float* dst, std::int32_t dst_step, SimdLevel simd) noexcept
{
  return variance(sum, sum_step, sq, sq_step, cols, rows, w, h, dst, dst_step, simd);
}

int windowVariance32s64f(const std::int32_t* sum, std::int32_t sum_step, const double* sq,
                         std::int32_t sq_step, std::int32_t cols, std::int32_t rows, std::int32_t w,
                         std::int32_t h, float* dst, std::int32_t dst_step, SimdLevel simd) noexcept
{
  return variance(sum, sum_step, sq, sq_step, cols, rows, w, h, dst, dst_step, simd);
}

} // namespace ov::image::primitives
