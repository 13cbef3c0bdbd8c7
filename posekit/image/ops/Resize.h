#pragma once
// Resize of an image region onto a region of another image, for every image
// code, and the homography that a whole-destination resize records in the
// destination's chain.
//
// The recorded homography maps whole-image source pixels to destination pixels:
//   - pixel-centre (coords::computePixelCentreHomography) when GRAY_8U halves
//     through a kernel (ops/Halving.h: linear, both regions at x % 16 == 0, exact
//     halves), x' = (x - r.x) / 2 - 0.25 for a halving: each destination pixel is
//     the mean of its source block;
//   - corner-aligned (coords::computePixelGridHomography) otherwise: the region's
//     first and last pixels land on the destination's, and the pixels are sampled
//     exactly there (primitives/Resize.h), so the chain is true of the pixels.
//
// Direct codes: GRAY_8U, GRAY_16U, GRAY_32F, BGR_24U, RGB_24U and BGRA_32U (its
// alpha becomes 255 inside the destination region). The others go through a work
// code: the source region is converted (convertImageBase, with a method), resized,
// converted back and copied into the destination region:
//
//   code              work code   method      code       work code   method
//   YUY2, I420        BGR_24U     -           GRAY_8S    GRAY_8U     1 scale
//   BIT               GRAY_8U     -           GRAY_16S   GRAY_16U    1 scale
//   ARGB_32U          BGRA_32U    -           GRAY_32U,  GRAY_32F    0 saturating cast
//                                             GRAY_64U,
//                                             GRAY_64F,
//                                             GRAY_32S
//
// BIT becomes 0 and 255 and comes back set from 127 up. GRAY_8S and BIT halve
// through the GRAY_8U kernels whenever their work image (always at (0, 0)) does,
// and record the pixel-centre form then. GRAY_64F takes the saturating cast: scaling
// the double range onto the float one would flush every ordinary value to 0.
//
// Every failure comes before any pixel is written, and the chain is recorded after the
// pixels, only when the destination region is the whole destination (a sub-region
// leaves the chain and every pixel outside it unchanged). Image event 5 is raised after
// the work with the public interpolation index and both regions' sizes (for the work
// codes by the resize of the work images). Reentrant: each call writes only its
// destination and its own work images.

#include "posekit/image/Image.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace ov::image::ops::geom {

/// The codes with their own resize; the others go through a work code.
constexpr bool hasDirectResize(ImageCode code) noexcept
{
  return code == GRAY_8U || code == GRAY_16U || code == GRAY_32F || code == BGR_24U ||
         code == RGB_24U || code == BGRA_32U;
}

/// The homography that resize records for src_roi of an image of code onto a whole image of
/// dst_size.
/// - requires: "src_size[0] >= min_size && src_size[1] >= min_size && dst_size[0] >= min_size
///   && dst_size[1] >= min_size" (min_size 2);
/// - a code outside the sixteen throws NotImplementedException 999 "resize not implemented for
///   that imagecode".
ov::matrix::dMatrix3x3 computeResizeHomography(ImageCode code, const ov::geom::iRect2D& src_roi,
                                               const ov::vector::iVector2& dst_size,
                                               InterpolationMode interpolation);

namespace detail {
void resizeRegion(const ImageBase& src, const ov::geom::iRect2D& src_roi, ImageBase& dst,
                  const ov::geom::iRect2D& dst_roi, InterpolationMode interpolation);
} // namespace detail

/// Scales src_roi of src onto dst_roi of dst; dst keeps its size.
/// - requires, in this order: "src_roi.isInside(src.rect()) && !dst.rect().isEmpty()"; a
///   known interpolation code (fromInterpolationMode); dst_roi inside dst
///   ("roi.isInside(image.rect())"); for a whole destination the min-size rule of
///   computeResizeHomography; for YUY2 and I420 destinations the region rules of
///   create::copy;
/// - throws ImageOperationException 1202 when the pixel work fails.
template <ImageCode C>
requires(hasDirectResize(C)) void resize(const Image<C>& src, const ov::geom::iRect2D& src_roi,
                                         Image<C>& dst, const ov::geom::iRect2D& dst_roi,
                                         InterpolationMode interpolation)
{
  detail::resizeRegion(src, src_roi, dst, dst_roi, interpolation);
}

/// src_roi onto the whole of dst, recording the resize in dst's chain: a copy of src's chain
/// with the homography appended, merged into a trailing homography.
template <ImageCode C>
void resize(const Image<C>& src, const ov::geom::iRect2D& src_roi, Image<C>& dst,
            InterpolationMode interpolation)
{
  detail::resizeRegion(src, src_roi, dst, dst.rect(), interpolation);
}

/// The whole of src onto the whole of dst.
template <ImageCode C> void resize(const Image<C>& src, Image<C>& dst, InterpolationMode interpolation)
{
  detail::resizeRegion(src, src.rect(), dst, dst.rect(), interpolation);
}

/// The whole-image resize of the images' code.
/// - requires: "src_base.imageCode() == dst_base.imageCode()";
/// - a code outside the sixteen throws NotImplementedException 999 "resize not implemented for
///   that imagecode".
void resize(const ImageBase& src_base, ImageBase& dst_base, InterpolationMode interpolation);

} // namespace ov::image::ops::geom
