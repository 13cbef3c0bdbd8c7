#pragma once
// Changes of sample type of gray images: saturating casts and scalings of a
// region, each one pass over the cast primitives (primitives/DepthConversion.h).
// convertImageBase (Convert.h) takes them for the pairs of two gray codes that
// they serve; image resampling, gradient features, PNG writing and the trackers
// call them directly.
//
// Every routine resizes the destination to the region and gives it the
// source's chain with the region origin's translation (as the conversions do),
// converts the region when it has pixels, raises image event 7 with 0 for a
// cast and 1 for a scale (also for an empty region), and returns
// isLosslessConversion of its pair.
// - a non-empty region outside the source throws ImageException 1201 "ROI outside of image
//   bounds", the destination untouched;
// - a failing primitive throws ImageOperationException 1202 with its status text, after the
//   destination was resized.
//
// Reentrant: each call writes only its destination.

#include "posekit/image/Image.h"

namespace ov::image::ops::convert::detail {

/// saturateCast: each value carried into the destination type and clamped to its range,
/// GRAY_32F values rounded to the nearest integer (ties to even, NaN 0). Pairs: GRAY_8U into
/// GRAY_16U, GRAY_16S, GRAY_32U, GRAY_32S, GRAY_32F; GRAY_8S into GRAY_32S, GRAY_32F; GRAY_16U
/// into GRAY_32S, GRAY_32F, GRAY_8U; GRAY_16S into GRAY_32F, GRAY_8U; GRAY_32S into GRAY_8U,
/// GRAY_8S; GRAY_32F into GRAY_8U, GRAY_8S, GRAY_16U, GRAY_16S.
constexpr bool hasSaturateCast(ImageCode s, ImageCode d) noexcept
{
  switch (s) {
  case GRAY_8U:
    return d == GRAY_16U || d == GRAY_16S || d == GRAY_32U || d == GRAY_32S || d == GRAY_32F;
  case GRAY_8S:
    return d == GRAY_32S || d == GRAY_32F;
  case GRAY_16U:
    return d == GRAY_32S || d == GRAY_32F || d == GRAY_8U;
  case GRAY_16S:
    return d == GRAY_32F || d == GRAY_8U;
  case GRAY_32S:
    return d == GRAY_8U || d == GRAY_8S;
  case GRAY_32F:
    return d == GRAY_8U || d == GRAY_8S || d == GRAY_16U || d == GRAY_16S;
  default:
    return false;
  }
}

/// scale without bounds: the whole range of the source type onto the whole range of the
/// destination type, exactly through the offset values (the sign bit flipped between the
/// signed and unsigned types of one width, x 257, x 257 - 32768, x 16843009 - 2^31 up from
/// GRAY_8U, and the truncating / 257 and / 16843009 down to it). Pairs: GRAY_8U with GRAY_8S
/// both ways, GRAY_16U with GRAY_16S both ways, GRAY_32U with GRAY_32S both ways; GRAY_8U into
/// GRAY_16U, GRAY_16S, GRAY_32S; GRAY_16U, GRAY_16S and GRAY_32S into GRAY_8U.
constexpr bool hasScale(ImageCode s, ImageCode d) noexcept
{
  switch (s) {
  case GRAY_8U:
    return d == GRAY_8S || d == GRAY_16U || d == GRAY_16S || d == GRAY_32S;
  case GRAY_8S:
    return d == GRAY_8U;
  case GRAY_16U:
    return d == GRAY_16S || d == GRAY_8U;
  case GRAY_16S:
    return d == GRAY_16U || d == GRAY_8U;
  case GRAY_32U:
    return d == GRAY_32S;
  case GRAY_32S:
    return d == GRAY_32U || d == GRAY_8U;
  default:
    return false;
  }
}

template <ImageCode S, ImageCode D>
requires(hasSaturateCast(S, D)) bool saturateCast(const Image<S>& src, const ov::geom::iRect2D& roi,
                                                  Image<D>& dst);

template <ImageCode S, ImageCode D>
requires(hasScale(S, D)) bool scale(const Image<S>& src, const ov::geom::iRect2D& roi,
                                    Image<D>& dst);

/// GRAY_8U onto [v_min, v_max]: v_min + v (v_max - v_min) / 255 in double, rounded once to
/// float; 0 gives v_min and 255 v_max.
/// - throws ImageOperationException 1202 (the scale-range status) for a region with pixels
///   unless both bounds are finite and v_max > v_min.
bool scale(const Image<GRAY_8U>& src, const ov::geom::iRect2D& roi, Image<GRAY_32F>& dst,
           float v_min, float v_max);

/// [v_min, v_max] onto GRAY_8U: (v - v_min) 255 / (v_max - v_min) in double, rounded to the
/// nearest integer (ties to even) and saturated; NaN gives 0. Equal bounds are first widened by
/// one unit in the last place: v_max upwards, or v_min downwards when v_max is the largest
/// float.
/// - throws ImageOperationException 1202 (the scale-range status) for a region with pixels
///   unless both bounds are finite and, after the widening, v_max > v_min.
bool scale(const Image<GRAY_32F>& src, const ov::geom::iRect2D& roi, Image<GRAY_8U>& dst,
           float v_min, float v_max);

/// The scalings to GRAY_8U without bounds, over the whole source: the scale rule of the
/// conversions (GRAY_32U / 16843009, GRAY_64U / 72340172838076673; GRAY_32F and GRAY_64F from
/// minus to plus their largest finite value onto 0 to 255 about the midpoints, saturated and
/// truncated, so that every ordinary value gives 127).
bool scale(const Image<GRAY_32U>& src, Image<GRAY_8U>& dst);
bool scale(const Image<GRAY_64U>& src, Image<GRAY_8U>& dst);
bool scale(const Image<GRAY_32F>& src, Image<GRAY_8U>& dst);
bool scale(const Image<GRAY_64F>& src, Image<GRAY_8U>& dst);

} // namespace ov::image::ops::convert::detail

namespace ov::image::ops::convert {

/// The bounded scalings, for callers outside the image core: detail::scale with the bounds as
/// given.
bool scale(const Image<GRAY_8U>& src, const ov::geom::iRect2D& roi, Image<GRAY_32F>& dst,
           float v_min, float v_max);
bool scale(const Image<GRAY_32F>& src, const ov::geom::iRect2D& roi, Image<GRAY_8U>& dst,
           float v_min, float v_max);

} // namespace ov::image::ops::convert
