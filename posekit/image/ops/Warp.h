#pragma once
// Affine warps of every image code and the perspective warp of GRAY_8U: every
// pixel (x, y) of the destination region is sampled from the source at the
// position src_A_dst (x, y, 1) (divided by its third coordinate for the
// perspective warp), whole-image coordinates on both sides.
//
// Paths by code:
//   - GRAY_8U, GRAY_16U, GRAY_32F, BGR_24U, RGB_24U, BGRA_32U, ARGB_32U (every byte
//     warped): primitives/Warp.h. Only destination pixels whose position lies in the
//     source region (half-open, after the division) are written; nearest, linear or
//     cubic sampling as the resize, neighbours clamped into the region, results
//     rounded to the nearest, ties to even (GRAY_8U linear, as the resize's, in 11-bit
//     fixed point, within 1 of the exact blend). Failures, all before any pixel is written:
//     an empty region ImageOperationException 1202 "Zero size image passed"; a region
//     outside its image the precondition "src_roi.isInside(src.rect())" or
//     "dst_roi.isInside(dst.rect())"; INTERPOLATION_SUPER and INTERPOLATION_LANCZOS
//     ImageOperationException 1202 with the unsupported-interpolation text; a 2 x 2 (or,
//     perspective, 3 x 3) determinant of exactly 0 ImageOperationException 1202 "Singular
//     transformation matrix".
//   - BIT, GRAY_32U, GRAY_64U, GRAY_64F, GRAY_8S, GRAY_16S, GRAY_32S: the per-pixel warp
//     detail::warpAffineReference, which writes every pixel of the destination region.
//   - YUY2, I420: through RGB_24U images; a whole destination starts black, a region
//     warp converts the destination region alone there and back.
//
// The result is whether any destination pixel was sampled from the source region
// (nothing is written then on the first path). The whole-image forms record the warp
// in the destination's chain after the pixels: a copy of the source's chain with a
// homography whose backward matrix is src_A_dst, merged into a trailing homography;
// the destination keeps its size. No warp raises an image event. Reentrant.

#include "posekit/image/Image.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/image/primitives/Resampling.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Matrix.h"

namespace ov::image::ops::geom {

namespace detail {
/// The primitives' filter of an interpolation.
/// - requires: "interpolation < INTERPOLATION_END".
primitives::Resampling resamplingOf(Interpolation interpolation);

bool warpAffineRegion(const ImageBase& src, const ov::geom::iRect2D& src_roi,
                      const ov::matrix::dMatrix3x3& src_A_dst, ImageBase& dst,
                      const ov::geom::iRect2D& dst_roi, Interpolation interpolation);
bool warpAffineWhole(const ImageBase& src, const ov::matrix::dMatrix3x3& src_A_dst, ImageBase& dst,
                     Interpolation interpolation);

/// The per-pixel warp of BIT and the gray codes without a warp primitive: for each
/// destination pixel, rows outer, (u, v, w) = src_A_dst (x, y, 1); when src_roi.x <= u <
/// src_roi.x + cols and src_roi.y <= v < src_roi.y + rows (tested before the division) the
/// pixel is interpolatePixel at (u / w, v / w) (InterpolatePixel.h), else 0 (false for BIT).
/// Returns whether any pixel was sampled.
/// - requires: INTERPOLATION_NN or INTERPOLATION_LINEAR, else "false && \"interpolation mode
///   not supported\""; non-empty regions inside their images ("src_roi.isInside(src.rect())",
///   "dst_roi.isInside(dst.rect())"); all before any pixel is written.
template <ImageCode C>
bool warpAffineReference(const Image<C>& src, const ov::geom::iRect2D& src_roi,
                         const ov::matrix::dMatrix3x3& src_A_dst, Image<C>& dst,
                         const ov::geom::iRect2D& dst_roi, Interpolation interpolation);

/// Appends to image's chain, merged, the homography whose backward matrix is src_A_dst.
/// - requires: "ov::math::isEqual(0.0, src_A_dst(2, 0)) && ov::math::isEqual(0.0,
///   src_A_dst(2, 1)) && ov::math::isEqual(1.0, src_A_dst(2, 2))";
/// - throws TransformException when src_A_dst is singular.
void appendWarpAffineTransform(const ov::matrix::dMatrix3x3& src_A_dst, ImageBase& image);
} // namespace detail

/// The region form.
template <ImageCode C>
bool warpAffine(const Image<C>& src, const ov::geom::iRect2D& src_roi,
                const ov::matrix::dMatrix3x3& src_A_dst, Image<C>& dst,
                const ov::geom::iRect2D& dst_roi, Interpolation interpolation)
{
  return detail::warpAffineRegion(src, src_roi, src_A_dst, dst, dst_roi, interpolation);
}

/// The whole images, the warp recorded in dst's chain (also when nothing was sampled).
/// - requires, first: the last row of src_A_dst (0, 0, 1) within 3 units in the last place
///   (the precondition of detail::appendWarpAffineTransform); then the region form's checks;
///   a singular matrix throws "Singular transformation matrix" on every code, as the chain
///   could not record it; all before any pixel is written.
template <ImageCode C>
bool warpAffine(const Image<C>& src, const ov::matrix::dMatrix3x3& src_A_dst, Image<C>& dst,
                Interpolation interpolation)
{
  return detail::warpAffineWhole(src, src_A_dst, dst, interpolation);
}

/// The warp of the face search's rotated and cut-out images: the whole-image warpAffine above.
/// dst (which keeps its size) is filled from src through src_A_dst, destination pixels to
/// source pixels, and takes src's chain with the warp appended, so that its pixels still map
/// to the directions they showed in src. Returns whether any pixel was sampled.
template <ImageCode C>
bool warpAffineAndChain(const Image<C>& src, const ov::matrix::dMatrix3x3& src_A_dst, Image<C>& dst,
                        Interpolation interpolation)
{
  return warpAffine(src, src_A_dst, dst, interpolation);
}

/// The whole-image warpAffine of the images' code.
/// - requires: "src_base.imageCode() == dst_base.imageCode()";
/// - a code outside the sixteen throws ImageOperationException 1202 "Unsupported image code.".
bool warpAffineImageBase(const ImageBase& src_base, const ov::matrix::dMatrix3x3& src_A_dst,
                         ImageBase& dst_base, Interpolation interpolation);

/// The perspective warp, region form.
bool warpPerspective(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi,
                     const ov::matrix::dMatrix3x3& src_A_dst, Image<GRAY_8U>& dst,
                     const ov::geom::iRect2D& dst_roi, Interpolation interpolation);
/// The whole images, recorded as warpAffine records, without the last-row rule.
bool warpPerspective(const Image<GRAY_8U>& src, const ov::matrix::dMatrix3x3& src_A_dst,
                     Image<GRAY_8U>& dst, Interpolation interpolation);

} // namespace ov::image::ops::geom
