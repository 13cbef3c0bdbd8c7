#pragma once
// The normalised eye image: a 64 x 40 cut of a gray camera image by the
// similarity (rotation, uniform scale, translation) that the two eye corners
// fix, so that the first corner always lands on P1 = (14.08, 22.0) and the
// second on P2 = (49.92, 22.0), whatever the eye's place, size and in-plane
// turn in the camera image.
//
// The warp matrix maps eye-image pixels to source pixels (the direction an
// inverse-mapping warp samples in); it is formed in single precision.
//
// Reentrant; the constants are built once, at program start.

#include "posekit/image/Image.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace EyeTrackerPack {

/// (64, 40).
const ov::vector::iVector2& eyeImageSize() noexcept;

/// The matrix that sends P1 to a and P2 to b (eye-image pixels to source pixels).
/// - throws the matrix error of ov::matrix::ops::inverse3x3 when a and b coincide.
ov::matrix::fMatrix3x3 computeEyeImageWarp(const ov::vector::fVector2& a,
                                           const ov::vector::fVector2& b);

/// Warps the source into the whole eye image and gives the eye image the source's chain
/// followed by the warp, so that its pixels map to lens and world coordinates like the
/// source's. Returns false when the mapped area misses the source (nothing written).
/// - requires: "dst.size()==eyeImageSize()";
/// - the image operations' exceptions for a singular matrix or an empty source.
bool warpEyeImage(const ov::vector::fVector2& a, const ov::vector::fVector2& b,
                  const ov::image::Image<ov::image::GRAY_8U>& src,
                  ov::image::Image<ov::image::GRAY_8U>& dst,
                  ov::image::ops::Interpolation interpolation);

/// As above, and `footprint` receives the integer bounding rectangle of the four mapped
/// eye-image corners in the source: x = floor(smallest x), width = ceil(largest x) - x + 1,
/// the same for y.
/// - requires, in this order: "dst.size()==eyeImageSize()", "corner[2]==1".
bool warpEyeImage(const ov::vector::fVector2& a, const ov::vector::fVector2& b,
                  const ov::image::Image<ov::image::GRAY_8U>& src,
                  ov::image::Image<ov::image::GRAY_8U>& dst, ov::geom::iRect2D& footprint,
                  ov::image::ops::Interpolation interpolation);

/// The first form on images of any (equal) code; the eye image's chain is left as it was.
/// - requires: "dst.size()==eyeImageSize()".
bool warpEyeImageBase(const ov::vector::fVector2& a, const ov::vector::fVector2& b,
                      const ov::image::ImageBase& src, ov::image::ImageBase& dst,
                      ov::image::ops::Interpolation interpolation);

/// Whether the whole eye image would be taken from inside the image: every mapped eye-image
/// corner has 0 <= x <= cols - 1 and 0 <= y <= rows - 1. Corners that coincide or are not
/// finite define no warp and are never inside.
/// - requires: "corner[2]==1".
bool isEyeImageRectInside(const ov::vector::fVector2& a, const ov::vector::fVector2& b,
                          const ov::image::ImageBase& image);

} // namespace EyeTrackerPack
