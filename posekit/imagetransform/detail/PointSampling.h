#pragma once
// Private to posekit/imagetransform: the per-pixel resampling of the codes without a
// pixel primitive, shared by the remap and the radial undistortion. Each destination
// pixel of a region takes its source position from a functor; a position in the source
// region (half-open, NaN nowhere) is sampled, any other gives the code's outside value.
//
//   BIT, gray codes  detail::interpolatePixel (nearest or linear); outside 0
//   BGRA_32U,        each byte: nearest, or bilinear clamped to [0, 255] and truncated;
//   ARGB_32U         outside four zero bytes
//   YUY2, I420       nearest: Y, U and V of the nearest pixel; linear: Y bilinear clamped
//                    and truncated, U = V = 128; outside Y 0, U = V = 128

#include "posekit/image/Image.h"
#include "posekit/image/ops/InterpolatePixel.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/numerics/IRect2D.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ov::image::ops::geom::detail {

/// Byte channel k of pixel (i, j) of a one-plane code of Ch bytes a pixel, clamped into r.
template <int Ch>
std::uint8_t clampedByte(const ImageBase& src, std::int32_t i, std::int32_t j,
                         const ov::geom::iRect2D& r, int k)
{
  const std::int32_t ci = std::clamp(i, r.x(), r.x() + r.cols() - 1);
  const std::int32_t cj = std::clamp(j, r.y(), r.y() + r.rows() - 1);
  return src.rowPointer(cj)[std::ptrdiff_t{ci} * Ch + k];
}

/// The Y sample of pixel (i, j) of a YUV image (YUY2 or I420), clamped into r.
template <ImageCode C>
std::uint8_t clampedLuma(const ImageBase& src, std::int32_t i, std::int32_t j,
                         const ov::geom::iRect2D& r)
{
  return clampedByte<C == YUY2 ? 2 : 1>(src, i, j, r, 0);
}

/// Bilinear of four byte taps at fractions (fx, fy), clamped to [0, 255] and truncated.
inline std::uint8_t truncatedBlend(double p00, double p10, double p01, double p11, double fx,
                                   double fy) noexcept
{
  const double blend =
      ((1.0 - fx) * p00 + fx * p10) * (1.0 - fy) + ((1.0 - fx) * p01 + fx * p11) * fy;
  return static_cast<std::uint8_t>(std::clamp(blend, 0.0, 255.0));
}

/// Writes Y, U and V of pixel (x, y) of a YUY2 or I420 image.
template <ImageCode C>
void setYuv(ImageBase& dst, std::int32_t x, std::int32_t y, std::uint8_t Y, std::uint8_t U,
            std::uint8_t V)
{
  if constexpr (C == YUY2) {
    unsigned char* row = dst.plane(0u).rowPointer(y);
    row[std::ptrdiff_t{2} * x] = Y;
    row[std::ptrdiff_t{4} * (x / 2) + 1] = U;
    row[std::ptrdiff_t{4} * (x / 2) + 3] = V;
  } else {
    dst.plane(0u).rowPointer(y)[x] = Y;
    dst.plane(1u).rowPointer(y / 2)[x / 2] = U;
    dst.plane(2u).rowPointer(y / 2)[x / 2] = V;
  }
}

/// Reads Y, U and V of pixel (x, y) of a YUY2 or I420 image.
template <ImageCode C>
void yuvAt(const ImageBase& src, std::int32_t x, std::int32_t y, std::uint8_t yuv[3])
{
  if constexpr (C == YUY2) {
    const unsigned char* row = src.plane(0u).rowPointer(y);
    yuv[0] = row[std::ptrdiff_t{2} * x];
    yuv[1] = row[std::ptrdiff_t{4} * (x / 2) + 1];
    yuv[2] = row[std::ptrdiff_t{4} * (x / 2) + 3];
  } else {
    yuv[0] = src.plane(0u).rowPointer(y)[x];
    yuv[1] = src.plane(1u).rowPointer(y / 2)[x / 2];
    yuv[2] = src.plane(2u).rowPointer(y / 2)[x / 2];
  }
}

