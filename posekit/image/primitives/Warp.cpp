#include "posekit/image/primitives/Warp.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/detail/ResamplingKernels.h"
#include "posekit/image/detail/WarpSource.h"
#include "posekit/image/primitives/WarpSse2.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ov::image::primitives {

using ov::image::detail::pixelFromSample;
using ov::image::detail::rowOf;
using ov::image::detail::WarpSource;

namespace {

template <class T, int Ch>
void sampleNearest(const WarpSource<T, Ch>& s, double u, double v, T* out) noexcept
{
  const T* p = s.at(ov::image::detail::roundToEven(u), ov::image::detail::roundToEven(v));
  for (int c = 0; c < Ch; ++c)
    out[c] = p[c];
}

// Positions are inside the region, so not negative: truncation is the floor. Inside the
// region's last row and column the four taps need no clamping (the common case, kept inline).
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
      out[c] = static_cast<T>(ov::image::detail::roundToEven(blend));
  }
}

template <class T, int Ch>
void sampleCubic(const WarpSource<T, Ch>& s, double u, double v, T* out) noexcept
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
bool warpPixels(const WarpSource<T, Ch>& s, T* dst, std::int32_t dst_step, WarpRegion d,
                const double* c, SimdLevel simd) noexcept
{
  constexpr bool kFixedAffine = !Perspective && Mode == Resampling::kLinear &&
                                std::is_same_v<T, std::uint8_t> && Ch == 1;
  const double u_lo = s.x0;
  const double u_hi = static_cast<double>(s.x1) + 1.0;
  const double v_lo = s.y0;
  const double v_hi = static_cast<double>(s.y1) + 1.0;
  bool written = false;
  for (std::int32_t y = d.y; y < d.y + d.rows; ++y) {
    T* out = rowOf(dst, dst_step, y);
    // The products of y once a row: the sums keep their order, so their bits.
    const double uy = c[1] * y;
    const double vy = c[4] * y;
    const double wy = c[7] * y;
    if constexpr (kFixedAffine) {
#if defined(__SSE2__)
      if (simd >= SimdLevel::kSse2 && sse2::fitsFixedLanes(s)) {
        written = sse2::warpLinearFixedRow(s, c, uy, vy, d.x, d.x + d.cols, out) || written;
        continue;
      }
#endif
      double xd = d.x;
      for (std::int32_t x = d.x; x < d.x + d.cols; ++x, xd += 1.0)
        written = ov::image::detail::warpLinearFixedPixel(s, c, xd, uy, vy, out + x) || written;
      continue;
    }
    (void)simd;
    double xd = d.x;
    for (std::int32_t x = d.x; x < d.x + d.cols; ++x, xd += 1.0) {
      double u = c[0] * xd + uy + c[2];
      double v = c[3] * xd + vy + c[5];
      if constexpr (Perspective) {
        const double w = c[6] * xd + wy + c[8];
        u /= w;
        v /= w;
      }
      // Also false for NaN and the infinities of a position at infinity.
      if (!(u >= u_lo && u < u_hi && v >= v_lo && v < v_hi))
        continue;
      T* p = out + std::ptrdiff_t{x} * Ch;
      if constexpr (Mode == Resampling::kNearest)
        sampleNearest(s, u, v, p);
      else if constexpr (Mode == Resampling::kLinear && std::is_same_v<T, std::uint8_t> && Ch == 1)
        ov::image::detail::sampleLinearFixed(s, u, v, p); // the perspective warp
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
         WarpRegion dr, const double* c, Resampling mode,
         SimdLevel simd = SimdLevel::kScalar) noexcept
{
  if (src == nullptr || dst == nullptr || c == nullptr)
    return kStatusNullPointer;
  if (sr.cols <= 0 || sr.rows <= 0 || dr.cols <= 0 || dr.rows <= 0)
    return kStatusSizeError;
  if (mode != Resampling::kNearest && mode != Resampling::kLinear && mode != Resampling::kCubic)
    return kStatusInterpolationError;
  if (determinant(c, Perspective) == 0.0)
    return kStatusCoefficientError;
  const WarpSource<T, Ch> s{src, src_step, sr.x, sr.y, sr.x + sr.cols - 1, sr.y + sr.rows - 1};
  bool written = false;
  switch (mode) {
  case Resampling::kNearest:
    written = warpPixels<T, Ch, Perspective, Resampling::kNearest>(s, dst, dst_step, dr, c, simd);
    break;
  case Resampling::kLinear:
    written = warpPixels<T, Ch, Perspective, Resampling::kLinear>(s, dst, dst_step, dr, c, simd);
    break;
  default:
    written = warpPixels<T, Ch, Perspective, Resampling::kCubic>(s, dst, dst_step, dr, c, simd);
    break;
  }
  return written ? kStatusOk : kStatusNothingToWarp;
}

} // namespace

int warpAffine8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion src_roi,
                 std::uint8_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                 const double coeffs[6], int channels, Resampling mode, SimdLevel simd) noexcept
{
  switch (channels) {
  case 1:
    return warp<std::uint8_t, 1, false>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs,
                                        mode, simd);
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
