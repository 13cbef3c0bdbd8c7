#pragma once
// The face-aligned patch of a landmark detector: the plane through a head-model point, facing
// a normal, seen face-on at a given resolution and cut out of a frame's image pyramid. The
// landmark detectors sample their search patches with it, and the cascade trainers their
// examples, so that training sees exactly what detection sees.
//
// The patch's columns run along -x^ and its rows along -y^, x^ = unit((0, 1, 0) x n^) and
// y^ = n^ x x^, so for the normal (0, 0, 1) a frontal face shows upright; a mirrored patch
// negates the head-model x components of both axes and shows the face left-right flipped. It
// is sampled from the pyramid level whose scale is nearest below the patch's, by a bilinear
// projective warp; its chain is the level's chain followed by the warp, so patch pixels map
// back to source-image pixels.
//
// Reentrant: sampling only reads the pyramid.

#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <vector>

namespace ov::image {
class ImagePyramid;
}

namespace ov_ks_fsv2::facialfeaturedetector {

/// Where a face-aligned patch lies and how finely it is sampled.
struct FacePatchGeometry
{
  /// Pixels per head-model unit along the patch's columns and rows.
  ov::vector::dVector2 resolution;
  /// Extent in head-model units.
  ov::vector::dVector2 extent;
  /// The head point's place in the patch, as fractions of the extent from its first pixel.
  ov::vector::dVector2 origin;
};

/// The corners of the unit square, (0, 0), (1, 0), (1, 1), (0, 1): a patch's corners as
/// fractions of its extent, in the order in which a patch's four corners are always listed.
inline constexpr std::array<std::array<double, 2>, 4> kUnitSquareCorners{
    {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}};

/// The unit square's corners scaled to the patch's pixels: (0, 0), (cols - 1, 0),
/// (cols - 1, rows - 1), (0, rows - 1).
std::vector<ov::vector::dVector2> patchPixelCorners(const ov::vector::iVector2& size);

/// Samples the face-aligned patch around head_point under the head pose c_Rt_h (head model to
/// camera) into patch, sized round(extent × resolution).
/// - returns false, with patch untouched, when the patch has no well-defined plane or image:
///   a zero normal, a normal along the head model's y axis, a corner that projects to no
///   finite pixel, or corners that form a degenerate quadrilateral;
/// - requires: a pyramid with a source image whose chain has a projection;
/// - throws the image operations' failures.
bool sampleFacePatch(const ov::image::ImagePyramid& pyramid,
                     const ov::projgeom::dEuclidean3D& c_Rt_h,
                     const ov::vector::dVector3& head_point, const ov::vector::dVector3& normal,
                     bool mirrored, const FacePatchGeometry& geometry,
                     ov::image::Image<ov::image::GRAY_8U>& patch);

} // namespace ov_ks_fsv2::facialfeaturedetector
