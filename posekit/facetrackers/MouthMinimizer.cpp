/*
 * Refines an estimated mouth by fitting one symmetric change around the previous mouth to tracked
 * lip motions. The public entry wraps the fit, which copies its inputs into members, turns usable
 * tracks into records and starts the inherited minimiser. That calls back into the residual
 * function, which has no arguments beyond its output and so depends on those members and on the
 * current parameters. Each evaluation builds two trial mouths, projects their lip points and
 * writes the robust differences; the final change is clamped and built into the result.
 */
#include "posekit/facetrackers/MouthMinimizer.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace FaceTrackerPack {

using HeadModelPack::MouthV2;

namespace {

// Parameters 0 to 2 are the coefficient changes, 3 and 4 the x and y offset changes; fit and
// computeResiduals both unpack this order.
constexpr std::size_t kStateSize = 5;
// Reached, for example, by six usable points of the newer step (6 × 4), or by four of each step (4
// × 2 + 4 × 4).
constexpr int kMinResiduals = 24;

std::string textOf(const std::exception& error)
{
  if (const auto* fatal = dynamic_cast<const Debug::FatalProgramError*>(&error))
    return fatal->message();
  return error.what();
}

double clampChange(double change, double reference, double lower, double upper)
{
  return std::max(std::min(change, upper - reference), lower - reference);
}

} // namespace

// The model must not be null: buildMouth dereferences it without a test.
MouthMinimizer::MouthMinimizer(std::shared_ptr<const ShapeModel> shape_model)
    : RobustLeastSquaresInterface(kStateSize), _shape_model(std::move(shape_model))
{
}

// A least-squares minimiser squares what it gets, so the root makes the squared residuals add up
// to the Huber costs, and the sign keeps the direction of the error. With t = 1, r = 3 gives ρ =
// 2.5 and returns about 1.58; r = -0.5 gives 0.125 and about -0.35. Both branches meet at t²/2.
double MouthMinimizer::robust(double r, double t)
{
  const double a = std::abs(r);
  const double rho = a <= t ? r * r / 2.0 : t * (a - t / 2.0);
  return std::copysign(std::sqrt(rho), r);
}

MouthMinimizer::dVector2 MouthMinimizer::pixel(const Pose& pose, const dVector3& h) const
{
  return _chain.p_from_w(pose.transformPoint(h));
}

double MouthMinimizer::computeShape(const Chain& chain, const Pose& pose_t0, const Pose& pose_t1,
                                    const Pose& pose_t2, const std::vector<dVector3>& feature_tracks1,
                                    const std::vector<dVector3>& feature_tracks2, const MouthV2& previous_mouth,
                                    const MouthV2& estimated_mouth, int cost_function_type, double robust_threshold,
                                    int max_iterations, MouthV2& result)
{
  // If the fit throws before it assigns result, the caller's mouth is unchanged; if the
  // minimisation throws, result already holds the contour fitter's mouth.
  try {
    return fit(chain, pose_t0, pose_t1, pose_t2, feature_tracks1, feature_tracks2, previous_mouth, estimated_mouth,
               cost_function_type, robust_threshold, max_iterations, result);
  } catch (const std::exception& error) {
    const std::string text = textOf(error);
    throw Debug::Error<MouthMinimizer>("MouthMinimizer", text.c_str(), DEBUG_CODE_LOCATION);
  }
}

double MouthMinimizer::fit(const Chain& chain, const Pose& pose_t0, const Pose& pose_t1, const Pose& pose_t2,
                           const std::vector<dVector3>& feature_tracks1, const std::vector<dVector3>& feature_tracks2,
                           const MouthV2& previous_mouth, const MouthV2& estimated_mouth, int cost_function_type,
                           double robust_threshold, int max_iterations, MouthV2& result)
{
  DEBUG_PRECONDITION(feature_tracks1.size() == MouthV2::numOuterPoints() || feature_tracks1.empty());
  DEBUG_PRECONDITION(feature_tracks2.size() == MouthV2::numOuterPoints());

  _chain = chain;
  _pose_t0 = pose_t0;
  _pose_t1 = pose_t1;
  _pose_t2 = pose_t2;
  _reference_mouth = previous_mouth;
  _costFunctionType = cost_function_type;
  _costFunctionParameter = robust_threshold;
  _residual_count = 0;

  std::vector<dVector3> h_prev;
  previous_mouth.translatedOuterHShape(h_prev);
  _feature_tracks1.clear();
  for (std::size_t i = 0; i < feature_tracks1.size(); ++i) {
    const dVector3& track = feature_tracks1[i];
    // Written as a negation so that a NaN validity is rejected too.
    if (!(track[2] > 0.0))
      continue;
    const dVector2 p = pixel(_pose_t1, h_prev.at(i));
    // The lip point number is stored because skipped tracks make a record's position differ from
    // it.
    _feature_tracks1.push_back({p, dVector2(track[0], track[1]), static_cast<float>(track[2]), p, static_cast<int>(i)});
    _residual_count += 2;
  }

  std::vector<dVector3> h_est;
  estimated_mouth.translatedOuterHShape(h_est);
  _feature_tracks2.clear();
  for (std::size_t i = 0; i < feature_tracks2.size(); ++i) {
    const dVector3& track = feature_tracks2[i];
    if (!(track[2] > 0.0))
      continue;
    const dVector2 q = pixel(_pose_t1, h_prev.at(i));
    const dVector2 e = pixel(_pose_t2, h_est.at(i));
    _feature_tracks2.push_back({e, dVector2(track[0], track[1]), static_cast<float>(track[2]), q, static_cast<int>(i)});
    // Two residuals for the position and two for the motion. These counts must match what
    // computeResiduals writes, since they determine numberOfResiduals.
    _residual_count += 4;
  }

  // Assigned before the early return so that the caller gets a usable mouth in either case. It
  // also supplies the transform and surface for the final buildMouth.
  result = estimated_mouth;
  if (_residual_count < kMinResiduals)
    return kNoFit;

  // An iteration evaluates the residuals once for the step and once per Jacobian column.
  const auto evaluations = static_cast<std::uint32_t>(std::max(max_iterations, 1)) * (kStateSize + 1);
  // Starts from no change. The minimiser knows nothing of the bounds, so the returned error
  // belongs to the change before clamping. Ten iterations allow 10 × 6 = 60 evaluations.
  const double rms = minimise(std::vector<double>(kStateSize, 0.0), evaluations, 1e-10, 1e-8, 1e-5);

  const std::vector<double>& ref = _reference_mouth.coefficients();
  std::vector<double> dc(_parameters.begin(), _parameters.begin() + 3);
  for (std::size_t k = 0; k < dc.size(); ++k)
    dc[k] = clampChange(dc[k], ref.at(k), _lower_coeff_bounds[k], _upper_coeff_bounds[k]);
  const dVector2& ref_offset = _reference_mouth.hOffset();
  dVector2 d_o(_parameters[3], _parameters[4]);
  for (unsigned k = 0; k < 2; ++k)
    d_o[k] = clampChange(d_o[k], ref_offset[k], _lower_offset_bounds[k], _upper_offset_bounds[k]);

  // The change is added to the previous mouth, not to the estimate. The size check in buildMouth
  // means that the previous mouth must have exactly three coefficients.
  buildMouth(ref, ref_offset, dc, d_o, result);
  return rms;
}

