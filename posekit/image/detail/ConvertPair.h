#pragma once
// Private to posekit/image: the pair entry of every (source code, destination
// code), choosing the route of the pair (ConvertRoutines.h) when compiling.
// Included by the few sources that instantiate it.

#include "posekit/image/detail/ConvertPixelwise.h"
#include "posekit/image/ops/CastAndScale.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"

namespace ov::image::ops::convert::detail {

/// One method of a pair of two gray codes: the cast primitive where one serves it, else the
/// pixel-wise routine of that method.
template <ImageCode S, ImageCode D, int Method>
bool convertGrayPair(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst)
{
  constexpr bool cast = Method == 0 ? hasSaturateCast(S, D) : hasScale(S, D);
  if constexpr (cast)
    return castImage<S, D, Method>(src, roi, dst);
  else
    return convertPixelwise<S, D, Method>(src, roi, dst);
}

template <ImageCode S, ImageCode D>
bool convertPair(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst, int method)
{
  if constexpr (S == D) {
    // The copy raises its own event, and the copy of an empty region copies nothing.
    ov::image::detail::initFromSourceROI(src, roi, dst);
    ops::create::detail::copyRegion(src, roi, dst, dst.rect());
    return isLosslessConversion(S, D);
  } else if constexpr (S == GRAY_8U && D == BIT) {
    return convertGrayToBit(src, roi, dst, 127);
  } else if constexpr (hasPixelFormatConversion(S, D)) {
    return convertPixelFormat<S, D>(src, roi, dst);
  } else if constexpr (isGrayCode(S) && isGrayCode(D)) {
    if (method == 0)
      return convertGrayPair<S, D, 0>(src, roi, dst);
    if (method == 1)
      return convertGrayPair<S, D, 1>(src, roi, dst);
    throwBadMethod(__LINE__, __FILE__);
  } else if constexpr ((isGrayCode(S) && (isColourCode(D) || isYuvCode(D))) ||
                       ((isColourCode(S) || isYuvCode(S)) && isGrayCode(D))) {
    return convertPixelwiseMethod<S, D>(src, roi, dst, method);
  } else {
    return convertPixelwise<S, D, 0>(src, roi, dst);
  }
}

/// "Conversion from ImageCode " + source + " to " + destination + " is not supported.", located
/// in `anonymous-namespace'::doConvertImageBase.
[[noreturn]] void throwUnsupportedDestination(ImageCode src, ImageCode dst, int line,
                                              const char* file);

template <ImageCode S>
bool doConvertImageBase(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst,
                        int method)
{
  bool result = false;
  const bool known = visitImageCode(dst.imageCode(), [&](auto d) {
    result = convertPair<S, decltype(d)::value>(src, roi, dst, method);
  });
  if (!known)
    throwUnsupportedDestination(src.imageCode(), dst.imageCode(), __LINE__, __FILE__);
  return result;
}

} // namespace ov::image::ops::convert::detail

namespace ov::image::ops::convert {

template <ImageCode S, ImageCode D>
bool convert(const Image<S>& src, const ov::geom::iRect2D& roi, Image<D>& dst, int method)
{
  return detail::convertPair<S, D>(src, roi, dst, method);
}

} // namespace ov::image::ops::convert

/// Instantiates the dispatch step and the sixteen typed pair entries of source code S.
#define OV_DETAIL_CONVERT_ENTRY(S, D)                                                              \
  template bool ov::image::ops::convert::convert<S, D>(const Image<S>&, const ov::geom::iRect2D&,  \
                                                       Image<D>&, int);
#define OV_DETAIL_CONVERT_FROM(S)                                                                  \
  template bool ov::image::ops::convert::detail::doConvertImageBase<S>(                            \
      const ImageBase&, const ov::geom::iRect2D&, ImageBase&, int);                                \
  OV_DETAIL_CONVERT_ENTRY(S, BIT)                                                                  \
  OV_DETAIL_CONVERT_ENTRY(S, BGRA_32U)                                                             \
  OV_DETAIL_CONVERT_ENTRY(S, ARGB_32U)                                                             \
  OV_DETAIL_CONVERT_ENTRY(S, BGR_24U)                                                              \
  OV_DETAIL_CONVERT_ENTRY(S, RGB_24U)                                                              \
  OV_DETAIL_CONVERT_ENTRY(S, GRAY_16U)                                                             \
  OV_DETAIL_CONVERT_ENTRY(S, GRAY_32U)                                                             \
  OV_DETAIL_CONVERT_ENTRY(S, GRAY_64U)                                                             \
  OV_DETAIL_CONVERT_ENTRY(S, GRAY_32F)                                                             \
  OV_DETAIL_CONVERT_ENTRY(S, GRAY_64F)                                                             \
  OV_DETAIL_CONVERT_ENTRY(S, GRAY_8S)                                                              \
  OV_DETAIL_CONVERT_ENTRY(S, GRAY_16S)                                                             \
  OV_DETAIL_CONVERT_ENTRY(S, GRAY_32S)                                                             \
  OV_DETAIL_CONVERT_ENTRY(S, GRAY_8U)                                                              \
  OV_DETAIL_CONVERT_ENTRY(S, I420)                                                                 \
  OV_DETAIL_CONVERT_ENTRY(S, YUY2)
