/*
 * Fills a destination by mapping each of its pixels back into the source through src_A_dst. Affine
 * warps are dispatched on the image code to a primitive, to a round trip through RGB_24U or to a
 * per-pixel loop, while the perspective warp goes straight to the primitive. The region forms
 * touch pixels alone. The whole-image forms run the checks, build the new transform chain, warp,
 * and store the chain last, so a refused call changes neither pixels nor chain.
 */
#include "posekit/image/ops/Warp.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/detail/RecordedChain.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/InterpolatePixel.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/primitives/Warp.h"
#include "posekit/numerics/IsEqual.h"

namespace ov::image::ops::geom {

using ov::geom::iRect2D;
using ov::matrix::dMatrix3x3;
using ov::string::String;

namespace {

// Being noreturn, it lets the failing cases of the switch below end without a return. The location
// is passed in so that the exception names the place that found the failure.
[[noreturn]] void throwWarpFailure(const char* message, const ov::exception::SourceLocation& where)
{
  throw ov::exception::ImageOperationException(String(message), where);
}

// A warp primitive's status as the warp's result; every failure raises.
bool handleWarpStatus(int status)
{
  switch (status) {
  case primitives::kStatusOk:
    return true;
  // Not a failure: no destination pixel mapped into the source region, which callers see as false.
  case primitives::kStatusNothingToWarp:
    return false;
  case primitives::kStatusNullPointer:
  case primitives::kStatusSizeError:
    throwWarpFailure("Zero size image passed", OV_SOURCE_LOCATION());
  case primitives::kStatusCoefficientError:
    throwWarpFailure("Singular transformation matrix", OV_SOURCE_LOCATION());
  default:
    image::detail::throwIppStatus(status, OV_SOURCE_LOCATION());
  }
}

// constexpr because warpAffineRegion picks its branch with it at compile time, while
// checkRegionForm asks the same question at run time.
constexpr bool hasWarpPrimitive(ImageCode code) noexcept
{
  return code == GRAY_8U || code == GRAY_16U || code == GRAY_32F || code == BGR_24U ||
         code == RGB_24U || code == BGRA_32U || code == ARGB_32U;
}

// The affine form ignores the last row. For rows (2, 0, 5), (0, 3, 7), (0, 0, 1) both forms give
// 6. Callers compare the result with exactly 0, so a nearly singular matrix passes.
double determinant(const dMatrix3x3& a, bool perspective) noexcept
{
  if (!perspective)
    return a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
  return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
         a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
         a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

// The checks of the primitive path, all before any pixel is written (the primitive repeats
// the last two as statuses).
primitives::Resampling checkPrimitiveWarp(const ImageBase& src, const iRect2D& src_roi,
                                          const dMatrix3x3& src_A_dst, const ImageBase& dst,
                                          const iRect2D& dst_roi, Interpolation interpolation,
                                          bool perspective)
{
  // Tested before the region preconditions, so an empty region is reported as a zero size wherever
  // it lies. These calls rely on handleWarpStatus raising for a failure status and drop its return
  // value.
  if (src_roi.isEmpty() || dst_roi.isEmpty())
    handleWarpStatus(primitives::kStatusSizeError);
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  OV_PRECONDITION(dst_roi.isInside(dst.rect()));
  const primitives::Resampling mode = detail::resamplingOf(interpolation);
  // resamplingOf can name these two filters, but the warps refuse them, with the same error that
  // the primitive's own status would raise.
  if (mode == primitives::Resampling::kSuper || mode == primitives::Resampling::kLanczos)
    handleWarpStatus(primitives::kStatusInterpolationError);
  if (determinant(src_A_dst, perspective) == 0.0)
    handleWarpStatus(primitives::kStatusCoefficientError);
  return mode;
}

primitives::WarpRegion regionOf(const iRect2D& r) noexcept
{
  return {r.x(), r.y(), r.cols(), r.rows()};
}

bool warpThroughPrimitive(const ImageBase& src, const iRect2D& src_roi,
                          const dMatrix3x3& src_A_dst, ImageBase& dst, const iRect2D& dst_roi,
                          Interpolation interpolation, bool perspective)
{
  const primitives::Resampling mode =
      checkPrimitiveWarp(src, src_roi, src_A_dst, dst, dst_roi, interpolation, perspective);
  const double* c = src_A_dst.data();
  const primitives::WarpRegion sr = regionOf(src_roi);
  const primitives::WarpRegion dr = regionOf(dst_roi);
  const std::int32_t ss = src.stepBytes();
  // Both base pointers are those of row 0 of the whole image, not of the region. The matrix works
  // in whole-image coordinates, and the regions are passed beside it as limits.
  std::uint8_t* d = dst.plane(0u).rowPointer(0);
  const std::int32_t ds = dst.stepBytes();
  int status = primitives::kStatusOk;
  switch (src.imageCode()) {
  case GRAY_8U:
    // This is the one case that looks at perspective when choosing a primitive. The callers that
    // pass true, the warpPerspective functions, take GRAY_8U images.
    status = perspective
                 ? primitives::warpPerspective8u(src.rowPointer(0), ss, sr, d, ds, dr, c, mode)
                 : primitives::warpAffine8u(src.rowPointer(0), ss, sr, d, ds, dr, c, 1, mode,
                                            primitives::simdLevel());
    break;
  case GRAY_16U:
    status = primitives::warpAffine16u(reinterpret_cast<const std::uint16_t*>(src.rowPointer(0)),
                                       ss, sr, reinterpret_cast<std::uint16_t*>(d), ds, dr, c,
                                       mode);
    break;
  case GRAY_32F:
    status = primitives::warpAffine32f(reinterpret_cast<const float*>(src.rowPointer(0)), ss, sr,
                                       reinterpret_cast<float*>(d), ds, dr, c, mode);
    break;
  // Both byte orders share one call, since the warp treats the three bytes of a pixel alike. The
  // argument 3 is the number of bytes per pixel, as 1 and 4 are in the neighbouring calls.
  case BGR_24U:
  case RGB_24U:
    status = primitives::warpAffine8u(src.rowPointer(0), ss, sr, d, ds, dr, c, 3, mode,
                                      primitives::simdLevel());
    break;
  // Nothing else arrives here: warpAffineRegion filters by hasWarpPrimitive, and warpThroughRgb
  // passes RGB_24U images.
  default: // BGRA_32U, ARGB_32U
    status = primitives::warpAffine8u(src.rowPointer(0), ss, sr, d, ds, dr, c, 4, mode,
                                      primitives::simdLevel());
    break;
  }
  return handleWarpStatus(status);
}

template <ImageCode C>
bool warpThroughRgb(const ImageBase& src, const iRect2D& src_roi, const dMatrix3x3& src_A_dst,
                    ImageBase& dst, const iRect2D& dst_roi, Interpolation interpolation)
{
  // Run on the original images before any conversion, so a bad argument costs no work and leaves
  // dst untouched.
  checkPrimitiveWarp(src, src_roi, src_A_dst, dst, dst_roi, interpolation, false);
  Image<RGB_24U> s;
  // All of src is converted, not just src_roi, because the region and the matrix both count from
  // the corner of the whole image. The temporary destination has dst's full size for the same
  // reason.
  convert::convertImageBase(src, s, convert::SATURATE_CAST);
  Image<RGB_24U> d(dst.size());
  const bool whole = dst_roi == dst.rect();
  if (whole) {
    // The primitive skips pixels that map outside the source, so the background has to be in place
    // before the warp.
    create::set<RGB_24U>({0, 0, 0}, d);
  } else {
    // Only the region makes the round trip, so no pixel outside it is re-quantised.
    Image<RGB_24U> part;
    // Loads the region's present content into d, so that pixels the primitive skips come back with
    // what they held.
    convert::convertImageBase(dst, dst_roi, part, convert::SATURATE_CAST);
    create::detail::copyRegion(part, part.rect(), d, dst_roi);
  }
  const bool sampled =
      warpThroughPrimitive(s, src_roi, src_A_dst, d, dst_roi, interpolation, false);
  // With nothing sampled, a region warp has nothing to write back and dst stays as it was. A whole
  // warp carries on, since its black background must still reach dst.
  if (!sampled && !whole)
    return false;
  // Holds just the converted region, hence the copy from its own corner to dst_roi.
  Image<C> back;
  convert::convertImageBase(d, dst_roi, back, convert::SATURATE_CAST);
  create::detail::copyRegion(back, back.rect(), dst, dst_roi);
  return sampled;
}

void checkReferenceRegions(const ImageBase& src, const iRect2D& src_roi, const ImageBase& dst,
                           const iRect2D& dst_roi)
{
  // The reference warp of an empty region samples nothing; one with pixels must lie inside
  // its image, as everything written or read does.
  if (!src_roi.isEmpty())
    OV_PRECONDITION(src_roi.isInside(src.rect()));
  if (!dst_roi.isEmpty())
    OV_PRECONDITION(dst_roi.isInside(dst.rect()));
}

// Run before the pixel loops are chosen, so that warpAffineReference can take anything other than
// nearest to be linear.
void checkReferenceInterpolation(Interpolation interpolation)
{
  if (interpolation != INTERPOLATION_NN && interpolation != INTERPOLATION_LINEAR)
    OV_IMAGE_PRECONDITION_TEXT(false, "false && \"interpolation mode not supported\"");
}

template <ImageCode C, Interpolation I>
bool referencePixels(const Image<C>& src, const iRect2D& src_roi, const dMatrix3x3& a,
                     Image<C>& dst, const iRect2D& dst_roi)
{
  // The bounds are half-open: with x = 10 and 5 columns, u = 14.9 is sampled and u = 15 is not.
  // Widening to double before the addition keeps the sum from overflowing an int.
  const double u_lo = src_roi.x();
  const double u_hi = double(src_roi.x()) + src_roi.cols();
  const double v_lo = src_roi.y();
  const double v_hi = double(src_roi.y()) + src_roi.rows();
  bool found = false;
  for (std::int32_t y = dst_roi.y(); y < dst_roi.y() + dst_roi.rows(); ++y) {
    for (std::int32_t x = dst_roi.x(); x < dst_roi.x() + dst_roi.cols(); ++x) {
      const double xd = x;
      const double yd = y;
      // With a first row of (1, 0, 5), a second row of (0, 1, 0) and a last row of (0, 0, 1),
      // destination pixel (2, 3) reads the source at (7, 3).
      const double u = a(0, 0) * xd + a(0, 1) * yd + a(0, 2);
      const double v = a(1, 0) * xd + a(1, 1) * yd + a(1, 2);
      const double w = a(2, 0) * xd + a(2, 1) * yd + a(2, 2);
      // Starts as the zero pixel and is stored below whether or not it was sampled, so pixels
      // outside the source are cleared here, unlike on the primitive path.
      detail::PixelOf<C> value{};
      // A NaN coordinate fails these comparisons, so such a pixel gets zero and interpolatePixel
      // is not called.
      if (u >= u_lo && u < u_hi && v >= v_lo && v < v_hi) {
        value = detail::interpolatePixel<C, I>(src, u / w, v / w, src_roi);
        found = true;
      }
      detail::setPixelValue<C>(dst, x, y, value);
    }
  }
  return found;
}

// src_A_dst leads from destination to source, which is the backward direction of a step from
// source to destination. It is therefore stored as it is and not inverted first.
coords::HomographyTransform warpTransform(const dMatrix3x3& src_A_dst)
{
  coords::HomographyTransform h;
  h.setBackwardHomography(src_A_dst);
  return h;
}

void checkAffineLastRow(const dMatrix3x3& src_A_dst)
{
  // Compares with a tolerance, so a last row that has picked up rounding from matrix products
  // still counts as affine.
  OV_PRECONDITION(ov::math::isEqual(0.0, src_A_dst(2, 0)) &&
                  ov::math::isEqual(0.0, src_A_dst(2, 1)) &&
                  ov::math::isEqual(1.0, src_A_dst(2, 2)));
}

// The checks of the region form of src's code, without its pixel work.
void checkRegionForm(const ImageBase& src, const iRect2D& src_roi, const dMatrix3x3& src_A_dst,
                     const ImageBase& dst, const iRect2D& dst_roi, Interpolation interpolation)
{
  const ImageCode code = src.imageCode();
  // These branches must match the dispatch in warpAffineRegion. If a code moves to another path
  // there but not here, warpAffineWhole would check it by the wrong rules before building the
  // chain.
  if (hasWarpPrimitive(code) || code == YUY2 || code == I420) {
    checkPrimitiveWarp(src, src_roi, src_A_dst, dst, dst_roi, interpolation, false);
  } else {
    checkReferenceInterpolation(interpolation);
    checkReferenceRegions(src, src_roi, dst, dst_roi);
  }
}

} // namespace

primitives::Resampling detail::resamplingOf(Interpolation interpolation)
{
  switch (toInterpolationMode(interpolation).interp()) {
  case 1:
    return primitives::Resampling::kNearest;
  case 2:
    return primitives::Resampling::kLinear;
  case 4:
    return primitives::Resampling::kCubic;
  case 8:
    return primitives::Resampling::kSuper;
  // Any remaining interp() value ends up here, so a new mode would be taken for Lanczos, and
  // refused by the warps, until it gets a case of its own.
  default:
    return primitives::Resampling::kLanczos;
  }
}

namespace detail {

template <ImageCode C>
bool warpAffineReference(const Image<C>& src, const iRect2D& src_roi, const dMatrix3x3& src_A_dst,
                         Image<C>& dst, const iRect2D& dst_roi, Interpolation interpolation)
{
  checkReferenceInterpolation(interpolation);
  checkReferenceRegions(src, src_roi, dst, dst_roi);
  // The mode becomes a template argument here, once per call, so the pixel loop has no branch on
  // it.
  if (interpolation == INTERPOLATION_NN)
    return referencePixels<C, INTERPOLATION_NN>(src, src_roi, src_A_dst, dst, dst_roi);
  return referencePixels<C, INTERPOLATION_LINEAR>(src, src_roi, src_A_dst, dst, dst_roi);
}

// The header only declares this template, so these lines are what callers in other source files
// link to. They cover the seven codes that warpAffineRegion sends to the per-pixel path; with
// seven primitive codes and YUY2 and I420 that makes sixteen.
template bool warpAffineReference<BIT>(const Image<BIT>&, const iRect2D&, const dMatrix3x3&,
                                       Image<BIT>&, const iRect2D&, Interpolation);
template bool warpAffineReference<GRAY_32U>(const Image<GRAY_32U>&, const iRect2D&,
                                            const dMatrix3x3&, Image<GRAY_32U>&, const iRect2D&,
                                            Interpolation);
template bool warpAffineReference<GRAY_64U>(const Image<GRAY_64U>&, const iRect2D&,
                                            const dMatrix3x3&, Image<GRAY_64U>&, const iRect2D&,
                                            Interpolation);
template bool warpAffineReference<GRAY_64F>(const Image<GRAY_64F>&, const iRect2D&,
                                            const dMatrix3x3&, Image<GRAY_64F>&, const iRect2D&,
                                            Interpolation);
template bool warpAffineReference<GRAY_8S>(const Image<GRAY_8S>&, const iRect2D&,
                                           const dMatrix3x3&, Image<GRAY_8S>&, const iRect2D&,
                                           Interpolation);
template bool warpAffineReference<GRAY_16S>(const Image<GRAY_16S>&, const iRect2D&,
                                            const dMatrix3x3&, Image<GRAY_16S>&, const iRect2D&,
                                            Interpolation);
template bool warpAffineReference<GRAY_32S>(const Image<GRAY_32S>&, const iRect2D&,
                                            const dMatrix3x3&, Image<GRAY_32S>&, const iRect2D&,
                                            Interpolation);

// Changes the chain and no pixels. The last row is checked first, so a matrix that is not affine
// leaves the chain unchanged.
void appendWarpAffineTransform(const dMatrix3x3& src_A_dst, ImageBase& image)
{
  checkAffineLastRow(src_A_dst);
  image.appendTransform(warpTransform(src_A_dst), true);
}

bool warpAffineRegion(const ImageBase& src, const iRect2D& src_roi, const dMatrix3x3& src_A_dst,
                      ImageBase& dst, const iRect2D& dst_roi, Interpolation interpolation)
{
  // The casts in the lambda below depend on this: the type is chosen from src's code and then
  // applied to dst as well.
  OV_PRECONDITION(src.imageCode() == dst.imageCode());
  bool result = false;
  // An unsupported code and a warp that sampled nothing both leave result false, so the return
  // value of the visit is kept to tell them apart.
  const bool known = visitImageCode(src.imageCode(), [&](auto code) {
    constexpr ImageCode C = decltype(code)::value;
    // With if constexpr the branches not taken are discarded, so each code instantiates just the
    // path it uses.
    if constexpr (hasWarpPrimitive(C))
      result = warpThroughPrimitive(src, src_roi, src_A_dst, dst, dst_roi, interpolation, false);
    else if constexpr (C == YUY2 || C == I420)
      result = warpThroughRgb<C>(src, src_roi, src_A_dst, dst, dst_roi, interpolation);
    else
      result = warpAffineReference<C>(static_cast<const Image<C>&>(src), src_roi, src_A_dst,
                                      static_cast<Image<C>&>(dst), dst_roi, interpolation);
  });
  if (!known)
    throwWarpFailure("Unsupported image code.", OV_SOURCE_LOCATION());
  return result;
}

bool warpAffineWhole(const ImageBase& src, const dMatrix3x3& src_A_dst, ImageBase& dst,
                     Interpolation interpolation)
{
  // This check and the ones after it come before the chain and the pixels. warpAffineRegion
  // repeats the region checks, but by then it would be too late to refuse a matrix before the
  // chain is built.
  checkAffineLastRow(src_A_dst);
  checkRegionForm(src, src.rect(), src_A_dst, dst, dst.rect(), interpolation);
  // The chain holds the inverse, so every code refuses a matrix without one.
  if (determinant(src_A_dst, true) == 0.0)
    handleWarpStatus(primitives::kStatusCoefficientError);
  // Built before the warp, so an exception raised while building it leaves dst's pixels unwritten.
  const coords::ImageTransformChain chain =
      image::detail::chainWithStep(src, warpTransform(src_A_dst));
  const bool result =
      warpAffineRegion(src, src.rect(), src_A_dst, dst, dst.rect(), interpolation);
  // Replaces dst's former chain completely, and does so when result is false too. An exception
  // from the warp above leaves the old chain in place.
  dst.setImageTransformChain(chain);
  return result;
}

} // namespace detail

bool warpAffineImageBase(const ImageBase& src_base, const dMatrix3x3& src_A_dst,
                         ImageBase& dst_base, Interpolation interpolation)
{
  OV_PRECONDITION(src_base.imageCode() == dst_base.imageCode());
  // The empty visitor just asks whether the code is known. Without this test checkRegionForm would
  // treat an unknown code as a per-pixel one and might raise a misleading error about
  // interpolation or regions.
  if (!visitImageCode(src_base.imageCode(), [](auto) {}))
    throwWarpFailure("Unsupported image code.", OV_SOURCE_LOCATION());
  return detail::warpAffineWhole(src_base, src_A_dst, dst_base, interpolation);
}

bool warpPerspective(const Image<GRAY_8U>& src, const iRect2D& src_roi,
                     const dMatrix3x3& src_A_dst, Image<GRAY_8U>& dst, const iRect2D& dst_roi,
                     Interpolation interpolation)
{
  // Leaves dst's chain alone, as warpAffineRegion does. A caller warping regions has to record the
  // transform itself if it needs one.
  return warpThroughPrimitive(src, src_roi, src_A_dst, dst, dst_roi, interpolation, true);
}

bool warpPerspective(const Image<GRAY_8U>& src, const dMatrix3x3& src_A_dst, Image<GRAY_8U>& dst,
                     Interpolation interpolation)
{
  // The region form below makes the same checks, but they are needed here first so that
  // chainWithStep is not given a singular matrix. The determinant is the 3 x 3 one, as the last
  // row is free.
  checkPrimitiveWarp(src, src.rect(), src_A_dst, dst, dst.rect(), interpolation, true);
  const coords::ImageTransformChain chain =
      image::detail::chainWithStep(src, warpTransform(src_A_dst));
  const bool result = warpPerspective(src, src.rect(), src_A_dst, dst, dst.rect(), interpolation);
  dst.setImageTransformChain(chain);
  return result;
}

} // namespace ov::image::ops::geom
