#pragma once
// Private to posekit/image: the source region of the warp and remap primitives with its
// clamped fetch, their nearest, bilinear and Catmull-Rom samples, and the GRAY_8U fixed-point
// bilinear sample, shared by the reference loops and the SSE2 warp so that all give the same
// bits.

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/detail/ResamplingKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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

/// The nearest pixel, halves to the even one.
template <class T, int Ch>
inline void sampleNearest(const WarpSource<T, Ch>& s, double u, double v, T* out) noexcept
{
  const T* p = s.at(roundToEven(u), roundToEven(v));
  for (int c = 0; c < Ch; ++c)
    out[c] = p[c];
}

/// Positions are inside the region, so not negative: truncation is the floor. Inside the
/// region's last row and column the four taps need no clamping (the common case, kept inline).
template <class T, int Ch>
[[gnu::always_inline]] inline void sampleLinear(const WarpSource<T, Ch>& s, double u, double v,
                                                T* out) noexcept
{
  const auto i = static_cast<std::int32_t>(u);
  const auto j = static_cast<std::int32_t>(v);
  const double fx = u - i;
  const double fy = v - j;
  const T* p00;
  const T* p10;
  const T* p01;
  const T* p11;
  if (i < s.x1 && j < s.y1) [[likely]] {
    p00 = rowOf(s.image, s.step, j) + std::ptrdiff_t{i} * Ch;
    p10 = p00 + Ch;
    p01 = rowOf(p00, s.step, 1);
    p11 = p01 + Ch;
  } else {
    p00 = s.at(i, j);
    p10 = s.at(i + 1, j);
    p01 = s.at(i, j + 1);
    p11 = s.at(i + 1, j + 1);
  }
  if (fx == 0.0 && fy == 0.0) { // the pixel itself, also beside infinities
    for (int c = 0; c < Ch; ++c)
      out[c] = p00[c];
    return;
  }
  for (int c = 0; c < Ch; ++c) {
    const double top = (1.0 - fx) * p00[c] + fx * p10[c];
    const double bottom = (1.0 - fx) * p01[c] + fx * p11[c];
    const double blend = top * (1.0 - fy) + bottom * fy;
    // A blend of two blends lies between its taps, so an integer needs no clamping.
    if constexpr (std::is_floating_point_v<T>)
      out[c] = static_cast<T>(blend);
    else
      out[c] = static_cast<T>(roundToEven(blend));
  }
}

/// Catmull-Rom over 4 x 4 taps, rounded as pixelFromSample.
template <class T, int Ch>
inline void sampleCubic(const WarpSource<T, Ch>& s, double u, double v, T* out) noexcept
{
  const auto i = static_cast<std::int32_t>(u);
  const auto j = static_cast<std::int32_t>(v);
  double wx[4];
  double wy[4];
  catmullRomWeights(u - i, wx);
  catmullRomWeights(v - j, wy);
  double acc[Ch] = {};
  for (int k = 0; k < 4; ++k) {
    double row[Ch] = {};
    for (int m = 0; m < 4; ++m) {
      const T* p = s.at(i - 1 + m, j - 1 + k);
      for (int c = 0; c < Ch; ++c)
        row[c] += wx[m] * p[c];
    }
    for (int c = 0; c < Ch; ++c)
      acc[c] += wy[k] * row[c];
  }
  for (int c = 0; c < Ch; ++c)
    out[c] = pixelFromSample<T>(acc[c]);
}

/// GRAY_8U bilinear at the fixed-point position (fu, fv), in 1/2048 of a pixel: i and j its
/// integer parts, a and b its fractions, and the blend in the fixed point of fixedRow and
/// fixedBlend. The position may reach the region's far edge, where the taps clamp.
[[gnu::always_inline]] inline std::uint8_t fixedSampleAt(const WarpSource<std::uint8_t, 1>& s,
                                                         std::int64_t fu, std::int64_t fv) noexcept
{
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
  return fixedBlend(fixedRow(p00, p10, a), fixedRow(p01, p11, a), b);
}

/// GRAY_8U bilinear at (u, v): the position rounded to 1/2048 of a pixel (ties to even), then
/// fixedSampleAt.
[[gnu::always_inline]] inline void sampleLinearFixed(const WarpSource<std::uint8_t, 1>& s, double u,
                                                     double v, std::uint8_t* out) noexcept
{
  *out = fixedSampleAt(s, roundToEven64(u * kFixedOne), roundToEven64(v * kFixedOne));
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
