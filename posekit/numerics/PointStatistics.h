#pragma once
// Means and sample covariances of point sets.

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace ov::stats {

/// The mean: the sum of the points in order, scaled once by 1/n.
/// requires: "!points.empty()"; dynamic points of one size.
ov::vector::dVector2 mean(const std::vector<ov::vector::dVector2>& points);
ov::vector::dVector3 mean(const std::vector<ov::vector::dVector3>& points);
ov::vector::dVector mean(const std::vector<ov::vector::dVector>& points);

/// Per-coordinate sample variance (divisor n - 1) of 2D points about centre
/// (usually their mean): (var x, var y). One point gives NaN.
/// requires: "!points.empty()".
ov::vector::dVector2 variance(const std::vector<ov::vector::dVector2>& points,
                              const ov::vector::dVector2& centre);

namespace detail {
template <class V> V mean(const std::vector<V>& points);
/// Sample covariance (divisor n - 1) of 2D points about centre.
ov::matrix::dMatrix2x2 covariance(const std::vector<ov::vector::dVector2>& points,
                                  const ov::vector::dVector2& centre);
} // namespace detail

} // namespace ov::stats
