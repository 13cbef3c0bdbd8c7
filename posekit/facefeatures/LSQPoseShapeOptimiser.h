#pragma once
// Refines the head pose, and optionally the shape, of the landmark model against the level-1
// landmark detections by robust non-linear least squares (Levenberg-Marquardt on Huber-
// weighted pixel residuals, see LevenbergMarquardt.h): the pose of one frame, pose and shape
// of one frame, or one shape and a constant-velocity or constant-acceleration head motion
// over a run of frames. Every fit is checked afterwards by counting, per landmark group, the
// landmarks whose nearest candidate lies too far from the fitted model in normalised face
// coordinates; a fit with too many is not returned.
//
// All fits turn the model about the model point (0, −0.12, 0.08), roughly the middle of the
// head, rather than about the model origin between the eyes, which keeps rotation and
// translation apart in the minimiser.
//
// Holds its settings and nothing else; the operations are const, so calls on different faces
// may run concurrently while nobody changes the settings.

#include "posekit/facefeatures/FaceFrameResult.h"
#include "posekit/facefeatures/LandmarkDetection.h"
#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/numerics/Euclidean3D.h"

#include <cstdint>
#include <vector>

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov_ks_fsv2::facialfeaturedetector {

class LSQPoseShapeOptimiser
{
public:
  /// Residual weights by landmark group (eye corners 0 to 3, mouth corners 4 and 5, nose 6, 7
  /// and 500), outlier distances in normalised face units and the most outliers of a valid
  /// fit.
  struct Settings
  {
    double eyeCornerWeight = 1.0;
    double mouthCornerWeight = 0.5;
    double noseWeight = 0.5;
    double eyeCornerMaxDistance = 0.015;
    double mouthCornerMaxDistance = 0.015;
    double noseMaxDistance = 0.015;
    std::uint32_t maxEyeCornerOutliers = 2;
    std::uint32_t maxMouthCornerOutliers = 2;
    std::uint32_t maxNoseOutliers = 3;
    std::uint32_t maxMouthAndNoseOutliers = 3;

    bool operator==(const Settings&) const = default;
  };

  LSQPoseShapeOptimiser() = default;

  const Settings& settings() const noexcept { return _settings; }
  void setSettings(const Settings& settings) { _settings = settings; }

  /// The pose of the model shaped by shape_coeffs, from the start pose c_Rt_h.
  /// - requires: "h_shape_model.numberOfPoints() == detector_results.size()".
  /// - ensures: on true c_Rt_h holds the fitted pose; on false (fewer than three detections
  ///   with raw detections, a minimisation that raised the error, or an invalid fit) it is
  ///   unchanged.
  /// - throws NotImplementedException (999) "Unkown landmark id : <id>" for a detection of
  ///   another landmark.
  bool computePose(const ov_ks_fsv2::kelp::LinearShapeModel3D& h_shape_model,
                   const std::vector<double>& shape_coeffs,
                   const ov::image::coords::ImageTransformChain& chain,
                   const std::vector<LandmarkDetection>& detector_results,
                   ov::projgeom::Euclidean3D<double>& c_Rt_h) const;

  /// Pose and all shape weights, from the start values in c_Rt_h and shape_coeffs; the
  /// translation stays within max(0.25 |z|, 0.15) of its start, the weights within ±2.5.
  /// - requires, throws: as computePose.
  /// - ensures: on true both hold the fit; on false (fewer than 3 + n / 2 detections with raw
  ///   detections for n weights, and as computePose) both are unchanged.
  bool computePoseAndShape(const ov_ks_fsv2::kelp::LinearShapeModel3D& h_shape_model,
                           const ov::image::coords::ImageTransformChain& chain,
                           const std::vector<LandmarkDetection>& detector_results,
                           ov::projgeom::Euclidean3D<double>& c_Rt_h,
                           std::vector<double>& shape_coeffs) const;

  /// One shape and one head motion over the records of a face, oldest first, started from
  /// their single-frame poses and the mean of their weights: constant velocity, or constant
  /// acceleration over five or more frames whose head moves faster than 0.05 units or
  /// 0.4 radians per second.
  /// - requires: "face_frame_results.size() > 1", strictly increasing times, and the
  ///   records' detections each matching the model's points.
  /// - ensures: on true c_Rt_hs holds one pose per record, oldest first, and shape_coeffs
  ///   the fitted weights. On false neither is meaningful (shape_coeffs holds the mean of
  ///   the records' weights; c_Rt_hs is empty after a minimisation, else the poses of the
  ///   last motion estimate).
  /// - throws: as computePose.
  bool computePoseAndShapeMotion(const ov_ks_fsv2::kelp::LinearShapeModel3D& h_shape_model,
                                 const std::vector<const FaceFrameResult*>& face_frame_results,
                                 std::vector<ov::projgeom::Euclidean3D<double>>& c_Rt_hs,
                                 std::vector<double>& shape_coeffs) const;

private:
  Settings _settings;
};

} // namespace ov_ks_fsv2::facialfeaturedetector
