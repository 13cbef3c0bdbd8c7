#pragma once
// Private to posekit/image: the conversion routines on images whose codes the
// caller has established, so that the dispatch needs no typed image and the
// typed entries are thin. Each follows the operation frame: initFromSourceROI,
// the pixel work when the region has pixels, event 7, the lossless flag.
//
// Where each pair goes (convertPair, ConvertPair.h):
//   same code                      copy, no event 7
//   pixel-format pair              convertPixelFormat (ConvertPixelFormat.cpp), method ignored
//   two gray codes                 the method checked first; per method the cast primitive
//                                  (castImage, CastAndScale.cpp) where one serves the pair,
//                                  else the pixel-wise routine of that method
//   gray into colour or YUV, and
//   colour or YUV into gray        the pixel-wise routine taking the method at every pixel
//   the rest                       the pixel-wise routine without a method

#include "posekit/image/ImageBase.h"

#include <cstdint>

namespace ov::image::ops::convert::detail {

constexpr bool isGrayCode(ImageCode c) noexcept
{
  switch (c) {
  case GRAY_8U:
  case GRAY_16U:
  case GRAY_32U:
  case GRAY_64U:
  case GRAY_32F:
  case GRAY_64F:
  case GRAY_8S:
  case GRAY_16S:
  case GRAY_32S:
    return true;
  default:
    return false;
  }
}

constexpr bool isColourCode(ImageCode c) noexcept
{
  return c == BGRA_32U || c == ARGB_32U || c == BGR_24U || c == RGB_24U;
}

constexpr bool isYuvCode(ImageCode c) noexcept
{
  return c == I420 || c == YUY2;
}

/// The pixel-format conversion of a pair of hasPixelFormatConversion (Convert.h); instances
/// exist for those pairs only.
template <ImageCode S, ImageCode D>
bool convertPixelFormat(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst);
/// GRAY_8U into BIT, set from threshold up.
bool convertGrayToBit(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst,
                      std::uint8_t threshold);

/// The cast primitives' conversion of a pair: Method 0 for the pairs of hasSaturateCast, 1 for
/// those of hasScale (CastAndScale.h).
template <ImageCode S, ImageCode D, int Method>
bool castImage(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst);

/// The pair entry on images of codes S and D (ConvertPair.h).
template <ImageCode S, ImageCode D>
bool convertPair(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst, int method);

/// The second dispatch step: dst's code chosen at run time, or the unsupported-pair failure.
template <ImageCode S>
bool doConvertImageBase(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst,
                        int method);

/// The precondition "false" of a method other than 0 or 1, located in
/// ov::image::ops::convert::convert.
[[noreturn]] void throwBadMethod(int line, const char* file);

} // namespace ov::image::ops::convert::detail
