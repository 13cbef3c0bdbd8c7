#pragma once
// Private to posekit/facefeatures (the mouth searcher and its tests): conversions of a
// lips shape between its two point layouts.
//
// Expression layout, 14 points (the lips shape model and the mouth's image points): 0 and
// 4 the mouth corners, 1 2 3 the upper outer lip from corner 0 to corner 4, 5 6 7 the lower
// outer lip back again (1 faces 7, 2 faces 6, 3 faces 5), 8 9 10 the upper inner lip and
// 11 12 13 the lower inner lip back again (8 faces 13, 9 faces 12, 10 faces 11).
// Neutral layout, 8 points (the lips CLM): 0 left corner, 1 right corner, 2 and 3 the middle
// of the upper and lower lip, 4 and 5 the upper and lower lip on the left, 6 and 7 on the
// right. The outer points correspond by a permutation that is its own inverse.
//
// Pure functions; reentrant.

#include "posekit/numerics/Vector.h"

#include <vector>

namespace ov_ks_fsv2::kelp::detail {

/// The outer points by the permutation, each inner point the midpoint of the two outer
/// points it lies between: a closed mouth.
/// - requires: "neutral_pca_shape.size() == 8" (the output untouched on failure).
void convertShapeFromNeutralPCAToExpressionPCA(
    const std::vector<ov::vector::dVector2>& neutral_pca_shape,
    std::vector<ov::vector::dVector2>& expression_pca_shape);

/// The outer points by the permutation; the inner points are dropped.
/// - requires: "expression_pca_shape.size() == 14" (the output untouched on failure).
void convertShapeFromExpressionPCAToNeutralPCA(
    const std::vector<ov::vector::dVector2>& expression_pca_shape,
    std::vector<ov::vector::dVector2>& neutral_pca_shape);

} // namespace ov_ks_fsv2::kelp::detail
