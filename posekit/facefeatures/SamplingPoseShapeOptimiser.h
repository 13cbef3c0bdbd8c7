#pragma once
// A first head pose of one face in one frame from its landmark candidates alone, by
// hypothesise-and-test: every triple of landmarks with one or two eye corners, and every
// combination of up to six candidates of those three, gives three image rays from which the
// three-point pose solver proposes rigid poses of the landmark model (Finsterwalder's
// solution, see SpatialEstimation.h). Each pose is scored by a truncated distance of every
// landmark to its nearest candidate in normalised face coordinates; the lowest score wins.
// The pose-and-shape search also tries three values of the first shape weight.
//
// The optimiser has no state: any number of calls may share one object. Each call spreads
// its hypotheses over an OpenMP team of omp_threads_pose_shape_optimiser threads (0: the run
// time's default) and joins them on the calling thread; the result does not depend on the
// team size (ties go to the earliest hypothesis).

#include "posekit/facefeatures/LandmarkDetection.h"
#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/numerics/Euclidean3D.h"

#include <vector>

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov_ks_fsv2::facialfeaturedetector {

class SamplingPoseShapeOptimiser
{
public:
  /// The pose of the model shaped by shape_coeffs. detector_results holds one detection per
  /// model point, in the model's order; candidates are source-image pixels of `chain`.
  /// - requires: "!shape_coeffs.empty()", "h_shape_model.numberOfPoints() >= 3",
  ///   "h_shape_model.numberOfPoints() == detector_results.size()", and no more weights
  ///   than bases.
  /// - ensures: on true c_Rt_h holds the pose; on false (no triple with candidates on all
  ///   three landmarks, or no pose proposed) it is unchanged.
  /// - throws what the hypotheses throw, after the whole search, with c_Rt_h unchanged.
  bool computePose(const ov_ks_fsv2::kelp::LinearShapeModel3D& h_shape_model,
                   const std::vector<double>& shape_coeffs,
                   const ov::image::coords::ImageTransformChain& chain,
                   const std::vector<LandmarkDetection>& detector_results,
                   ov::projgeom::Euclidean3D<double>& c_Rt_h) const;

  /// The pose and the first shape weight: shape_coeffs with its first element moved by −2,
  /// 0 and +2 gives three shapes, all searched.
  /// - requires: as computePose.
  /// - ensures: on true c_Rt_h holds the pose and shape_coeffs the weights of the winning
  ///   shape; on false both are unchanged.
  bool computePoseAndShape(const ov_ks_fsv2::kelp::LinearShapeModel3D& h_shape_model,
                           const ov::image::coords::ImageTransformChain& chain,
                           const std::vector<LandmarkDetection>& detector_results,
                           ov::projgeom::Euclidean3D<double>& c_Rt_h,
                           std::vector<double>& shape_coeffs) const;
};

} // namespace ov_ks_fsv2::facialfeaturedetector
