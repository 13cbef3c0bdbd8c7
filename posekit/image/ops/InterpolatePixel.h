#pragma once
// Sampling of one pixel of a gray or BIT image at a real position, the rule of the per-pixel
// warps (Warp.h) and of the remapping built on them. Every fetch at integer (i, j) is
// clamped into the source region (edge pixels repeat).
//
//   INTERPOLATION_NN      each coordinate to the nearest integer, halves to the even one
//   INTERPOLATION_LINEAR  i and j the coordinates truncated toward zero, fx and fy the rest;
//                         ((1 - fx) p00 + fx p10)(1 - fy) + ((1 - fx) p01 + fx p11) fy in
//                         double, clamped to the type's range and truncated toward zero (a
//                         double is only clamped); a BIT pixel counts 0 or 1 and is set only
//                         when the blend reaches 1. At an integer position the blend is the
//                         pixel itself, exactly (64-bit values do not pass through a double).
//
// Reentrant; reads src only.

#include "posekit/image/Image.h"
#include "posekit/image/detail/ConvertValue.h"
#include "posekit/image/detail/ResamplingKernels.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/numerics/IRect2D.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace ov::image::ops::geom::detail {

template <ImageCode C> using PixelOf = typename ImageCodeTraits<C>::PixelValue;

/// The value of pixel (i, j), which lies in the image.
template <ImageCode C> PixelOf<C> pixelValue(const ImageBase& image, std::int32_t i, std::int32_t j)
{
  const unsigned char* row = image.rowPointer(j);
  if constexpr (C == BIT)
    return (row[i / 8] & (0x80 >> (i & 7))) != 0;
  else
    return reinterpret_cast<const PixelOf<C>*>(row)[i];
}

/// Writes pixel (i, j), which lies in the image.
template <ImageCode C> void setPixelValue(ImageBase& image, std::int32_t i, std::int32_t j, PixelOf<C> v)
{
  unsigned char* row = image.plane(0u).rowPointer(j);
  if constexpr (C == BIT) {
    const auto mask = static_cast<unsigned char>(0x80 >> (i & 7));
    row[i / 8] = v ? static_cast<unsigned char>(row[i / 8] | mask)
                   : static_cast<unsigned char>(row[i / 8] & ~mask);
  } else {
    reinterpret_cast<PixelOf<C>*>(row)[i] = v;
  }
}

/// The clamped fetch.
template <ImageCode C>
PixelOf<C> clampedPixel(const ImageBase& src, std::int32_t i, std::int32_t j,
                        const ov::geom::iRect2D& roi)
{
  return pixelValue<C>(src, std::clamp(i, roi.x(), roi.x() + roi.cols() - 1),
                       std::clamp(j, roi.y(), roi.y() + roi.rows() - 1));
}

/// A coordinate limited to where every tap clamps to the region's edge anyway, so that
/// positions far outside never overflow the integer conversion.
inline double limitedCoordinate(double v, std::int32_t first, std::int32_t count) noexcept
{
  return std::clamp(v, double(first) - 1.0, double(first) + double(count));
}

/// - requires: a non-empty roi inside src, and I either INTERPOLATION_NN or INTERPOLATION_LINEAR.
template <ImageCode C, Interpolation I>
PixelOf<C> interpolatePixel(const Image<C>& src, double x, double y, const ov::geom::iRect2D& roi)
{
  static_assert(I == INTERPOLATION_NN || I == INTERPOLATION_LINEAR);
  static_assert(ImageCodeTraits<C>::planes == 1 && std::is_arithmetic_v<PixelOf<C>>,
                "gray codes and BIT");
  using T = PixelOf<C>;
  x = limitedCoordinate(x, roi.x(), roi.cols());
  y = limitedCoordinate(y, roi.y(), roi.rows());
  if constexpr (I == INTERPOLATION_NN) {
    return clampedPixel<C>(src, ov::image::detail::roundToEven(x), ov::image::detail::roundToEven(y),
                           roi);
  } else {
    const auto i = static_cast<std::int32_t>(x);
    const auto j = static_cast<std::int32_t>(y);
    const double fx = x - i;
    const double fy = y - j;
    const T p00 = clampedPixel<C>(src, i, j, roi);
    if (fx == 0.0 && fy == 0.0)
      return p00;
    const auto d = [](T v) { return static_cast<double>(v); };
    const double p10 = d(clampedPixel<C>(src, i + 1, j, roi));
    const double p01 = d(clampedPixel<C>(src, i, j + 1, roi));
    const double p11 = d(clampedPixel<C>(src, i + 1, j + 1, roi));
    const double blend =
        ((1.0 - fx) * d(p00) + fx * p10) * (1.0 - fy) + ((1.0 - fx) * p01 + fx * p11) * fy;
    if constexpr (C == BIT) {
      return blend >= 1.0; // below 0 false, else limited to 1 and truncated
    } else if constexpr (std::is_floating_point_v<T>) {
      constexpr double top = std::numeric_limits<T>::max();
      return std::isnan(blend) ? static_cast<T>(blend) : static_cast<T>(std::clamp(blend, -top, top));
    } else
      return ov::image::ops::convert::detail::truncatedValue<T>(blend);
  }
}

} // namespace ov::image::ops::geom::detail
