#include "posekit/image/primitives/Warp.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/detail/ResamplingKernels.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ov::image::primitives {

using ov::image::detail::pixelFromSample;
using ov::image::detail::rowOf;

namespace {

// The source region, its last pixel included, and the clamped pixel fetch.
template <class T, int Ch> struct Source
{
  const T* image;
  std::int32_t step;
  std::int32_t x0, y0, x1, y1;

  const T* at(std::int32_t i, std::int32_t j) const noexcept
  {
    return rowOf(image, step, std::clamp(j, y0, y1)) + std::ptrdiff_t{std::clamp(i, x0, x1)} * Ch;
  }
};

template <class T, int Ch>
void sampleNearest(const Source<T, Ch>& s, double u, double v, T* out) noexcept
{
  const T* p = s.at(ov::image::detail::roundToEven(u), ov::image::detail::roundToEven(v));
  for (int c = 0; c < Ch; ++c)
    out[c] = p[c];
}

// Positions are inside the region, so not negative: truncation is the floor.
template <class T, int Ch>
void sampleLinear(const Source<T, Ch>& s, double u, double v, T* out) noexcept
{
  const auto i = static_cast<std::int32_t>(u);
  const auto j = static_cast<std::int32_t>(v);
  const double fx = u - i;
  const double fy = v - j;
  const T* p00 = s.at(i, j);
  if (fx == 0.0 && fy == 0.0) { // the pixel itself, also beside infinities
    for (int c = 0; c < Ch; ++c)
      out[c] = p00[c];
    return;
  }
  const T* p10 = s.at(i + 1, j);
  const T* p01 = s.at(i, j + 1);
  const T* p11 = s.at(i + 1, j + 1);
  for (int c = 0; c < Ch; ++c) {
    const double top = (1.0 - fx) * p00[c] + fx * p10[c];
    const double bottom = (1.0 - fx) * p01[c] + fx * p11[c];
    out[c] = pixelFromSample<T>(top * (1.0 - fy) + bottom * fy);
  }
}

template <class T, int Ch>
void sampleCubic(const Source<T, Ch>& s, double u, double v, T* out) noexcept
{
  const auto i = static_cast<std::int32_t>(u);
  const auto j = static_cast<std::int32_t>(v);
  double wx[4];
  double wy[4];
  ov::image::detail::catmullRomWeights(u - i, wx);
  ov::image::detail::catmullRomWeights(v - j, wy);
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

template <class T, int Ch, bool Perspective, Resampling Mode>
bool warpPixels(const Source<T, Ch>& s, T* dst, std::int32_t dst_step, WarpRegion d,
                const double* c) noexcept
{
  const double u_lo = s.x0;
  const double u_hi = static_cast<double>(s.x1) + 1.0;
  const double v_lo = s.y0;
  const double v_hi = static_cast<double>(s.y1) + 1.0;
  bool written = false;
  for (std::int32_t y = d.y; y < d.y + d.rows; ++y) {
    T* out = rowOf(dst, dst_step, y);
    const double yd = y;
    for (std::int32_t x = d.x; x < d.x + d.cols; ++x) {
      const double xd = x;
      double u = c[0] * xd + c[1] * yd + c[2];
      double v = c[3] * xd + c[4] * yd + c[5];
      if constexpr (Perspective) {
        const double w = c[6] * xd + c[7] * yd + c[8];
        u /= w;
        v /= w;
      }
      // Also false for NaN and the infinities of a position at infinity.
      if (!(u >= u_lo && u < u_hi && v >= v_lo && v < v_hi))
        continue;
      T* p = out + std::ptrdiff_t{x} * Ch;
      if constexpr (Mode == Resampling::kNearest)
        sampleNearest(s, u, v, p);
      else if constexpr (Mode == Resampling::kLinear)
        sampleLinear(s, u, v, p);
      else
        sampleCubic(s, u, v, p);
      written = true;
    }
  }
  return written;
}

double determinant(const double* c, bool perspective) noexcept
{
  if (!perspective)
    return c[0] * c[4] - c[1] * c[3];
  return c[0] * (c[4] * c[8] - c[5] * c[7]) - c[1] * (c[3] * c[8] - c[5] * c[6]) +
         c[2] * (c[3] * c[7] - c[4] * c[6]);
}

template <class T, int Ch, bool Perspective>
int warp(const T* src, std::int32_t src_step, WarpRegion sr, T* dst, std::int32_t dst_step,
         WarpRegion dr, const double* c, Resampling mode) noexcept
{
  if (src == nullptr || dst == nullptr || c == nullptr)
    return kStatusNullPointer;
  if (sr.cols <= 0 || sr.rows <= 0 || dr.cols <= 0 || dr.rows <= 0)
    return kStatusSizeError;
  if (mode != Resampling::kNearest && mode != Resampling::kLinear && mode != Resampling::kCubic)
    return kStatusInterpolationError;
  if (determinant(c, Perspective) == 0.0)
    return kStatusCoefficientError;
  const Source<T, Ch> s{src, src_step, sr.x, sr.y, sr.x + sr.cols - 1, sr.y + sr.rows - 1};
  bool written = false;
  switch (mode) {
  case Resampling::kNearest:
    written = warpPixels<T, Ch, Perspective, Resampling::kNearest>(s, dst, dst_step, dr, c);
    break;
  case Resampling::kLinear:
    written = warpPixels<T, Ch, Perspective, Resampling::kLinear>(s, dst, dst_step, dr, c);
    break;
  default:
    written = warpPixels<T, Ch, Perspective, Resampling::kCubic>(s, dst, dst_step, dr, c);
    break;
  }
  return written ? kStatusOk : kStatusNothingToWarp;
}

} // namespace

int warpAffine8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion src_roi,
                 std::uint8_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                 const double coeffs[6], int channels, Resampling mode) noexcept
{
  switch (channels) {
  case 1:
    return warp<std::uint8_t, 1, false>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs,
                                        mode);
  case 3:
    return warp<std::uint8_t, 3, false>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs,
                                        mode);
  case 4:
    return warp<std::uint8_t, 4, false>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs,
                                        mode);
  default:
    if (src == nullptr || dst == nullptr || coeffs == nullptr)
      return kStatusNullPointer;
    if (src_roi.cols <= 0 || src_roi.rows <= 0 || dst_roi.cols <= 0 || dst_roi.rows <= 0)
      return kStatusSizeError;
    return kStatusBadArgument;
  }
}

int warpAffine16u(const std::uint16_t* src, std::int32_t src_step, WarpRegion src_roi,
                  std::uint16_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                  const double coeffs[6], Resampling mode) noexcept
{
  return warp<std::uint16_t, 1, false>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs,
                                       mode);
}

int warpAffine32f(const float* src, std::int32_t src_step, WarpRegion src_roi, float* dst,
                  std::int32_t dst_step, WarpRegion dst_roi, const double coeffs[6],
                  Resampling mode) noexcept
{
  return warp<float, 1, false>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs, mode);
}

int warpPerspective8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion src_roi,
                      std::uint8_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                      const double coeffs[9], Resampling mode) noexcept
{
  return warp<std::uint8_t, 1, true>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs,
                                     mode);
}

} // namespace ov::image::primitives
