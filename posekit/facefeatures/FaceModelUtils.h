#pragma once
// The frames that tie landmarks to faces: the adjustment that puts a model into its face
// frame, the face coordinates of a face in the image, and the normalised face coordinates
// in which the level-1 optimisers measure landmark distances. Pure functions.

#include "posekit/numerics/Euclidean2D.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/PlanarEstimation.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov_ks_fsv2::facemodel::facemodelutils {

/// The fixed turn of the face frame: the Euler angles (-0.19198621771937624, 0, 0) rad
/// (-11° about x) in the axis order x, y, z, with no translation.
const ov::projgeom::Euclidean3D<double>& referencePointAdjustmentRotation();

/// The rigid transform that maps model coordinates into the face frame of landmarks 0 to 5
/// (h_ref_points in that order): origin at the centre of the four eye corners, x from the
/// middle of 2 and 3 to the middle of 0 and 1, y from the mouth-corner middle towards the
/// eyes (made orthogonal to x), z = x × y, and the frame turned by −11° about its x axis.
/// - requires: "h_ref_points.size() >= 6"; distinct eye midpoints and a mouth middle off
///   the eye centre (the vector's "this_length != 0").
void computeReferencePointsAdjustmentTransform(
    const std::vector<ov::vector::dVector3>& h_ref_points,
    ov::projgeom::Euclidean3D<double>& transform);

/// Face coordinates → image pixels: origin at `centre`, x along the line through the centre
/// that best fits the pixels of landmarks 0 to 3 (algebraically), towards point 3. Four
/// points that leave the line undefined give the angle 0.
/// - requires: "l_ref_points.size() >= 4".
void computeFaceCoordinatesTransform(const ov::vector::dVector2& centre,
                                     const std::vector<ov::vector::dVector2>& l_ref_points,
                                     ov::projgeom::Euclidean2D& transform);

/// Image pixels → normalised face coordinates of a model at pose c_Rt_h: origin at the
/// centre of the projected eye corners, x along the eye line, and the eye centres of the
/// unrotated head at the pose's position 0.064 units apart.
/// - requires: "h_ref_points.size() >= 4" (landmarks 0 to 3 first).
void computeNormalisedFaceCoordinatesTransform(
    const std::vector<ov::vector::dVector3>& h_ref_points,
    const ov::projgeom::Euclidean3D<double>& c_Rt_h,
    const ov::image::coords::ImageTransformChain& chain, ov::projgeom::Similarity2D& transform);
/// The same from the pixels of landmarks 0 to 3 at that pose, l_ref_points[i] =
/// chain.p_from_c(c_Rt_h.transformPoint(h_ref_points[i])), for callers that have projected them.
/// - requires: "h_ref_points.size() >= 4", "l_ref_points.size() >= 4".
void computeNormalisedFaceCoordinatesTransform(
    const std::vector<ov::vector::dVector3>& h_ref_points,
    const std::vector<ov::vector::dVector2>& l_ref_points,
    const ov::projgeom::Euclidean3D<double>& c_Rt_h,
    const ov::image::coords::ImageTransformChain& chain, ov::projgeom::Similarity2D& transform);

} // namespace ov_ks_fsv2::facemodel::facemodelutils
