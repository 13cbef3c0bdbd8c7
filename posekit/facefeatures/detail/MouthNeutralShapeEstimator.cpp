/*
 * Converts a mouth shape between 8 and 14 points through one index table; going to 14 points and
 * back restores the 8 unchanged.
 */
#include "posekit/facefeatures/detail/MouthNeutralShapeEstimator.h"

#include "posekit/foundation/ContractCheck.h"

#include <array>

namespace ov_ks_fsv2::kelp::detail {

namespace {

using ov::vector::dVector2;

// Expression index of each neutral point, and neutral index of each outer expression point.
constexpr std::array<std::size_t, 8> kOuterPermutation{0, 4, 2, 6, 1, 7, 3, 5};

} // namespace

void convertShapeFromNeutralPCAToExpressionPCA(const std::vector<dVector2>& neutral_pca_shape,
                                               std::vector<dVector2>& expression_pca_shape)
{
  OV_PRECONDITION(neutral_pca_shape.size() == 8);
  // Built apart and moved in last, so both arguments may be the same vector.
  std::vector<dVector2> out(14);
  for (std::size_t i = 0; i < 8; ++i)
    out[i] = neutral_pca_shape[kOuterPermutation[i]];
  // Points 8 and 13 share one midpoint, so the lips have no gap: (2, 4) and (2, 6) give (2, 5) for
  // both.
  out[8] = (out[1] + out[7]) / 2.0;
  out[13] = (out[1] + out[7]) / 2.0;
  out[9] = (out[2] + out[6]) / 2.0;
  out[12] = (out[2] + out[6]) / 2.0;
  out[10] = (out[3] + out[5]) / 2.0;
  out[11] = (out[3] + out[5]) / 2.0;
  expression_pca_shape = std::move(out);
}

void convertShapeFromExpressionPCAToNeutralPCA(const std::vector<dVector2>& expression_pca_shape,
                                               std::vector<dVector2>& neutral_pca_shape)
{
  OV_PRECONDITION(expression_pca_shape.size() == 14);
  std::vector<dVector2> out(8);
  // The table swaps 1 with 4, 3 with 6 and 5 with 7, so it serves this direction too.
  for (std::size_t i = 0; i < 8; ++i)
    out[i] = expression_pca_shape[kOuterPermutation[i]];
  neutral_pca_shape = std::move(out);
}

} // namespace ov_ks_fsv2::kelp::detail
