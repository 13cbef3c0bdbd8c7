#pragma once
// The level-1 records of one face in one frame: its landmark detections, and the fit of the
// head pose and shape to them. The level-1 searcher keeps one per face and remembered frame;
// the least-squares optimiser refines runs of them.

#include "posekit/facefeatures/LandmarkDetection.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"

#include <cstdint>
#include <vector>

namespace ov_ks_fsv2::facialfeaturedetector {

/// The landmark detections of one face in one frame.
struct FaceFrameFeatures
{
  /// The frame's up-time.
  ov::timer::PreciseTimeValue time;
  /// A copy of the chain of the frame's source image.
  ov::image::coords::ImageTransformChain transform_chain;
  /// One per landmark detector, in detector order.
  std::vector<LandmarkDetection> detector_results;
};

/// The detections and the fit of one face in one frame.
struct FaceFrameResult : FaceFrameFeatures
{
  /// 0 detected only; 1 fitted by the sampling optimiser; 2 refined by least squares in this
  /// frame; 3 refined jointly over several frames.
  std::int32_t fit_level = 0;
  /// The current pose estimate, head model to camera (identity until fitted).
  ov::projgeom::Euclidean3D<double> c_Rt_h;
  /// c_Rt_h as the last single-frame fit left it; the joint refinement leaves it alone.
  ov::projgeom::Euclidean3D<double> single_frame_c_Rt_h;
  /// The shape model's weights (five once fitted).
  std::vector<double> shape_coeffs;
};

} // namespace ov_ks_fsv2::facialfeaturedetector
