#pragma once
// Private to posekit/facefeatures: what the mouth and eyebrow searchers share about a
// feature drawn on the head model: its projection into a frame, the normals of the
// parabolic surface it lies on, and the fit of a few shape coefficients so that the
// projected head-frame feature covers points found in the image.

#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <functional>
#include <vector>

namespace ov_ks_fsv2::kelp::detail {

/// Image point i := chain.p_from_w(pose.transformPoint(h_shape[i])).
std::vector<ov::vector::dVector2>
projectHeadPoints(const ov::image::coords::ImageTransformChain& chain,
                  const ov::projgeom::Euclidean3D<double>& pose,
                  const std::vector<ov::vector::dVector3>& h_shape);

/// The unit normal, pointing to −z, of the surface z = (slope / 2) · x² + ... at head x:
/// the direction (slope · x, 0, −1), so (0, 0, −1) at x = 0.
ov::vector::dVector3 parabolaNormal(double x, double slope);

/// Minimises, over 3 raw shape coefficients from (0, 0, 0) within [−3, 3] each, the image
/// distances (x then y per point) between the projections of h_shape_of(coefficients) and
/// the target points, with the box-constrained Levenberg-Marquardt minimiser at its default
/// settings. Returns the coefficients, or (0, 0, 0) when the minimiser does not succeed.
/// - h_shape_of must give at least target.size() points.
std::vector<double> fitHeadFrameShape(
    const std::function<std::vector<ov::vector::dVector3>(const std::vector<double>&)>& h_shape_of,
    const ov::image::coords::ImageTransformChain& chain,
    const ov::projgeom::Euclidean3D<double>& pose, const std::vector<ov::vector::dVector2>& target);

} // namespace ov_ks_fsv2::kelp::detail
