#pragma once
// Image conversion: any image, or a rectangular region of it, into an existing
// image of any of the sixteen codes. convertImageBase is the run-time entry
// (pyramids, movies, displays, recorders, rectification and the C interface
// call it); convert is the typed pair entry behind it, one per pair of codes.
//
//   Image<GRAY_8U> gray;
//   convertImageBase(frame, frame.rect(), gray, SCALE); // a YUY2 camera frame, say
//
// Every conversion resizes the destination to the region, gives it a copy of
// the source's chain (with the translation of the region origin appended when
// the region is not the whole source), writes every pixel and returns the
// pair's lossless flag (isLosslessConversion, LosslessConversion.h), which
// depends on the two codes only. It raises image event 7 once with the method
// it applied (0 where the pair has none); same-code pairs copy instead and
// raise the copy's event 6; pairs through an intermediate image raise event 7
// for each of their two steps.
//
// The method:
//   - pairs of two gray codes (GRAY_8U to GRAY_64F, GRAY_8S to GRAY_32S) check
//     it first: 0 saturate cast, 1 scale, anything else the precondition
//     "false" before the destination is touched;
//   - a gray source into a colour or YUV code, or a colour or YUV source into a
//     gray code other than GRAY_8U, applies it at every pixel: the destination
//     is resized, then a value other than 0 or 1 fails the precondition "false"
//     at the first pixel (an empty region passes any value to the event);
//   - every other pair ignores it.
//
// Value rules: saturate cast clamps to the destination's range (the cast
// primitives round floats to the nearest integer, ties to even; the pixel-wise
// routines truncate them); scale maps the whole range of the source's type onto
// the destination's (detail/ConvertValue.h); colours follow
// ops/PixelConversion.h; into BIT a pixel is set from the middle of its type's
// range up (gray 127 for colour and YUV sources); BIT gives 0 and 255, or a
// type's minimum and maximum. Into an integer a NaN gives 0.
//
// Reentrant: a conversion writes only its destination (and, where it has one,
// its own intermediate image); the event hook is called on the caller's thread.

#include "posekit/image/Image.h"
#include "posekit/image/LosslessConversion.h"

#include <cstdint>

namespace ov::image::ops::convert {

enum ConvertMethod : std::int32_t {
  SATURATE_CAST = 0,
  SCALE = 1,
};

/// Converts region roi of src into dst, whose code selects the conversion.
/// - a code of either image outside the sixteen throws ImageOperationException 1202 "Conversion
///   from ImageCode " + source code + " to " + destination code + " is not supported." (codes
///   as unsigned decimal numbers) before anything is touched;
/// - a non-empty roi outside src throws ImageException 1201 "ROI outside of image bounds",
///   dst untouched;
/// - a size the destination's code refuses (odd YUY2 widths, odd I420 sizes) fails its resize;
/// - an I420 source into a colour or YUY2 code needs an even region position ("ROI position
///   for I420 image must be multiple of 2 for both x and y") and size ("ROI size for I420 image
///   must be multiple of 2 for both x and y"), tested after dst is resized.
bool convertImageBase(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst,
                      int method);
/// The whole of src.
bool convertImageBase(const ImageBase& src, ImageBase& dst, int method);
/// The whole of src into a destination of a code known when compiling, as the region form; an
/// unknown source code throws ImageOperationException 1202 "Conversion from ImageCode " +
/// source code + " is not supported.".
template <ImageCode D>
requires(D == BGRA_32U || D == RGB_24U ||
         D == GRAY_8U) bool convertImageBase(const ImageBase& src, Image<D>& dst, int method);

/// The pair entry of (S, D), with the method handling above.
template <ImageCode S, ImageCode D>
bool convert(const Image<S>& src, const ov::geom::iRect2D& roi, Image<D>& dst, int method);

/// The pixel-format pairs, converted without a method: every pair of two of BGRA_32U, ARGB_32U,
/// BGR_24U and RGB_24U; those four into GRAY_8U, and BGR_24U and RGB_24U into I420 and YUY2;
/// GRAY_8U into BGR_24U, RGB_24U, BGRA_32U, ARGB_32U, I420, YUY2 and BIT; BIT into GRAY_8U;
/// I420 into BGR_24U, RGB_24U, BGRA_32U, ARGB_32U, GRAY_8U and YUY2; YUY2 into BGR_24U,
/// RGB_24U, BGRA_32U, GRAY_8U and I420.
constexpr bool hasPixelFormatConversion(ImageCode s, ImageCode d) noexcept
{
  const auto colour = [](ImageCode c) {
    return c == BGRA_32U || c == ARGB_32U || c == BGR_24U || c == RGB_24U;
  };
  if (s == d)
    return false;
  if (colour(s) && colour(d))
    return true;
  if (colour(s) && d == GRAY_8U)
    return true;
  if ((s == BGR_24U || s == RGB_24U) && (d == I420 || d == YUY2))
    return true;
  if (s == GRAY_8U)
    return colour(d) || d == I420 || d == YUY2 || d == BIT;
  if (s == BIT)
    return d == GRAY_8U;
  if (s == I420)
    return colour(d) || d == GRAY_8U || d == YUY2;
  if (s == YUY2)
    return d == BGR_24U || d == RGB_24U || d == BGRA_32U || d == GRAY_8U || d == I420;
  return false;
}

/// A pixel-format pair, as convertImageBase converts it whatever the method. ARGB_32U into
/// GRAY_8U, GRAY_8U and I420 into ARGB_32U, I420 into BGRA_32U (each through RGB_24U) and
/// GRAY_8U into YUY2 (through I420) are two conversions through an intermediate image.
template <ImageCode S, ImageCode D>
requires(hasPixelFormatConversion(S, D)) bool convert(const Image<S>& src,
                                                      const ov::geom::iRect2D& roi, Image<D>& dst);

/// GRAY_8U into BIT with a threshold of one's own: a pixel is set when its value is at least
/// threshold (convertImageBase uses 127). Pass a std::uint8_t: an int selects the pair entry,
/// whose int is the method.
bool convert(const Image<GRAY_8U>& src, const ov::geom::iRect2D& roi, Image<BIT>& dst,
             std::uint8_t threshold);

/// The code in which PNG files store an image of a code: BGRA_32U for the 4-channel codes,
/// BGR_24U for the 3-channel and YUV codes, GRAY_8U for the gray codes, BIT for BIT and any
/// other value.
ImageCode pngStorageCode(ImageCode code) noexcept;

} // namespace ov::image::ops::convert
