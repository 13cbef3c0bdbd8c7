#pragma once
// The normalised head frame of a head model: the rigid transform that takes head
// model coordinates into the frame of its reference points, which the head model
// mesh and the textured head model re-centre themselves with. Pure functions.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace HeadModelPack::FaceModelUtils {

/// Writes into transform the map from model coordinates into the tilted reference
/// frame of the first six reference points, taken as the pairs (0, 1), (2, 3) and
/// (4, 5): origin c at the centre of the first two pair middles, x from the middle of
/// the second pair to that of the first, y from the middle of the third pair towards
/// c (made orthogonal to x), z = x × y, the frame then turned by −11° about its x
/// axis. Points beyond the sixth are not read. The arithmetic is the face search's
/// (ov_ks_fsv2::facemodel::facemodelutils), so both models share one frame.
/// - requires: "h_ref_points.size() >= 6" (Debug::FatalProgramError "Fatal Error");
///   distinct pair middles and a third middle off the line of the first two (the
///   vector normalisation's "this_length != 0").
void computeReferencePointsAdjustmentTransform(
    const std::vector<ov::vector::dVector3>& h_ref_points,
    ov::projgeom::Euclidean3D<double>& transform);

/// The same transform by value.
ov::projgeom::Euclidean3D<double>
computeReferencePointsAdjustmentTransform(const std::vector<ov::vector::dVector3>& h_ref_points);

} // namespace HeadModelPack::FaceModelUtils