/// One destination pixel (x, y) from the source at (u, v), which lies in r.
template <ImageCode C, Interpolation I>
void samplePixel(const Image<C>& src, const ov::geom::iRect2D& r, double u, double v,
                 Image<C>& dst, std::int32_t x, std::int32_t y)
{
  static_assert(I == INTERPOLATION_NN || I == INTERPOLATION_LINEAR);
  if constexpr (C == YUY2 || C == I420) {
    if constexpr (I == INTERPOLATION_NN) {
      const std::int32_t i = std::clamp(ov::image::detail::roundToEven(u), r.x(), r.x() + r.cols() - 1);
      const std::int32_t j = std::clamp(ov::image::detail::roundToEven(v), r.y(), r.y() + r.rows() - 1);
      std::uint8_t yuv[3];
      yuvAt<C>(src, i, j, yuv);
      setYuv<C>(dst, x, y, yuv[0], yuv[1], yuv[2]);
    } else {
      const auto i = static_cast<std::int32_t>(u);
      const auto j = static_cast<std::int32_t>(v);
      const std::uint8_t Y = truncatedBlend(
          clampedLuma<C>(src, i, j, r), clampedLuma<C>(src, i + 1, j, r),
          clampedLuma<C>(src, i, j + 1, r), clampedLuma<C>(src, i + 1, j + 1, r), u - i, v - j);
      setYuv<C>(dst, x, y, Y, 128, 128);
    }
  } else if constexpr (C == BGRA_32U || C == ARGB_32U) {
    unsigned char* out = dst.plane(0u).rowPointer(y) + std::ptrdiff_t{4} * x;
    if constexpr (I == INTERPOLATION_NN) {
      const std::int32_t i = ov::image::detail::roundToEven(u);
      const std::int32_t j = ov::image::detail::roundToEven(v);
      for (int k = 0; k < 4; ++k)
        out[k] = clampedByte<4>(src, i, j, r, k);
    } else {
      const auto i = static_cast<std::int32_t>(u);
      const auto j = static_cast<std::int32_t>(v);
      for (int k = 0; k < 4; ++k)
        out[k] = truncatedBlend(clampedByte<4>(src, i, j, r, k), clampedByte<4>(src, i + 1, j, r, k),
                                clampedByte<4>(src, i, j + 1, r, k),
                                clampedByte<4>(src, i + 1, j + 1, r, k), u - i, v - j);
    }
  } else {
    setPixelValue<C>(dst, x, y, interpolatePixel<C, I>(src, u, v, r));
  }
}

/// Writes the outside value into destination pixel (x, y).
template <ImageCode C> void setOutside(Image<C>& dst, std::int32_t x, std::int32_t y)
{
  if constexpr (C == YUY2 || C == I420)
    setYuv<C>(dst, x, y, 0, 128, 128);
  else if constexpr (C == BGRA_32U || C == ARGB_32U)
    std::fill_n(dst.plane(0u).rowPointer(y) + std::ptrdiff_t{4} * x, 4, std::uint8_t{0});
  else
    setPixelValue<C>(dst, x, y, PixelOf<C>{});
}

/// Every pixel of dst_roi, rows outer, from src_roi at position(x, y, u, v).
template <ImageCode C, Interpolation I, class Position>
void resampleReference(const Image<C>& src, const ov::geom::iRect2D& src_roi, Image<C>& dst,
                       const ov::geom::iRect2D& dst_roi, const Position& position)
{
  const double u_lo = src_roi.x();
  const double u_hi = double(src_roi.x()) + src_roi.cols();
  const double v_lo = src_roi.y();
  const double v_hi = double(src_roi.y()) + src_roi.rows();
  for (std::int32_t y = dst_roi.y(); y < dst_roi.y() + dst_roi.rows(); ++y)
    for (std::int32_t x = dst_roi.x(); x < dst_roi.x() + dst_roi.cols(); ++x) {
      double u;
      double v;
      position(x, y, u, v);
      if (u >= u_lo && u < u_hi && v >= v_lo && v < v_hi)
        samplePixel<C, I>(src, src_roi, u, v, dst, x, y);
      else
        setOutside<C>(dst, x, y);
    }
}

} // namespace ov::image::ops::geom::detail
