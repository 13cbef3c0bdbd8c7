#pragma once
// The roll and depth grid of the level-0 face detector: the depth range in
// which a search looks, and the candidate rolls and depths at which it runs its
// fixed-size cascade. Constraints narrow the grid, hints centre it.
//
// Run on the searching thread before the parallel (roll, depth) loop.
// Reentrant.

#include "posekit/facedetection/RangeBounds.h"

#include <utility>
#include <vector>

namespace ov::image {
class ImageBase;
} // namespace ov::image

namespace ov::facesearch {
struct FaceSearcherConstraints;
struct FaceSearcherHints;
} // namespace ov::facesearch

namespace ov_ks_fsv2::facedetector {

/// (near, far) in metres: the range bounds of the image's size and transform chain with the far
/// end `far_end` says (searchRangeBounds), narrowed by the constraint l_face_width_pixels when it is set (its bounds
/// truncated to whole pixels; the narrowest face gives far, the widest near), otherwise by c_z;
/// each new end is clamped into the range left. A width below one pixel stands for an
/// unbounded depth.
/// - requires what findRangeBounds and lFaceWidthToZ require (an image of at least 24 × 20
///   pixels with lens parameters in its chain).
std::pair<double, double>
computeCZRange(const ov::image::ImageBase& image,
               const ov::facesearch::FaceSearcherConstraints& constraints,
               ov::facesearch::SearchFarEnd far_end);

/// The rolls in degrees, ascending, each once: from the hint c_roll_deg_hint (0 without one),
/// clamped into the constraint c_roll_deg ([-180, 180] without one), in steps of roll_step_deg up
/// to the range's top and down to its bottom. Without constraint or hint a step of 15 gives the
/// 25 values -180, -165, ..., 180: both ends, as the detector has always searched them.
/// - requires: "roll_step_deg > 0" (a step of 0 or less never reaches the range's ends).
std::vector<double> computeCRolls(const ov::facesearch::FaceSearcherConstraints& constraints,
                                  const ov::facesearch::FaceSearcherHints& hints,
                                  double roll_step_deg);

/// The depths in metres, ascending, each once: a geometric series of ratio depth_factor
/// through z0 up to far and down to near of computeCZRange (with `far_end`). z0 is the depth of a face
/// l_face_width_pixels_hint pixels wide (truncated to whole pixels) when that hint is set, else
/// the hint c_z_hint, else the middle of the range, and is clamped into it.
/// - requires: "depth_factor > 1" (a factor of 1 or less never reaches the range's ends), then
///   what computeCZRange requires.
std::vector<double> computeCZs(const ov::image::ImageBase& image,
                               const ov::facesearch::FaceSearcherConstraints& constraints,
                               const ov::facesearch::FaceSearcherHints& hints, double depth_factor,
                               ov::facesearch::SearchFarEnd far_end);

} // namespace ov_ks_fsv2::facedetector
