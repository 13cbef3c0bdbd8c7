/*
 * Checks that at least six points are present, then hands the computation to the face search's
 * routine, so the arithmetic is kept in one place.
 */
#include "posekit/headmodel/FaceModelUtils.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facefeatures/FaceModelUtils.h"

namespace HeadModelPack::FaceModelUtils {

void computeReferencePointsAdjustmentTransform(
    const std::vector<ov::vector::dVector3>& h_ref_points,
    ov::projgeom::Euclidean3D<double>& transform)
{
  DEBUG_PRECONDITION(h_ref_points.size() >= 6);
  ov_ks_fsv2::facemodel::facemodelutils::computeReferencePointsAdjustmentTransform(h_ref_points,
                                                                                   transform);
}

ov::projgeom::Euclidean3D<double>
computeReferencePointsAdjustmentTransform(const std::vector<ov::vector::dVector3>& h_ref_points)
{
  // Goes through the overload above, so its size check covers this form too.
  ov::projgeom::Euclidean3D<double> transform;
  computeReferencePointsAdjustmentTransform(h_ref_points, transform);
  return transform;
}

} // namespace HeadModelPack::FaceModelUtils
