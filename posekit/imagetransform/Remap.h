#pragma once
// Remapping: every pixel (x, y) of a destination region is sampled from a
// source region at (x_map(x, y), y_map(x, y)), two GRAY_32F tables of source
// column and row in whole-image pixel units. It is the per-frame work of
// map-based rectification (Rectification.h). It writes pixels only: the
// destination keeps its size and chain, so the caller sizes it beforehand and
// gives it its chain afterwards.
//
// One convention for every code: the tables are read at the destination pixel's
// own coordinates, so both have the size of the whole destination image; a
// position outside the source region (half-open: r.x <= u < r.x + cols,
// r.y <= v < r.y + rows; NaN lies nowhere) gives the code's outside value.
//
//   codes                              sampling                              outside
//   GRAY_8U, GRAY_16U, GRAY_32F,       nearest (ties to even), linear or     0 (every byte)
//   BGR_24U, RGB_24U, BGRA_32U,        Catmull-Rom cubic, every byte, taps
//   ARGB_32U (primitives/Remap.h)      clamped into the region, rounded to
//                                      nearest (GRAY_8U linear in 11-bit
//                                      fixed point, within 1 of the exact)
//   BIT, GRAY_32U, GRAY_64U, GRAY_64F, nearest or linear of                  0
//   GRAY_8S, GRAY_16S, GRAY_32S        detail::interpolatePixel (truncated,
//                                      saturated; BIT set from 1)
//   YUY2, I420                         nearest: Y, U, V of the nearest       Y 0, U 128, V 128
//                                      pixel; linear: Y bilinear, clamped
//                                      and truncated, U = V = 128
//
// Every check comes before any pixel is written, in this order:
//   - "src_base.imageCode() == dst_base.imageCode()";
//   - a code outside the sixteen: ImageOperationException 1202 "Unsupported image code.";
//   - "x_map.size() == y_map.size() && x_map.size() == dst.size()";
//   - an empty source or destination region: ImageOperationException 1202 "Zero size image
//     passed"; a region outside its image: "src_roi.isInside(src.rect())",
//     "dst_roi.isInside(dst.rect())";
//   - the interpolation: on the codes of the first row, super-sampling and Lanczos give
//     ImageOperationException 1202 with the unsupported-interpolation text; on the others
//     anything but nearest and linear fails "false && \"interpolation mode not supported\"";
//     a value outside 0 .. 4 fails "interpolation < INTERPOLATION_END".
//
// Reentrant: the source and the tables are only read.

#include "posekit/image/Image.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/numerics/IRect2D.h"

namespace ov::image::ops::geom {

/// The codes whose remap runs a pixel primitive.
constexpr bool hasRemapPrimitive(ImageCode code) noexcept
{
  return code == GRAY_8U || code == GRAY_16U || code == GRAY_32F || code == BGR_24U ||
         code == RGB_24U || code == BGRA_32U || code == ARGB_32U;
}

/// Fills dst_roi of dst from src_roi of src through the tables; the checks above.
void remapImageBase(const ImageBase& src_base, const ov::geom::iRect2D& src_roi,
                    const Image<GRAY_32F>& x_map, const Image<GRAY_32F>& y_map,
                    ImageBase& dst_base, const ov::geom::iRect2D& dst_roi,
                    Interpolation interpolation);

/// The typed form, for the codes of hasRemapPrimitive.
template <ImageCode C>
requires(hasRemapPrimitive(C)) void remap(const Image<C>& src, const ov::geom::iRect2D& src_roi,
                                          const Image<GRAY_32F>& x_map,
                                          const Image<GRAY_32F>& y_map, Image<C>& dst,
                                          const ov::geom::iRect2D& dst_roi,
                                          Interpolation interpolation)
{
  remapImageBase(src, src_roi, x_map, y_map, dst, dst_roi, interpolation);
}

namespace detail {
/// The typed form of the other codes.
template <ImageCode C>
requires(!hasRemapPrimitive(C)) void remapReference(const Image<C>& src,
                                                    const ov::geom::iRect2D& src_roi,
                                                    const Image<GRAY_32F>& x_map,
                                                    const Image<GRAY_32F>& y_map, Image<C>& dst,
                                                    const ov::geom::iRect2D& dst_roi,
                                                    Interpolation interpolation)
{
  remapImageBase(src, src_roi, x_map, y_map, dst, dst_roi, interpolation);
}
} // namespace detail

} // namespace ov::image::ops::geom
