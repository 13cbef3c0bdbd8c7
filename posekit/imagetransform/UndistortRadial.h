#pragma once
// Radial undistortion: removes a purely radial lens distortion of up to two
// coefficients, 1 + k1 r^2 + k2 r^4, keeping the image size, the camera matrix
// and the pixel grid. It is the fast path of rectification (Rectification.h).
//
// Model, for destination pixel (x, y): u = ((x - cx) / fx, (y - cy) / fy),
// r2 = |u|^2, s = k2 r2 r2 + (k1 r2 + 1), source position (cx + fx s u.x,
// cy + fy s u.y), sampled bilinearly with the four taps clamped into the source
// region when it lies there (half-open), else the outside value:
//
//   codes                                   samples                    outside
//   GRAY_8U, GRAY_16U, GRAY_32F, BGR_24U,   every channel, rounded to  0
//   RGB_24U (primitives/Remap.h)            nearest, ties to even
//   BIT, gray codes                         detail::interpolatePixel   0
//   BGRA_32U, ARGB_32U                      each byte, truncated       four zero bytes
//   YUY2, I420                              Y bilinear, truncated;     Y 0, U 128, V 128
//                                           U = V = 128
//
// The typed forms work on a region: destination pixels are counted from dst_roi's
// corner and source positions from src_offset, and the source region is src_offset
// with dst_roi's size. Reentrant; the source is only read.

#include "posekit/image/Image.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

namespace ov::memory {
class IppWorkBuffer;
}

namespace ov::image::ops::geom {

/// The codes whose undistortion runs a pixel primitive.
constexpr bool hasUndistortPrimitive(ImageCode code) noexcept
{
  return code == GRAY_8U || code == GRAY_16U || code == GRAY_32F || code == BGR_24U ||
         code == RGB_24U;
}

/// dst := src undistorted at src's size, with src's chain less its distortion transform. The
/// working buffer is accepted for callers that keep one; the pixel work needs no scratch
/// memory, so it is left as it is.
/// - requires, in this order: "src_base.imageCode() == dst_base.imageCode()"; a code of the
///   sixteen, else ImageOperationException 1202 "Unsupported image code."; the chain rules of
///   detail::extractRadialDistortionParameters; all before dst changes.
void undistortRadialImageBase(const ImageBase& src_base, ImageBase& dst_base,
                              ov::memory::IppWorkBuffer* working_buffer = nullptr);

namespace detail {

/// f = (K00, K11), c = (K02, K12) of the projection's camera matrix; k1 = c2 and k2 = c4 (0 with
/// three coefficients) of the distortion polynomial.
/// - requires, in this order: "lpt" (a linear projection); "itc.chainedTransform2D().isEmpty()";
///   "distortion_transform" (a GenericDistortionTransform); "coeffs.size() >= 3 &&
///   ov::math::isEqual(coeffs[0], 1.0) && ov::math::isEqual(coeffs[1], 0.0)"; "coeffs.size() ==
///   3 || (coeffs.size() == 5 && ov::math::isEqual(coeffs[3], 0.0))".
void extractRadialDistortionParameters(const ImageBase& src, ov::vector::dVector2& f,
                                       ov::vector::dVector2& c, double& k1, double& k2);

/// The typed region form of every code.
/// - requires: non-empty regions inside their images ("!image.rect().isEmpty()",
///   "roi.isInside(image.rect())"); dst keeps its size and chain.
template <ImageCode C>
void undistortRadialRegion(const Image<C>& src, const ov::vector::iVector2& src_offset,
                           Image<C>& dst, const ov::geom::iRect2D& dst_roi,
                           const ov::vector::dVector2& f, const ov::vector::dVector2& c, double k1,
                           double k2);

} // namespace detail

} // namespace ov::image::ops::geom
