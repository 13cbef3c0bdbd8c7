/*
 * Computes one orientation bin per pixel from two float gradient planes, row by row. After the
 * region check each row goes either to the SSE2 row function or to the scalar loop over
 * orientationBin.
 */
#include "posekit/image/primitives/GradientOrientation.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/GradientOrientationSse2.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

namespace ov::image::primitives {

using ov::image::detail::rowOf;

int gradientOrientationBins32f8u(const float* dx, std::int32_t dx_step, const float* dy,
                                 std::int32_t dy_step, std::uint8_t* bins, std::int32_t bins_step,
                                 std::int32_t cols, std::int32_t rows, SimdLevel simd) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, dx, dy, bins);
      status != kStatusOk)
    return status;
  for (std::int32_t y = 0; y < rows; ++y) {
    const float* gx = rowOf(dx, dx_step, y);
    const float* gy = rowOf(dy, dy_step, y);
    std::uint8_t* out = rowOf(bins, bins_step, y);
#if defined(__SSE2__)
    // Builds without __SSE2__ drop this branch and a level below kSse2 skips it; both then use the
    // scalar loop, whose bins agree for gradients without NaN.
    if (simd >= SimdLevel::kSse2) {
      sse2::gradientOrientationBinsRow(gx, gy, out, cols);
      continue;
    }
#endif
    (void)simd;
    for (std::int32_t x = 0; x < cols; ++x)
      out[x] = orientationBin(gx[x], gy[x]);
  }
  return kStatusOk;
}

} // namespace ov::image::primitives
