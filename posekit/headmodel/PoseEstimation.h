#pragma once
// Head poses from 2-D image landmarks of known 3-D head points, for building a
// textured head model from captured views: the pose of one view (a monocular start,
// refined by least squares), and the joint refinement of the poses of all views with
// the coefficients of a linear shape model, under a prior that keeps the shape near
// the model's mean. Both refinements minimise with numericsLib::TrustRegion at its
// defaults.
//
// Poses map head to camera coordinates (c_RT_h). A pose as six unknowns is its
// rotation vector (axis times angle) followed by its translation. A missing landmark
// is a point whose two coordinates are both the largest double; the single-view
// functions leave it out.
//
// Reentrant: no state between calls; inputs are borrowed for the call and read on the
// caller's thread. Contract failures are Debug::FatalProgramError "Fatal Error".

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/LeastSquaresFunction.h"
#include "posekit/numerics/Vector.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <cstdint>
#include <vector>

namespace ov::image::coords {
class ImageTransformChain;
}

namespace PoseEstimationPack {

using ShapeModel = HeadModelPack::LinearShapeModel<ov::vector::dVector3>;
using Points3 = std::vector<ov::vector::dVector3>;
using Points2 = std::vector<ov::vector::dVector2>;
using Chains = std::vector<ov::image::coords::ImageTransformChain>;
using Poses = std::vector<ov::projgeom::dEuclidean3D>;

/// The marker of a missing landmark: both coordinates the largest double.
ov::vector::dVector2 missingLandmark() noexcept;
bool isMissing(const ov::vector::dVector2& landmark) noexcept;

/// The monocular estimate (ProjGeom::MonocularPoseEstimator) with these settings, from
/// the landmarks present, each taken as the normalised image point of its camera
/// direction through the chain (c_dir_p). True when the estimator stopped before
/// max_iterations.
/// - requires: "h_points.size() == l_points.size()"; the estimator's (at least three
///   landmarks present).
bool computePose(const Points3& h_points, const Points2& l_points,
                 const ov::image::coords::ImageTransformChain& chain,
                 ov::projgeom::dEuclidean3D& c_RT_h, double tolerance, double epsilon,
                 std::int32_t max_iterations);

/// The pose of one view: computePose with 1e-5, 1e-8 and at most 4 iterations as the
/// start (whether it converged is not used), then the least-squares fit of the
/// reprojection errors. c_RT_h is the pose reached, also when the minimiser fails;
/// returns whether it converged.
/// - requires: PoseError's.
bool computePoseWithRefinement(const Points3& h_points, const Points2& l_points,
                               const ov::image::coords::ImageTransformChain& chain,
                               ov::projgeom::dEuclidean3D& c_RT_h);

/// The joint fit of the views' poses and K shape coefficients (K = the number of
/// initial coefficients) to the landmarks of the shape model's points in every view.
/// The prior weight is λ = x × V × Σq_v / Σp_v, p_v the spread of the mean shape about
/// the head origin (metres) and q_v its spread in view v's image at the initial pose
/// (pixels), so the prior counts in pixels and weighs like the V views. Out poses and
/// coefficients are those reached, also when the minimiser fails; returns whether it
/// converged.
/// - requires, in this order: "l_points.size() == transforms.size()", "l_points.size() ==
///   initial_c_Rt_hs.size()", then AprioriPosesAndShapeError's.
bool computePosesAndShapeApriori(const ShapeModel& h_shape_model,
                                 const std::vector<Points2>& l_points, const Chains& transforms,
                                 const Poses& initial_c_Rt_hs,
                                 const std::vector<double>& initial_shape_coefficients,
                                 double prior_weight,
                                 const std::vector<double>& point_importance_weight, Poses& c_Rt_hs,
                                 std::vector<double>& shape_coefficients);

namespace detail {

/// The six unknowns of a pose, and back.
void poseToParameters(const ov::projgeom::dEuclidean3D& pose, double* parameters);
ov::projgeom::dEuclidean3D parametersToPose(const double* parameters);

/// λ of computePosesAndShapeApriori.
double aprioriPriorWeight(const ShapeModel& h_shape_model, const Chains& transforms,
                          const Poses& initial_c_Rt_hs, double prior_weight);

/// The reprojection errors of one view at a pose: residuals 2i and 2i + 1 are the
/// pixel of head point i at the pose through the chain minus landmark i, 0 for a
/// missing landmark.
class PoseError final : public ov::optimization::LeastSquaresFunction<double>
{
public:
  /// - requires: "_h_points.size() == _l_points.size()", then, counting the two
  ///   residuals of every missing landmark as ignored, "numberOfResiduals()-ignores >=
  ///   numberOfUnknowns()" (at least three landmarks present).
  PoseError(const Points3& h_points, const Points2& l_points,
            const ov::image::coords::ImageTransformChain& chain);

  void f(const double* parameters, double* residuals) override;
  /// - requires: "params.size() == numberOfUnknowns()".
  ov::projgeom::dEuclidean3D convert(const std::vector<double>& params) const;

private:
  const Points3& _h_points;
  const Points2& _l_points;
  const ov::image::coords::ImageTransformChain& _chain;
};

/// The joint errors of V views and K shape coefficients over the N points of the shape
/// model: residuals 2(vN + j) and 2(vN + j) + 1 are w_j × (the pixel of shape point j at
/// pose v through chain v minus landmark j of view v); residuals 2VN + 3j to 2VN + 3j + 2
/// are λ × w_j × (shape point j minus mean point j). Unknowns: the six of each pose, view
/// by view, then the K coefficients.
class AprioriPosesAndShapeError final : public ov::optimization::LeastSquaresFunction<double>
{
public:
  /// - requires, in this order: "!_l_points.empty()", "_l_points.size() ==
  ///   _transforms.size()", "_h_shape_model.numPoints() == _l_points[0].size()",
  ///   "_h_shape_model.numPoints() == _point_importance_weight.size()", and every view
  ///   with as many landmarks as the first ("_l_points[v].size() == _l_points[0].size()");
  ///   K at most the model's bases (computeShape's, when evaluated).
  AprioriPosesAndShapeError(unsigned num_coefficients, const ShapeModel& h_shape_model,
                            const std::vector<Points2>& l_points, const Chains& transforms,
                            double prior_weight,
                            const std::vector<double>& point_importance_weight);

  void f(const double* parameters, double* residuals) override;
  /// - requires: "params.size() == numberOfUnknowns()".
  void convert(const std::vector<double>& params, Poses& poses,
               std::vector<double>& coefficients) const;

private:
  void convert(const double* params, Poses& poses, std::vector<double>& coefficients) const;

  const ShapeModel& _h_shape_model;
  const std::vector<Points2>& _l_points;
  const Chains& _transforms;
  const double _prior_weight;
  const std::vector<double>& _point_importance_weight;
  const unsigned _num_coefficients;
  Poses _poses;
  std::vector<double> _coefficients;
  Points3 _shape;
};

} // namespace detail

} // namespace PoseEstimationPack
