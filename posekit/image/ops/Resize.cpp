/*
 * Resizes a region of one image onto a region of another of the same code, and computes the
 * homography that describes it. resizeRegion dispatches on the code: six codes go straight to the
 * primitives in resizeDirect, the rest through resizeThroughWorkCode, which calls resizeDirect on
 * work images. Both paths run checkAndPrepare before touching a pixel and commit the chain it
 * built after the pixels are done. The homography and the pixel work must agree on when a halving
 * kernel applies, so both ask detail::optimizedResizeKind.
 */
#include "posekit/image/ops/Resize.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/RectangleHomography.h"
#include "posekit/image/detail/RecordedChain.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Halving.h"
#include "posekit/image/primitives/Resize.h"

#include <optional>

namespace ov::image::ops::geom {

using ov::geom::iRect2D;
using ov::image::ippadapters::constIppImagePointer;
using ov::image::ippadapters::ippImagePointer;
using ov::image::ippadapters::Pixel24;
using ov::matrix::dMatrix3x3;
using ov::string::String;
using ov::vector::iVector2;

namespace {

// A corner-aligned map from n to m pixels scales by (m - 1) / (n - 1): a one-pixel source would
// divide by zero, and a one-pixel destination would give a scale of 0 that cannot be inverted.
// Resize.h quotes the condition with the names used here, so they belong to the contract.
void validateTransformImageSize(const iVector2& src_size, const iVector2& dst_size)
{
  constexpr int min_size = 2;
  OV_PRECONDITION(src_size[0] >= min_size && src_size[1] >= min_size &&
                  dst_size[0] >= min_size && dst_size[1] >= min_size);
}

[[noreturn]] void throwNotImplemented(const ov::exception::SourceLocation& location)
{
  throw ov::exception::NotImplementedException(String("resize not implemented for that imagecode"),
                                               location);
}

// The default stands for linear. Callers pass the result of fromInterpolationMode, which rejects
// unknown codes, so no bad mode should reach it.
primitives::Resampling resamplingOf(Interpolation interpolation) noexcept
{
  switch (interpolation) {
  case INTERPOLATION_NN:
    return primitives::Resampling::kNearest;
  case INTERPOLATION_CUBIC:
    return primitives::Resampling::kCubic;
  case INTERPOLATION_SUPER:
    return primitives::Resampling::kSuper;
  case INTERPOLATION_LANCZOS:
    return primitives::Resampling::kLanczos;
  default:
    return primitives::Resampling::kLinear;
  }
}

// Whether the resize of src_roi onto a whole image of dst_size halves through a GRAY_8U
// kernel: GRAY_8U decides on the region as given, BIT and GRAY_8S on their work image, a copy
// of the region at (0, 0).
bool halvesThroughKernel(ImageCode code, const iRect2D& src_roi, const iVector2& dst_size,
                         InterpolationMode interpolation)
{
  // The homography is defined for a whole destination, hence a rectangle at (0, 0).
  const iRect2D dst_rect(0, 0, dst_size[0], dst_size[1]);
  if (code == GRAY_8U)
    return detail::optimizedResizeKind(src_roi, dst_rect, interpolation) !=
           detail::HalvingKind::kNone;
  // The offset of the region is dropped because the work image starts at column 0. For a region at
  // x = 8, GRAY_8U fails the x % 16 == 0 rule and is resampled, while GRAY_8S at the same place
  // passes it.
  if (code == BIT || code == GRAY_8S)
    return detail::optimizedResizeKind(iRect2D(0, 0, src_roi.cols(), src_roi.rows()), dst_rect,
                                       interpolation) != detail::HalvingKind::kNone;
  // The other codes never reach halve, not even for exact halves, so their map stays
  // corner-aligned.
  return false;
}

// The checks every resize makes before its pixel work, in order; the chain it will record
// when the destination region is the whole destination.
std::optional<coords::ImageTransformChain> checkAndPrepare(ImageCode code, const ImageBase& src,
                                                           const iRect2D& src_roi,
                                                           const ImageBase& dst,
                                                           const iRect2D& dst_roi,
                                                           InterpolationMode interpolation,
                                                           bool record)
{
  // The order of these checks decides which failure a caller sees when several apply. The two
  // calls with unused results are made for their checks: the first rejects an unknown
  // interpolation code, the second a dst_roi outside dst.
  OV_PRECONDITION(src_roi.isInside(src.rect()) && !dst.rect().isEmpty());
  (void)fromInterpolationMode(interpolation);
  (void)ippadapters::constIppImageBytePointer(dst, dst_roi);
  // The minimum size rule sits in computeResizeHomography, so it is skipped here along with the
  // chain: a region one pixel wide inside a larger destination is accepted.
  if (!record || !(dst_roi == dst.rect()))
    return std::nullopt;
  // Built now and not in commit, so that a size or code refused by computeResizeHomography throws
  // while dst is still unwritten.
  return image::detail::chainWithStep(
      src, coords::HomographyTransform(
               computeResizeHomography(code, src_roi, dst_roi.size(), interpolation)));
}

// Without a chain, dst keeps the one it has; that is the case of a partial destination region or a
// work image.
void commit(ImageBase& dst, std::optional<coords::ImageTransformChain>& chain)
{
  if (chain)
    dst.setImageTransformChain(*chain);
}

// The codes with a resize of their own. record false: the work images of the other codes,
// whose chains nobody reads, are sized by the caller's region and so need no size rule.
void resizeDirect(const ImageBase& src, const iRect2D& src_roi, ImageBase& dst,
                  const iRect2D& dst_roi, InterpolationMode interpolation, bool record = true)
{
  const ImageCode code = src.imageCode();
  std::optional<coords::ImageTransformChain> chain =
      checkAndPrepare(code, src, src_roi, dst, dst_roi, interpolation, record);
  const Interpolation index = fromInterpolationMode(interpolation);
  const primitives::Resampling mode = resamplingOf(index);
  const std::int32_t ss = src.stepBytes();
  const std::int32_t ds = dst.stepBytes();
  const std::int32_t sc = src_roi.cols();
  const std::int32_t sr = src_roi.rows();
  const std::int32_t dc = dst_roi.cols();
  const std::int32_t dr = dst_roi.rows();
  switch (code) {
  case GRAY_8U: {
    const auto* s = constIppImagePointer<std::uint8_t>(src, src_roi);
    auto* d = ippImagePointer<std::uint8_t>(dst, dst_roi);
    // For a whole destination this must give the same answer as halvesThroughKernel. If only one
    // of the two changed, the chain would record a pixel-centre map for corner-aligned pixels, or
    // the reverse.
    const detail::HalvingKind kind = detail::optimizedResizeKind(src_roi, dst_roi, interpolation);
    if (kind != detail::HalvingKind::kNone)
      detail::halve(kind, s, ss, d, ds, dst_roi.size());
    else
      OV_IMAGE_CHECK_STATUS(primitives::resize8u(s, ss, sc, sr, d, ds, dc, dr, 1, mode));
    break;
  }
  case GRAY_16U:
    OV_IMAGE_CHECK_STATUS(primitives::resize16u(constIppImagePointer<std::uint16_t>(src, src_roi),
                                                ss, sc, sr,
                                                ippImagePointer<std::uint16_t>(dst, dst_roi), ds,
                                                dc, dr, mode));
    break;
  case GRAY_32F:
    OV_IMAGE_CHECK_STATUS(primitives::resize32f(constIppImagePointer<float>(src, src_roi), ss, sc,
                                                sr, ippImagePointer<float>(dst, dst_roi), ds, dc,
                                                dr, mode));
    break;
  // The primitive is told only the number of interleaved channels, not their order, so both
  // three-byte codes share one call.
  case BGR_24U:
  case RGB_24U:
    OV_IMAGE_CHECK_STATUS(primitives::resize8u(
        reinterpret_cast<const std::uint8_t*>(constIppImagePointer<Pixel24>(src, src_roi)), ss, sc,
        sr, reinterpret_cast<std::uint8_t*>(ippImagePointer<Pixel24>(dst, dst_roi)), ds, dc, dr,
        3, mode));
    break;
  // ARGB_32U images also arrive here, as BGRA_32U work images.
  case BGRA_32U:
    OV_IMAGE_CHECK_STATUS(primitives::resize8u(
        reinterpret_cast<const std::uint8_t*>(constIppImagePointer<std::uint32_t>(src, src_roi)),
        ss, sc, sr, reinterpret_cast<std::uint8_t*>(ippImagePointer<std::uint32_t>(dst, dst_roi)),
        ds, dc, dr, 4, mode));
    break;
  // The callers pass only the codes handled above; a new direct code needs a case here as well as
  // in resizeRegion.
  default:
    throwNotImplemented(OV_SOURCE_LOCATION());
  }
  commit(dst, chain);
  image::detail::notifyImageResize(src, dst, index, sc, sr, dc, dr);
}

// C is the code of the caller's images and W that of the work images. The same method serves both
// conversions, so that values return to their original scale.
template <ImageCode C, ImageCode W>
void resizeThroughWorkCode(int method, const ImageBase& src, const iRect2D& src_roi,
                           ImageBase& dst, const iRect2D& dst_roi,
                           InterpolationMode interpolation)
{
  // Prepared with C and the caller's regions, since the chain belongs to the caller's images and
  // not to w1 and w2.
  std::optional<coords::ImageTransformChain> chain =
      checkAndPrepare(C, src, src_roi, dst, dst_roi, interpolation, true);
  Image<W> w1;
  convert::convertImageBase(src, src_roi, w1, method);
  // Sized like dst_roi, so that w3, converted from the whole of w2, fits the region it is copied
  // to.
  Image<W> w2(dst_roi.size());
  resizeDirect(w1, w1.rect(), w2, w2.rect(), interpolation, false);
  Image<C> w3;
  convert::convertImageBase(w2, w2.rect(), w3, method);
  // First write to dst: a failure in either conversion or in the resize leaves it as it was.
  create::detail::copyRegion(w3, w3.rect(), dst, dst_roi);
  commit(dst, chain);
}

} // namespace

dMatrix3x3 computeResizeHomography(ImageCode code, const iRect2D& src_roi, const iVector2& dst_size,
                                   InterpolationMode interpolation)
{
  // Sizes are tested before the code, so a one-pixel region of an unknown code reports the size.
  validateTransformImageSize(src_roi.size(), dst_size);
  // The visitor does nothing; only the return value matters, which tells whether the code is a
  // known one.
  if (!visitImageCode(code, [](auto) {}))
    throwNotImplemented(OV_SOURCE_LOCATION());
  // For 64 columns halved to 32, the pixel-centre map sends source pixels 0 and 1 to -0.25 and
  // 0.25, around destination pixel 0. The corner-aligned map scales by 31 / 63 and sends 0 to 0
  // and 63 to 31.
  if (halvesThroughKernel(code, src_roi, dst_size, interpolation))
    return coords::computePixelCentreHomography(src_roi, dst_size[0], dst_size[1]);
  return coords::computePixelGridHomography(src_roi, dst_size[0], dst_size[1]);
}

namespace detail {

void resizeRegion(const ImageBase& src, const iRect2D& src_roi, ImageBase& dst,
                  const iRect2D& dst_roi, InterpolationMode interpolation)
{
  // Everything below picks its pixel type from src alone and uses it to address dst too, so
  // differing codes would misread the destination's layout.
  OV_PRECONDITION(src.imageCode() == dst.imageCode());
  using namespace convert;
  switch (src.imageCode()) {
  case GRAY_8U:
  case GRAY_16U:
  case GRAY_32F:
  case BGR_24U:
  case RGB_24U:
  case BGRA_32U:
    return resizeDirect(src, src_roi, dst, dst_roi, interpolation);
  case YUY2:
    return resizeThroughWorkCode<YUY2, BGR_24U>(SATURATE_CAST, src, src_roi, dst, dst_roi,
                                               interpolation);
  case I420:
    return resizeThroughWorkCode<I420, BGR_24U>(SATURATE_CAST, src, src_roi, dst, dst_roi,
                                               interpolation);
  case BIT:
    return resizeThroughWorkCode<BIT, GRAY_8U>(SATURATE_CAST, src, src_roi, dst, dst_roi,
                                              interpolation);
  case ARGB_32U:
    return resizeThroughWorkCode<ARGB_32U, BGRA_32U>(SCALE, src, src_roi, dst, dst_roi,
                                                    interpolation);
  // A float has 24 significant bits, so large integers lose their low ones on this path: 16777217
  // comes back as 16777216 even where no blending happens. The same holds for the other wide types
  // sent through GRAY_32F.
  case GRAY_32U:
    return resizeThroughWorkCode<GRAY_32U, GRAY_32F>(SATURATE_CAST, src, src_roi, dst, dst_roi,
                                                    interpolation);
  case GRAY_64U:
    return resizeThroughWorkCode<GRAY_64U, GRAY_32F>(SATURATE_CAST, src, src_roi, dst, dst_roi,
                                                    interpolation);
  case GRAY_64F:
    return resizeThroughWorkCode<GRAY_64F, GRAY_32F>(SATURATE_CAST, src, src_roi, dst, dst_roi,
                                                    interpolation);
  // The signed types need SCALE: a saturating cast to an unsigned work code would turn every
  // negative value, such as -5, into 0.
  case GRAY_8S:
    return resizeThroughWorkCode<GRAY_8S, GRAY_8U>(SCALE, src, src_roi, dst, dst_roi,
                                                  interpolation);
  case GRAY_16S:
    return resizeThroughWorkCode<GRAY_16S, GRAY_16U>(SCALE, src, src_roi, dst, dst_roi,
                                                    interpolation);
  case GRAY_32S:
    return resizeThroughWorkCode<GRAY_32S, GRAY_32F>(SATURATE_CAST, src, src_roi, dst, dst_roi,
                                                    interpolation);
  }
  // Each case above returns, so only a value outside the listed codes gets here.
  throwNotImplemented(OV_SOURCE_LOCATION());
}

} // namespace detail

void resize(const ImageBase& src_base, ImageBase& dst_base, InterpolationMode interpolation)
{
  // Tested ahead of the same check in resizeRegion, so that the failure names this function's
  // parameters.
  OV_PRECONDITION(src_base.imageCode() == dst_base.imageCode());
  detail::resizeRegion(src_base, src_base.rect(), dst_base, dst_base.rect(), interpolation);
}

} // namespace ov::image::ops::geom
