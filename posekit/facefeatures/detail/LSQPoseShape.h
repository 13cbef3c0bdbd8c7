#pragma once
// Folder-private: the pieces of LSQPoseShapeOptimiser, its residuals, least-squares
// functions, bounds and validity test.

#include "posekit/facefeatures/FaceFrameResult.h"
#include "posekit/facefeatures/LSQPoseShapeOptimiser.h"
#include "posekit/facefeatures/LandmarkDetection.h"
#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/LeastSquaresFunction.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <vector>

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov_ks_fsv2::facialfeaturedetector::detail {

using Pose = ov::projgeom::Euclidean3D<double>;
using Points = std::vector<ov::vector::dVector3>;

/// A: from the rotation centre (0, −0.12, 0.08) back to the model origin; B: its inverse. A
/// model pose P is fitted as P ∘ B, and a fitted pose Q is the model pose Q ∘ A.
const Pose& rotationCentreToModel();
const Pose& modelToRotationCentre();

/// The pose of rotation vector r and translation t.
Pose poseOf(const ov::vector::dVector3& r, const ov::vector::dVector3& t);

/// One residual weight per detection by landmark group.
/// - throws NotImplementedException (999) "Unkown landmark id : <id>" for other ids.
std::vector<double> landmarkWeights(const std::vector<LandmarkDetection>& detector_results,
                                    double eye, double mouth, double nose);

/// w × sign(u) × sqrt(ρ(u)) of the Huber function ρ(u) = u² / 2 for |u| ≤ k, else
/// k (|u| − k / 2).
double huberResidual(double u, double k, double w) noexcept;

/// The image length, in pixels, of 5 mm along the camera x axis at the model origin of c_Rt_h.
double huberThreshold(const ov::image::coords::ImageTransformChain& chain, const Pose& c_Rt_h);

/// Two per detection with raw detections: a detection's residual slots.
std::uint32_t residualCount(const std::vector<LandmarkDetection>& detector_results);

/// Writes, from `out` on, the x and y residual of each detection with raw detections and
/// candidates: the Huber-weighted displacement from the projection of X[i] under the model pose
/// P to the nearest candidate. Returns the end of what it wrote.
double* frameResiduals(const Points& X, const Pose& P,
                       const ov::image::coords::ImageTransformChain& chain,
                       const std::vector<LandmarkDetection>& detector_results,
                       const std::vector<double>& weights, double k, double* out);

/// The outliers of a fitted model per landmark group: landmarks whose nearest candidate
/// (any of them; none counts as infinitely far) lies further than the group's distance from
/// their projection, in the normalised face coordinates of the fit.
struct OutlierCounts
{
  std::uint32_t eye = 0;
  std::uint32_t mouth = 0;
  std::uint32_t nose = 0;
};
OutlierCounts countOutliers(const Points& X, const Pose& P,
                            const ov::image::coords::ImageTransformChain& chain,
                            const std::vector<LandmarkDetection>& detector_results,
                            const LSQPoseShapeOptimiser::Settings& settings);
bool isValid(const OutlierCounts& outliers, const LSQPoseShapeOptimiser::Settings& settings) noexcept;

/// The parameter layouts of the four functions (r, t of the rotation-centre pose; v, ω; a, α).
enum class Fit { pose, poseShape, velocity, acceleration };
/// Offsets of the parts of a parameter vector; -1 where the fit has none.
struct Layout
{
  int a, alpha, v, omega, r, t, shape;
  std::uint32_t count(std::uint32_t shape_count) const noexcept;
};
Layout layoutOf(Fit fit) noexcept;

/// The box of a bounded fit around the start x0: r and ω within ±2π, t within
/// max(0.25 |t_z|, 0.15) of its start, shape weights ±2.5, v ±2, a ±0.5, α from −π to 2π.
/// - requires: a bounded fit and x0 of its parameter count.
void parameterBounds(Fit fit, const std::vector<double>& x0, std::vector<double>& lower,
                     std::vector<double>& upper);

/// Residuals of one frame for the rotation-centre pose (r, t), with fixed points.
class PoseLSQFunction final : public ov::optimization::LeastSquaresFunction<double>
{
public:
  PoseLSQFunction(const Points& X, const ov::image::coords::ImageTransformChain& chain,
                  const std::vector<LandmarkDetection>& detector_results,
                  const std::vector<double>& weights, double k);
  void f(const double* x, double* residuals) override;

private:
  const Points& _X;
  const ov::image::coords::ImageTransformChain& _chain;
  const std::vector<LandmarkDetection>& _detector_results;
  const std::vector<double>& _weights;
  double _k;
};

/// Residuals of one frame for (r, t, shape weights).
class PoseShapeLSQFunction final : public ov::optimization::LeastSquaresFunction<double>
{
public:
  PoseShapeLSQFunction(std::uint32_t shape_count, const ov_ks_fsv2::kelp::LinearShapeModel3D& model,
                       const ov::image::coords::ImageTransformChain& chain,
                       const std::vector<LandmarkDetection>& detector_results,
                       const std::vector<double>& weights, double k);
  void f(const double* x, double* residuals) override;

private:
  std::uint32_t _n;
  const ov_ks_fsv2::kelp::LinearShapeModel3D& _model;
  const ov::image::coords::ImageTransformChain& _chain;
  const std::vector<LandmarkDetection>& _detector_results;
  const std::vector<double>& _weights;
  double _k;
  std::vector<double> _c;
  Points _X;
};

/// Residuals of every frame of a run for a head motion from the first frame's rotation-centre
/// pose and one shape: constant velocity (v, ω, r, t, shape) or constant acceleration
/// (a, α, v, ω, r, t, shape).
class PoseShapeMotionLSQFunction : public ov::optimization::LeastSquaresFunction<double>
{
public:
  void f(const double* x, double* residuals) override;

  /// The rotation-centre poses of the motion of x at the frame times.
  void poses(const double* x, std::vector<Pose>& poses) const;

protected:
  PoseShapeMotionLSQFunction(Fit fit, std::uint32_t shape_count,
                             const ov_ks_fsv2::kelp::LinearShapeModel3D& model,
                             const std::vector<ov::timer::PreciseTimeValue>& times,
                             const std::vector<const FaceFrameResult*>& face_frame_results,
                             const std::vector<double>& weights, double k);

private:
  Fit _fit;
  std::uint32_t _n;
  const ov_ks_fsv2::kelp::LinearShapeModel3D& _model;
  const std::vector<ov::timer::PreciseTimeValue>& _times;
  const std::vector<const FaceFrameResult*>& _records;
  const std::vector<double>& _weights;
  double _k;
  std::vector<double> _c;
  Points _X;
  std::vector<Pose> _poses;
};

class PoseShapeVelocityLSQFunction final : public PoseShapeMotionLSQFunction
{
public:
  PoseShapeVelocityLSQFunction(std::uint32_t shape_count,
                               const ov_ks_fsv2::kelp::LinearShapeModel3D& model,
                               const std::vector<ov::timer::PreciseTimeValue>& times,
                               const std::vector<const FaceFrameResult*>& face_frame_results,
                               const std::vector<double>& weights, double k)
      : PoseShapeMotionLSQFunction(Fit::velocity, shape_count, model, times, face_frame_results,
                                   weights, k)
  {
  }
};

class PoseShapeAccelerationLSQFunction final : public PoseShapeMotionLSQFunction
{
public:
  PoseShapeAccelerationLSQFunction(std::uint32_t shape_count,
                                   const ov_ks_fsv2::kelp::LinearShapeModel3D& model,
                                   const std::vector<ov::timer::PreciseTimeValue>& times,
                                   const std::vector<const FaceFrameResult*>& face_frame_results,
                                   const std::vector<double>& weights, double k)
      : PoseShapeMotionLSQFunction(Fit::acceleration, shape_count, model, times,
                                   face_frame_results, weights, k)
  {
  }
};

} // namespace ov_ks_fsv2::facialfeaturedetector::detail
