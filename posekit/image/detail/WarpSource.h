#pragma once
// Private to posekit/image: the source region of the warp primitives with its clamped fetch,
// and the GRAY_8U fixed-point bilinear sample, shared by the reference loop and its SSE2
// variant so that both give the same bits.

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/detail/ResamplingKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ov::image::detail {

/// The source region, its last pixel included, and the clamped pixel fetch.
template <class T, int Ch> struct WarpSource
{
  const T* image;
  std::int32_t step;
  std::int32_t x0, y0, x1, y1;

  const T* at(std::int32_t i, std::int32_t j) const noexcept
  {
    return rowOf(image, step, std::clamp(j, y0, y1)) + std::ptrdiff_t{std::clamp(i, x0, x1)} * Ch;
  }
};

/// GRAY_8U bilinear: the position rounded to 1/2048 of a pixel (ties to even), i and j its
/// integer parts, a and b its fractions, and the blend in the fixed point of fixedRow and
/// fixedBlend. The rounding may reach the region's far edge, where the taps clamp.
[[gnu::always_inline]] inline void sampleLinearFixed(const WarpSource<std::uint8_t, 1>& s, double u,
                                                     double v, std::uint8_t* out) noexcept
{
  const std::int64_t fu = roundToEven64(u * kFixedOne);
  const std::int64_t fv = roundToEven64(v * kFixedOne);
  const auto i = static_cast<std::int32_t>(fu >> kFixedBits);
  const auto j = static_cast<std::int32_t>(fv >> kFixedBits);
  const auto a = static_cast<std::int32_t>(fu & (kFixedOne - 1));
  const auto b = static_cast<std::int32_t>(fv & (kFixedOne - 1));
  std::int32_t p00, p10, p01, p11;
  if (i < s.x1 && j < s.y1) [[likely]] {
    const std::uint8_t* p = rowOf(s.image, s.step, j) + i;
    const std::uint8_t* q = rowOf(p, s.step, 1);
    p00 = p[0];
    p10 = p[1];
    p01 = q[0];
    p11 = q[1];
  } else {
    p00 = *s.at(i, j);
    p10 = *s.at(i + 1, j);
    p01 = *s.at(i, j + 1);
    p11 = *s.at(i + 1, j + 1);
  }
  *out = fixedBlend(fixedRow(p00, p10, a), fixedRow(p01, p11, a), b);
}

/// One destination pixel of the GRAY_8U affine linear warp at (xd, its row's products uy and
/// vy): the position c0 xd + uy + c2, c3 xd + vy + c5, tested half-open against the region and
/// sampled when inside. Returns whether it was written.
[[gnu::always_inline]] inline bool warpLinearFixedPixel(const WarpSource<std::uint8_t, 1>& s,
                                                        const double* c, double xd, double uy,
                                                        double vy, std::uint8_t* out) noexcept
{
  const double u = c[0] * xd + uy + c[2];
  const double v = c[3] * xd + vy + c[5];
  // Also false for NaN.
  if (!(u >= s.x0 && u < s.x1 + 1.0 && v >= s.y0 && v < s.y1 + 1.0))
    return false;
  sampleLinearFixed(s, u, v, out);
  return true;
}

} // namespace ov::image::detail
