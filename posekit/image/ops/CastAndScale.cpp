/*
 * Converts gray images between sample types, by saturating cast or by scaling. The region forms
 * run through castFrame, which prepares the destination, hands the rows to a primitive and raises
 * the event; the pair templates reach it through castImage, while the two bounded scalings pass a
 * lambda carrying their bounds. The whole-image scalings to GRAY_8U go to convertPixelwise
 * instead.
 */
#include "posekit/image/ops/CastAndScale.h"

#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/ConvertPixelwise.h"
#include "posekit/image/primitives/DepthConversion.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace ov::image::ops::convert {

using ov::geom::iRect2D;

namespace detail {

namespace {

// Runs the frame around one primitive call over the region's rows.
template <class Work>
bool castFrame(const ImageBase& src, const iRect2D& roi, ImageBase& dst, int method, ImageCode s,
               ImageCode d, Work work)
{
  // False means there are no pixels to convert, and the event is still raised; a failing primitive
  // throws here and so skips the event. Writing starts at row 0 of the destination, which was just
  // resized to the region, while reading starts at the region's corner in the source.
  if (ov::image::detail::initFromSourceROI(src, roi, dst))
    OV_IMAGE_CHECK_STATUS(work(ippadapters::constIppImageBytePointer(src, roi), src.stepBytes(),
                               dst.rowPointer(0), dst.stepBytes(), roi.cols(), roi.rows()));
  ov::image::detail::notifyImageOperation(src, dst, method);
  return isLosslessConversion(s, d);
}

} // namespace

// The images arrive as ImageBase, so the caller must pass ones whose codes are S and D: nothing
// here compares them, and a mismatch would read or write rows with the wrong element type.
template <ImageCode S, ImageCode D, int Method>
bool castImage(const ImageBase& src, const iRect2D& roi, ImageBase& dst)
{
  using Es = Element<S>;
  using Ed = Element<D>;
  if constexpr (Method == 0) {
    static_assert(hasSaturateCast(S, D));
    return castFrame(src, roi, dst, 0, S, D, primitives::saturateRows<Es, Ed>);
  } else {
    static_assert(hasScale(S, D));
    return castFrame(src, roi, dst, 1, S, D, primitives::scaleRows<Es, Ed>);
  }
}

template <ImageCode S, ImageCode D>
requires(hasSaturateCast(S, D)) bool saturateCast(const Image<S>& src, const iRect2D& roi,
                                                  Image<D>& dst)
{
  return castImage<S, D, 0>(src, roi, dst);
}

template <ImageCode S, ImageCode D>
requires(hasScale(S, D)) bool scale(const Image<S>& src, const iRect2D& roi, Image<D>& dst)
{
  return castImage<S, D, 1>(src, roi, dst);
}

bool scale(const Image<GRAY_8U>& src, const iRect2D& roi, Image<GRAY_32F>& dst, float v_min,
           float v_max)
{
  return castFrame(src, roi, dst, 1, GRAY_8U, GRAY_32F,
                   [=](const std::uint8_t* s, std::int32_t ss, std::uint8_t* d, std::int32_t ds,
                       std::int32_t cols, std::int32_t rows) {
                     return primitives::scaleBytesToFloat(s, ss, d, ds, cols, rows, v_min, v_max);
                   });
}

bool scale(const Image<GRAY_32F>& src, const iRect2D& roi, Image<GRAY_8U>& dst, float v_min,
           float v_max)
{
  // Equal bounds would map nothing; one unit in the last place apart they make a step at the
  // bound, and stay apart at every magnitude.
  if (v_min == v_max) {
    // Moving FLT_MAX upwards would give infinity, which is refused as a bound, hence the lower
    // bound moves instead. With both bounds 1, v_max becomes 1 + 2^-23: values up to 1 give 0, the
    // next float and those above it 255.
    if (v_max == FLT_MAX)
      v_min = std::nextafter(v_min, -std::numeric_limits<float>::infinity());
    else
      v_max = std::nextafter(v_max, std::numeric_limits<float>::infinity());
  }
  // The lambda copies the bounds, so the widening has to come before it. With bounds 0 and 1, the
  // value 0.5 gives 127.5 and rounds to the even 128.
  return castFrame(src, roi, dst, 1, GRAY_32F, GRAY_8U,
                   [=](const std::uint8_t* s, std::int32_t ss, std::uint8_t* d, std::int32_t ds,
                       std::int32_t cols, std::int32_t rows) {
                     return primitives::scaleFloatToBytes(s, ss, d, ds, cols, rows, v_min, v_max);
                   });
}

bool scale(const Image<GRAY_32U>& src, Image<GRAY_8U>& dst)
{
  return convertPixelwise<GRAY_32U, GRAY_8U, 1>(src, src.rect(), dst);
}

bool scale(const Image<GRAY_64U>& src, Image<GRAY_8U>& dst)
{
  return convertPixelwise<GRAY_64U, GRAY_8U, 1>(src, src.rect(), dst);
}

bool scale(const Image<GRAY_32F>& src, Image<GRAY_8U>& dst)
{
  // Zero lands on 127.5 and is truncated to 127, as are other values small against the float
  // range; use the bounded form to spread a known range over 0 to 255.
  return convertPixelwise<GRAY_32F, GRAY_8U, 1>(src, src.rect(), dst);
}

bool scale(const Image<GRAY_64F>& src, Image<GRAY_8U>& dst)
{
  return convertPixelwise<GRAY_64F, GRAY_8U, 1>(src, src.rect(), dst);
}

// The template bodies live in this source file, so other translation units can link only the pairs
// instantiated below. A pair that hasSaturateCast or hasScale allows but the lists lack compiles
// in a caller and fails at link time; a listed pair that the predicate rejects fails to compile
// here.
#define OV_SATURATE_CAST(S, D)                                                                     \
  template bool castImage<S, D, 0>(const ImageBase&, const iRect2D&, ImageBase&);                  \
  template bool saturateCast<S, D>(const Image<S>&, const iRect2D&, Image<D>&);
#define OV_SCALE(S, D)                                                                             \
  template bool castImage<S, D, 1>(const ImageBase&, const iRect2D&, ImageBase&);                  \
  template bool scale<S, D>(const Image<S>&, const iRect2D&, Image<D>&);

OV_SATURATE_CAST(GRAY_8U, GRAY_16U)
OV_SATURATE_CAST(GRAY_8U, GRAY_16S)
OV_SATURATE_CAST(GRAY_8U, GRAY_32U)
OV_SATURATE_CAST(GRAY_8U, GRAY_32S)
OV_SATURATE_CAST(GRAY_8U, GRAY_32F)
OV_SATURATE_CAST(GRAY_8S, GRAY_32S)
OV_SATURATE_CAST(GRAY_8S, GRAY_32F)
OV_SATURATE_CAST(GRAY_16U, GRAY_32S)
OV_SATURATE_CAST(GRAY_16U, GRAY_32F)
OV_SATURATE_CAST(GRAY_16U, GRAY_8U)
OV_SATURATE_CAST(GRAY_16S, GRAY_32F)
OV_SATURATE_CAST(GRAY_16S, GRAY_8U)
OV_SATURATE_CAST(GRAY_32S, GRAY_8U)
OV_SATURATE_CAST(GRAY_32S, GRAY_8S)
OV_SATURATE_CAST(GRAY_32F, GRAY_8U)
OV_SATURATE_CAST(GRAY_32F, GRAY_8S)
OV_SATURATE_CAST(GRAY_32F, GRAY_16U)
OV_SATURATE_CAST(GRAY_32F, GRAY_16S)

OV_SCALE(GRAY_8U, GRAY_8S)
OV_SCALE(GRAY_8U, GRAY_16U)
OV_SCALE(GRAY_8U, GRAY_16S)
OV_SCALE(GRAY_8U, GRAY_32S)
OV_SCALE(GRAY_8S, GRAY_8U)
OV_SCALE(GRAY_16U, GRAY_16S)
OV_SCALE(GRAY_16U, GRAY_8U)
OV_SCALE(GRAY_16S, GRAY_16U)
OV_SCALE(GRAY_16S, GRAY_8U)
OV_SCALE(GRAY_32U, GRAY_32S)
OV_SCALE(GRAY_32S, GRAY_32U)
OV_SCALE(GRAY_32S, GRAY_8U)

#undef OV_SATURATE_CAST
#undef OV_SCALE

} // namespace detail

bool scale(const Image<GRAY_8U>& src, const iRect2D& roi, Image<GRAY_32F>& dst, float v_min,
           float v_max)
{
  // The qualification is needed: a plain scale would find this very function and recurse without
  // end.
  return detail::scale(src, roi, dst, v_min, v_max);
}

bool scale(const Image<GRAY_32F>& src, const iRect2D& roi, Image<GRAY_8U>& dst, float v_min,
           float v_max)
{
  return detail::scale(src, roi, dst, v_min, v_max);
}

} // namespace ov::image::ops::convert
