#pragma once
// Conditioning of point sets before the estimators solve: centring on the
// centroid, and isotropic scaling of 3-D sets so that a direct linear
// transform is well conditioned (after it the centroid lies at the origin and
// the mean distance from it is sqrt(3), so each coordinate has magnitude 1
// on average; Hartley's normalisation). Pure functions.

#include "posekit/numerics/Similarity3D.h"

#include <vector>

namespace ov::projgeom::detail {

// Arithmetic mean, coordinates summed in input order and divided by the
// count.
// requires: "!points.empty()".
ov::vector::dVector3 centroid(const std::vector<ov::vector::dVector3>& points);
ov::vector::dVector2 centroid(const std::vector<ov::vector::dVector2>& points);

// Returns the centroid and writes every point minus it, in input order, into
// `centered` (resized to the input's length).
// requires: "!points.empty()".
ov::vector::dVector3 centerPoints(const std::vector<ov::vector::dVector3>& points,
                                  std::vector<ov::vector::dVector3>& centered);
ov::vector::dVector2 centerPoints(const std::vector<ov::vector::dVector2>& points,
                                  std::vector<ov::vector::dVector2>& centered);

// With c the centroid and d the mean distance of the points from it: false
// when d < epsilon (all points coincide); otherwise true with
// scale = sqrt(3) / d and translation = -scale c.
// requires: "!points.empty()".
bool isotropicNormalization(const std::vector<ov::vector::dVector3>& points, double& scale,
                            ov::vector::dVector3& translation);

// Runs `isotropicNormalization`; on failure returns false and leaves the
// outputs alone. Otherwise sets `transform` to (scale, identity rotation,
// translation), writes scale p_i + translation for every point, in input
// order, into `normalized` and returns true.
// requires: "!points.empty()".
bool normalizePoints(const std::vector<ov::vector::dVector3>& points, Similarity3D& transform,
                     std::vector<ov::vector::dVector3>& normalized);

} // namespace ov::projgeom::detail
