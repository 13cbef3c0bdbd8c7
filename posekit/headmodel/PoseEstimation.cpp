/*
 * Fits head poses, and for several views also shape coefficients, by packing them into a flat
 * vector, letting a trust-region minimiser change it and unpacking the result. For one view,
 * computePose supplies the start and detail::PoseError the pixel errors. For several views the
 * caller supplies the start, aprioriPriorWeight derives the prior's scale from it, and
 * detail::AprioriPosesAndShapeError yields pixel errors followed by prior errors. Both paths share
 * the six-number layout of poseToParameters and parametersToPose, so those two must change
 * together.
 */
#include "posekit/headmodel/PoseEstimation.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Kinematics.h"
#include "posekit/numerics/MonocularPoseEstimator.h"
#include "posekit/numerics/TrustRegion.h"

#include <cmath>
#include <limits>

namespace PoseEstimationPack {

using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;

namespace {

// Minimises function from parameters; the parameters reached stay in the vector also
// when the minimiser gives up with its error.
bool minimise(ov::optimization::LeastSquaresFunction<double>& function,
              std::vector<double>& parameters)
{
  numericsLib::TrustRegion minimiser(&function);
  try {
    return minimiser.minimise(parameters);
  } catch (const Debug::Error<numericsLib::TrustRegion>&) {
    // Only the minimiser's own error type is turned into "not converged"; exceptions of unrelated
    // types pass on to the caller.
    return false;
  }
}

} // namespace

dVector2 missingLandmark() noexcept
{
  return dVector2(std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
}

bool isMissing(const dVector2& landmark) noexcept
{
  // Exact comparison works because the marker is stored, not computed. Both coordinates must
  // match: a point with just one at the largest double counts as present.
  return landmark.x() == std::numeric_limits<double>::max() &&
         landmark.y() == std::numeric_limits<double>::max();
}

bool computePose(const Points3& h_points, const Points2& l_points,
                 const ov::image::coords::ImageTransformChain& chain, dEuclidean3D& c_RT_h,
                 double tolerance, double epsilon, std::int32_t max_iterations)
{
  DEBUG_PRECONDITION(h_points.size() == l_points.size());
  Points3 model;
  Points2 image;
  for (std::size_t i = 0; i < l_points.size(); ++i) {
    if (isMissing(l_points[i]))
      continue;
    // Present points are appended to both lists in step, so model and image still pair by index
    // after gaps are dropped. Dividing by z puts the direction on the plane z = 1, which takes the
    // camera's intrinsics out of the estimate.
    const dVector3 d = chain.c_dir_p(l_points[i]);
    model.push_back(h_points[i]);
    image.push_back(dVector2(d.x() / d.z(), d.y() / d.z()));
  }
  ProjGeom::MonocularPoseEstimator estimator;
  estimator.setTolerance(tolerance);
  estimator.setEpsilon(epsilon);
  estimator.setMaxIterations(max_iterations);
  estimator.computePose(model, image, c_RT_h);
  // Reaching the limit counts as failure even if the last iteration was good enough: with
  // max_iterations 4, three iterations return true and four return false.
  return estimator.iterations() < max_iterations;
}

bool computePoseWithRefinement(const Points3& h_points, const Points2& l_points,
                               const ov::image::coords::ImageTransformChain& chain,
                               dEuclidean3D& c_RT_h)
{
  // The error's checks first: they say what is wrong with the landmarks.
  detail::PoseError error(h_points, l_points, chain);
  // This start is fitted to normalised image points; the refinement below then measures its errors
  // in pixels through the whole chain.
  dEuclidean3D start;
  (void)computePose(h_points, l_points, chain, start, 1e-5, 1e-8, 4);
  std::vector<double> parameters(6);
  detail::poseToParameters(start, parameters.data());
  const bool converged = minimise(error, parameters);
  // Converted whether or not the minimiser succeeded, so the caller gets the last parameters
  // reached and must use the return value to tell the cases apart.
  c_RT_h = error.convert(parameters);
  return converged;
}

bool computePosesAndShapeApriori(const ShapeModel& h_shape_model,
                                 const std::vector<Points2>& l_points, const Chains& transforms,
                                 const Poses& initial_c_Rt_hs,
                                 const std::vector<double>& initial_shape_coefficients,
                                 double prior_weight,
                                 const std::vector<double>& point_importance_weight, Poses& c_Rt_hs,
                                 std::vector<double>& shape_coefficients)
{
  DEBUG_PRECONDITION(l_points.size() == transforms.size());
  DEBUG_PRECONDITION(l_points.size() == initial_c_Rt_hs.size());
  // Without views aprioriPriorWeight would divide 0 by 0. The 0.0 avoids that, and the error's
  // constructor then refuses the empty list.
  const double lambda =
      l_points.empty()
          ? 0.0
          : detail::aprioriPriorWeight(h_shape_model, transforms, initial_c_Rt_hs, prior_weight);
  const auto K = static_cast<unsigned>(initial_shape_coefficients.size());
  detail::AprioriPosesAndShapeError error(K, h_shape_model, l_points, transforms, lambda,
                                          point_importance_weight);
  // Poses come first, six numbers each, then the coefficients. With 2 views and 3 coefficients
  // there are 15 unknowns: poses at 0 and 6, coefficients at 12 to 14.
  std::vector<double> parameters(error.numberOfUnknowns());
  for (std::size_t v = 0; v < initial_c_Rt_hs.size(); ++v)
    detail::poseToParameters(initial_c_Rt_hs[v], parameters.data() + 6 * v);
  std::copy(initial_shape_coefficients.begin(), initial_shape_coefficients.end(),
            parameters.begin() + static_cast<std::ptrdiff_t>(6 * initial_c_Rt_hs.size()));
  const bool converged = minimise(error, parameters);
  // The initial poses and coefficients have been copied into parameters by now, so the outputs may
  // be the same objects as those inputs.
  error.convert(parameters, c_Rt_hs, shape_coefficients);
  return converged;
}

namespace detail {

// Writes exactly six doubles, rotation vector at 0 to 2 and translation at 3 to 5; the caller
// provides the room.
void poseToParameters(const dEuclidean3D& pose, double* parameters)
{
  const dVector3 r = ov::kinematics::toRotationVector(pose.rotation());
  for (unsigned i = 0; i < 3; ++i) {
    parameters[i] = r[i];
    parameters[3 + i] = pose.translation()[i];
  }
}

dEuclidean3D parametersToPose(const double* parameters)
{
  return dEuclidean3D(
      ov::kinematics::fromRotationVector(dVector3(parameters[0], parameters[1], parameters[2])),
      dVector3(parameters[3], parameters[4], parameters[5]));
}

// The mean shape is the same for each view, so sum_p is V times one spread and the factor V
// cancels it. With prior_weight 0.5, two views, a spread of 1 m and 1000 pixels in each view, the
// result is 0.5 × 2 × 2000 / 2 = 1000 pixels per metre.
double aprioriPriorWeight(const ShapeModel& h_shape_model, const Chains& transforms,
                          const Poses& initial_c_Rt_hs, double prior_weight)
{
  const Points3& mean = h_shape_model.mean();
  double sum_p = 0.0;
  double sum_q = 0.0;
  for (std::size_t v = 0; v < initial_c_Rt_hs.size(); ++v) {
    const dEuclidean3D& P = initial_c_Rt_hs[v];
    // The translation is where the pose puts the head origin, so this is that origin's pixel.
    // Subtracting it below leaves the size of the projected shape, independent of where the head
    // appears in the image.
    const dVector2 origin = transforms[v].p_from_c(P.translation());
    double p2 = 0.0;
    double q2 = 0.0;
    for (const dVector3& M : mean) {
      p2 += ov::vector::ops::dot(M, M);
      const dVector2 d = transforms[v].p_from_c(P.transformPoint(M)) - origin;
      q2 += ov::vector::ops::dot(d, d);
    }
    sum_p += std::sqrt(p2);
    sum_q += std::sqrt(q2);
  }
  return prior_weight * static_cast<double>(initial_c_Rt_hs.size()) * sum_q / sum_p;
}

// ---- PoseError ----------------------------------------------------------------

namespace {
std::uint32_t ignoredResiduals(const Points2& l_points)
{
  std::uint32_t ignores = 0;
  for (const dVector2& l : l_points)
    if (isMissing(l))
      ignores += 2;
  return ignores;
}
} // namespace

// Keeps references to all three arguments, so they must outlive the object.
PoseError::PoseError(const Points3& h_points, const Points2& l_points,
                     const ov::image::coords::ImageTransformChain& chain)
    : LeastSquaresFunction(6, static_cast<std::uint32_t>(2 * l_points.size())), _h_points(h_points),
      _l_points(l_points), _chain(chain)
{
  DEBUG_PRECONDITION(_h_points.size() == _l_points.size());
  // Each missing landmark takes away two equations. Of 5 landmarks with 2 missing, 10 - 4 = 6
  // residuals remain, just enough for the six unknowns; a third missing one leaves 4 and is
  // refused.
  const std::uint32_t ignores = ignoredResiduals(_l_points);
  // clang-format off: the expression is the failure's text.
  DEBUG_PRECONDITION(numberOfResiduals()-ignores >= numberOfUnknowns());
  // clang-format on
}

void PoseError::f(const double* parameters, double* residuals)
{
  const dEuclidean3D P = parametersToPose(parameters);
  for (std::size_t i = 0; i < _l_points.size(); ++i) {
    if (isMissing(_l_points[i])) {
      // The number of residuals is fixed at construction, so a missing landmark still fills its
      // two slots. Zero gives it no pull on the pose, whereas subtracting the marker would swamp
      // the other errors.
      residuals[2 * i] = 0.0;
      residuals[2 * i + 1] = 0.0;
      continue;
    }
    const dVector2 p = _chain.p_from_c(P.transformPoint(_h_points[i]));
    residuals[2 * i] = p.x() - _l_points[i].x();
    residuals[2 * i + 1] = p.y() - _l_points[i].y();
  }
}

dEuclidean3D PoseError::convert(const std::vector<double>& params) const
{
  DEBUG_PRECONDITION(params.size() == numberOfUnknowns());
  return parametersToPose(params.data());
}

// ---- AprioriPosesAndShapeError ---------------------------------------------------

AprioriPosesAndShapeError::AprioriPosesAndShapeError(
    unsigned num_coefficients, const ShapeModel& h_shape_model,
    const std::vector<Points2>& l_points, const Chains& transforms, double prior_weight,
    const std::vector<double>& point_importance_weight)
    : LeastSquaresFunction(
          static_cast<std::uint32_t>(num_coefficients + 6 * l_points.size()),
          static_cast<std::uint32_t>(h_shape_model.numPoints() * (2 * l_points.size() + 3))),
      _h_shape_model(h_shape_model), _l_points(l_points), _transforms(transforms),
      _prior_weight(prior_weight), _point_importance_weight(point_importance_weight),
      _num_coefficients(num_coefficients)
{
  // Must precede the checks that read _l_points[0].
  DEBUG_PRECONDITION(!_l_points.empty());
  DEBUG_PRECONDITION(_l_points.size() == _transforms.size());
  DEBUG_PRECONDITION(_h_shape_model.numPoints() == _l_points[0].size());
  DEBUG_PRECONDITION(_h_shape_model.numPoints() == _point_importance_weight.size());
  // f indexes each view with the model's point count, so a shorter view would be read past its
  // end.
  for (std::size_t v = 1; v < _l_points.size(); ++v)
    DEBUG_PRECONDITION(_l_points[v].size() == _l_points[0].size());
}

// Reads 6V + K doubles without a size check, because f passes a bare pointer; the public overload
// checks the length first.
void AprioriPosesAndShapeError::convert(const double* params, Poses& poses,
                                        std::vector<double>& coefficients) const
{
  const std::size_t V = _l_points.size();
  poses.resize(V);
  for (std::size_t v = 0; v < V; ++v)
    poses[v] = parametersToPose(params + 6 * v);
  coefficients.assign(params + 6 * V, params + 6 * V + _num_coefficients);
}

void AprioriPosesAndShapeError::convert(const std::vector<double>& params, Poses& poses,
                                        std::vector<double>& coefficients) const
{
  DEBUG_PRECONDITION(params.size() == numberOfUnknowns());
  convert(params.data(), poses, coefficients);
}

// Unpacks into the members _poses, _coefficients and _shape, which are overwritten on each
// evaluation. One object must therefore not be evaluated by two threads at once.
void AprioriPosesAndShapeError::f(const double* parameters, double* residuals)
{
  convert(parameters, _poses, _coefficients);
  _h_shape_model.computeShape(_coefficients, _shape);
  const std::size_t V = _l_points.size();
  const std::size_t N = _shape.size();
  for (std::size_t v = 0; v < V; ++v) {
    for (std::size_t j = 0; j < N; ++j) {
      // The weight belongs to the shape point, not to a view: 0 removes point j's pixel errors
      // from all views, and its prior below as well.
      const double w = _point_importance_weight[j];
      const dVector2 p = _transforms[v].p_from_c(_poses[v].transformPoint(_shape[j]));
      residuals[2 * (v * N + j)] = w * (p.x() - _l_points[v][j].x());
      residuals[2 * (v * N + j) + 1] = w * (p.y() - _l_points[v][j].y());
    }
  }
  const Points3& mean = _h_shape_model.mean();
  // The prior follows the pixel residuals. With V = 2 and N = 10 these fill 0 to 39 and the prior
  // 40 to 69, matching the constructor's 10 × (2 × 2 + 3) = 70.
  double* prior = residuals + 2 * V * N;
  for (std::size_t j = 0; j < N; ++j) {
    const double s = _prior_weight * _point_importance_weight[j];
    for (unsigned k = 0; k < 3; ++k)
      prior[3 * j + k] = s * (_shape[j][k] - mean[j][k]);
  }
}

} // namespace detail

} // namespace PoseEstimationPack