void MouthMinimizer::buildMouth(const std::vector<double>& pca_coeffs, const dVector2& offset,
                                const std::vector<double>& pca_coeffs_diff, const dVector2& offset_diff,
                                MouthV2& mouth) const
{
  DEBUG_PRECONDITION(pca_coeffs.size() == pca_coeffs_diff.size());
  std::vector<double> coefficients(pca_coeffs.size());
  for (std::size_t k = 0; k < coefficients.size(); ++k)
    coefficients[k] = pca_coeffs[k] + pca_coeffs_diff[k];
  // Both shapes go through mutable scratch members, so this const method must not run concurrently
  // on one object.
  _shape_model->computeShape(coefficients, _pca_shape);
  MouthV2::pca_shape_2_h_shape(_pca_shape, mouth.pca_2_hxy(), mouth.surface(), _h_shape);
  mouth.setHShape(*_shape_model, _h_shape);
  mouth.setHOffset(offset + offset_diff);
}

void MouthMinimizer::computeResiduals(double* residuals)
{
  const std::vector<double> dc(_parameters.begin(), _parameters.begin() + 3);
  const dVector2 d_o(_parameters[3], _parameters[4]);
  std::vector<double> minus_dc(dc.size());
  std::transform(dc.begin(), dc.end(), minus_dc.begin(), [](double v) { return -v; });

  const std::vector<double>& c = _reference_mouth.coefficients();
  const dVector2& o = _reference_mouth.hOffset();
  // The copy gives the trial mouth the reference's transform and surface, which buildMouth reads
  // from the mouth it is handed.
  _m_minus = _reference_mouth;
  buildMouth(c, o, minus_dc, -d_o, _m_minus);
  _m_plus = _reference_mouth;
  buildMouth(c, o, dc, d_o, _m_plus);
  _m_minus.translatedOuterHShape(_h0);
  _m_plus.translatedOuterHShape(_h2);

  if (_costFunctionType == 0)
    DEBUG_CONDITION(false);
  if (_costFunctionType != 1)
    throw Debug::FatalProgramError("Fatal Error",
                                   ("Unknown cost function type: " + std::to_string(_costFunctionType)).c_str(),
                                   DEBUG_CODE_LOCATION);
  const std::vector<dVector3>& h_shape0 = _h0;
  const std::vector<dVector3>& h_shape2 = _h2;
  DEBUG_CONDITION(h_shape0.size() >= _feature_tracks1.size());
  DEBUG_CONDITION(h_shape2.size() >= _feature_tracks2.size());

  const double t = _costFunctionParameter;
  double* r = residuals;
  for (const FeatureRecord& track : _feature_tracks1) {
    const dVector2 p = pixel(_pose_t0, h_shape0.at(static_cast<std::size_t>(track.index)));
    // Predicted motion from t-2 to t-1 minus the tracked one: a point at x = 98 moving to 100
    // against a track of 1.5 leaves 0.5.
    const dVector2 d = (track.expected - p) - track.motion;
    *r++ = robust(d[0], t);
    *r++ = robust(d[1], t);
  }
  for (const FeatureRecord& track : _feature_tracks2) {
    const dVector2 p = pixel(_pose_t2, h_shape2.at(static_cast<std::size_t>(track.index)));
    // The first pair pulls the trial point towards the contour fitter's, the second compares its
    // motion since t-1 with the track. With p at 103, expected 104, reference 100 and motion 2,
    // the differences are -1 and 1.
    const dVector2 d = p - track.expected;
    *r++ = robust(d[0], t);
    *r++ = robust(d[1], t);
    const dVector2 m = (p - track.reference) - track.motion;
    *r++ = robust(m[0], t);
    *r++ = robust(m[1], t);
  }
}

} // namespace FaceTrackerPack
