/*
 * Fits a head pose, optionally with shape weights or a motion over several frames, by minimising
 * pixel offsets between projected model landmarks and their nearest candidates. The three public
 * methods share one path: move the start pose to the rotation centre, derive group weights and a
 * Huber threshold, build a least-squares function, run minimise, then convert back to a model pose
 * and count outliers. The functions in detail unpack a flat parameter vector into poses and shape
 * and write residuals through frameResiduals. Layout fixes the offsets in that vector, so the code
 * that fills, bounds and reads it must agree on them.
 */
#include "posekit/facefeatures/LSQPoseShapeOptimiser.h"

#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/FitSupport.h"
#include "posekit/facefeatures/detail/LSQPoseShape.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Kinematics.h"
#include "posekit/numerics/LevenbergMarquardt.h"
#include "posekit/numerics/PointStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace ov_ks_fsv2::facialfeaturedetector {

namespace detail {

using ov::vector::dVector2;
using ov::vector::dVector3;

namespace {

// The value other marks ids that landmarkWeights refuses with an exception and countOutliers
// passes over.
enum class Group { eye, mouth, nose, other };

Group groupOf(std::int32_t id) noexcept
{
  if (id >= 0 && id <= 3)
    return Group::eye;
  if (id == 4 || id == 5)
    return Group::mouth;
  if (id == 6 || id == 7 || id == 500)
    return Group::nose;
  return Group::other;
}

dVector3 vectorAt(const double* x, int offset)
{
  return dVector3(x[offset], x[offset + 1], x[offset + 2]);
}

void append(std::vector<double>& x, const dVector3& v)
{
  x.insert(x.end(), {v.x(), v.y(), v.z()});
}

} // namespace

// Takes model coordinates to a frame whose origin is the rotation centre: the model point (0,
// -0.12, 0.08) lands on (0, 0, 0). Its translation is the negative of the one in
// modelToRotationCentre, so composing a pose with one and then the other gives the pose back;
// change both together.
const Pose& rotationCentreToModel()
{
  static const Pose A(ov::projgeom::RotationQuaternion<double>(), dVector3(0, 0.12, -0.08));
  return A;
}

const Pose& modelToRotationCentre()
{
  static const Pose B(ov::projgeom::RotationQuaternion<double>(), dVector3(0, -0.12, 0.08));
  return B;
}

// The result maps the rotation-centre frame to the camera, so t is where the camera sees the
// rotation centre, not the model origin. Callers compose it with rotationCentreToModel before they
// transform model points.
Pose poseOf(const dVector3& r, const dVector3& t)
{
  return Pose(ov::kinematics::fromRotationVector(r), t);
}

// Gives one weight per detection, in the order of the detections, because frameResiduals looks
// weights up by index. An id outside the three groups ends the whole fit here, before residuals
// are counted.
std::vector<double> landmarkWeights(const std::vector<LandmarkDetection>& detector_results,
                                    double eye, double mouth, double nose)
{
  std::vector<double> weights;
  weights.reserve(detector_results.size());
  for (const LandmarkDetection& d : detector_results) {
    switch (groupOf(d.landmarkId)) {
    case Group::eye:
      weights.push_back(eye);
      break;
    case Group::mouth:
      weights.push_back(mouth);
      break;
    case Group::nose:
      weights.push_back(nose);
      break;
    case Group::other:
      throw ov::exception::NotImplementedException(
          ov::string::String("Unkown landmark id : ") + ov::string::String::number(d.landmarkId),
          OV_SOURCE_LOCATION());
    }
  }
  return weights;
}

double huberResidual(double u, double k, double w) noexcept
{
  const double a = std::fabs(u);
  const double rho = a <= k ? 0.5 * u * u : k * (a - 0.5 * k);
  // The sign keeps the residual rising steadily through zero; the bare root would have a kink
  // there and hide the direction of the error from the derivatives.
  const double sign = u > 0.0 ? 1.0 : (u < 0.0 ? -1.0 : 0.0);
  return w * sign * std::sqrt(rho);
}

// Measures in pixels how far a shift of 0.005 along the camera's x axis moves the projected head
// position. The threshold thus follows the size of the face in the image: a nearer head gets a
// larger one. It is taken once from a start pose and stays fixed during the minimisation.
double huberThreshold(const ov::image::coords::ImageTransformChain& chain, const Pose& c_Rt_h)
{
  const dVector3& t = c_Rt_h.translation();
  return (chain.p_from_c(t + dVector3(0.005, 0, 0)) - chain.p_from_c(t)).length();
}

// Two slots, x and y, per detection with raw detections. This sizes the residual buffer, so
// frameResiduals must not write for a detection that is not counted here.
std::uint32_t residualCount(const std::vector<LandmarkDetection>& detector_results)
{
  std::uint32_t count = 0;
  for (const LandmarkDetection& d : detector_results)
    if (!d.rawDetections.empty())
      count += 2;
  return count;
}

// Writes the residuals of one frame from out onwards and returns the position after the last one
// written, so that several frames can follow each other in one buffer. X, detector_results and
// weights are parallel: entry i of each belongs to the same landmark. It may write fewer values
// than residualCount promises, since a detection with raw detections but no candidates is skipped;
// the caller fills the rest.
double* frameResiduals(const Points& X, const Pose& P,
                       const ov::image::coords::ImageTransformChain& chain,
                       const std::vector<LandmarkDetection>& detector_results,
                       const std::vector<double>& weights, double k, double* out)
{
  for (std::size_t i = 0; i < detector_results.size(); ++i) {
    const LandmarkDetection& d = detector_results[i];
    // Only a detection with raw detections has residual slots (see residualCount).
    if (d.candidates.empty() || d.rawDetections.empty())
      continue;
    const dVector2 p = chain.p_from_c(P.transformPoint(X[i]));
    const dVector2* nearest = nullptr;
    double nearest_distance = std::numeric_limits<double>::infinity();
    // The nearest candidate is chosen anew at each evaluation, so a landmark can change candidates
    // as the pose moves. On a tie the earlier candidate stays. The null test makes the first
    // candidate win whatever its distance, so nearest is set when it is dereferenced below.
    for (const LandmarkCandidate& c : d.candidates) {
      const double distance = (c.position - p).squaredLength();
      if (nearest == nullptr || distance < nearest_distance) {
        nearest = &c.position;
        nearest_distance = distance;
      }
    }
    const dVector2 u = *nearest - p;
    *out++ = huberResidual(u.x(), k, weights[i]);
    *out++ = huberResidual(u.y(), k, weights[i]);
  }
  return out;
}

// Judges a finished fit by distances from nearestCandidateDistances, not by the pixel residuals
// that were minimised. A distance equal to the limit is not an outlier; each comparison adds 0 or
// 1 to its group.
OutlierCounts countOutliers(const Points& X, const Pose& P,
                            const ov::image::coords::ImageTransformChain& chain,
                            const std::vector<LandmarkDetection>& detector_results,
                            const LSQPoseShapeOptimiser::Settings& settings)
{
  const std::vector<double> distances = nearestCandidateDistances(X, P, chain, detector_results);
  OutlierCounts outliers;
  for (std::size_t i = 0; i < detector_results.size(); ++i) {
    const double m = distances[i];
    switch (groupOf(detector_results[i].landmarkId)) {
    case Group::eye:
      outliers.eye += m > settings.eyeCornerMaxDistance;
      break;
    case Group::mouth:
      outliers.mouth += m > settings.mouthCornerMaxDistance;
      break;
    case Group::nose:
      outliers.nose += m > settings.noseMaxDistance;
      break;
    case Group::other:
      break;
    }
  }
  return outliers;
}

// All four limits must hold. With the default settings, 2 mouth and 2 nose outliers pass their own
// limits of 2 and 3 but fail together, as 4 exceeds 3. The sum is formed in 64 bits so that it
// cannot wrap round.
bool isValid(const OutlierCounts& o, const LSQPoseShapeOptimiser::Settings& s) noexcept
{
  return o.eye <= s.maxEyeCornerOutliers && o.mouth <= s.maxMouthCornerOutliers &&
         o.nose <= s.maxNoseOutliers &&
         std::uint64_t(o.mouth) + o.nose <= std::uint64_t(s.maxMouthAndNoseOutliers);
}

// The shape weights come last, so their offset is also the number of pose and motion parameters. A
// velocity fit with 5 weights has 12 + 5 = 17 unknowns.
std::uint32_t Layout::count(std::uint32_t shape_count) const noexcept
{
  return static_cast<std::uint32_t>(shape) + shape_count;
}

// Offsets are listed as a, alpha, v, omega, r, t and shape, three values for each of the first
// six; -1 means the fit lacks that quantity and its offset must not be used to read x. Rotation
// and translation stay adjacent in each layout, which lets startParameters supply both as one
// block.
Layout layoutOf(Fit fit) noexcept
{
  switch (fit) {
  case Fit::pose:
    return {-1, -1, -1, -1, 0, 3, 6};
  case Fit::poseShape:
    return {-1, -1, -1, -1, 0, 3, 6};
  case Fit::velocity:
    return {-1, -1, 0, 3, 6, 9, 12};
  case Fit::acceleration:
    break;
  }
  return {0, 3, 6, 9, 12, 15, 18};
}

// Builds the box for the bounded fits; a pose fit runs without bounds and is refused here. x0 must
// hold at least the parameters before the shape weights. All entries first get the shape limit of
// ±2.5, then those in front of the weights are overwritten.
void parameterBounds(Fit fit, const std::vector<double>& x0, std::vector<double>& lower,
                     std::vector<double>& upper)
{
  OV_PRECONDITION(fit != Fit::pose);
  const Layout layout = layoutOf(fit);
  OV_PRECONDITION(x0.size() >= static_cast<std::size_t>(layout.shape));
  constexpr double pi = std::numbers::pi;
  lower.assign(x0.size(), -2.5);
  upper.assign(x0.size(), 2.5);
  const auto box = [&](int offset, double lo, double hi) {
    if (offset < 0)
      return;
    for (int i = 0; i < 3; ++i) {
      lower[static_cast<std::size_t>(offset + i)] = lo;
      upper[static_cast<std::size_t>(offset + i)] = hi;
    }
  };
  box(layout.a, -0.5, 0.5);
  box(layout.alpha, -pi, 2.0 * pi);
  box(layout.v, -2.0, 2.0);
  box(layout.omega, -2.0 * pi, 2.0 * pi);
  box(layout.r, -2.0 * pi, 2.0 * pi);
  const auto t = static_cast<std::size_t>(layout.t);
  // The translation may move by a quarter of the starting depth, but by no less than 0.15, and the
  // same margin serves x, y and z. A depth of 2 gives 0.5; a depth of 0.4 would give 0.1 and is
  // raised to 0.15.
  const double k_t = std::max(0.25 * std::fabs(x0[t + 2]), 0.15);
  for (std::size_t i = t; i < t + 3; ++i) {
    lower[i] = x0[i] - k_t;
    upper[i] = x0[i] + k_t;
  }
}

PoseLSQFunction::PoseLSQFunction(const Points& X, const ov::image::coords::ImageTransformChain& chain,
                                 const std::vector<LandmarkDetection>& detector_results,
                                 const std::vector<double>& weights, double k)
    : LeastSquaresFunction<double>(6, residualCount(detector_results)), _X(X), _chain(chain),
      _detector_results(detector_results), _weights(weights), _k(k)
{
}

void PoseLSQFunction::f(const double* x, double* residuals)
{
  const Pose P = poseOf(vectorAt(x, 0), vectorAt(x, 3)).compose(rotationCentreToModel());
  double* end = frameResiduals(_X, P, _chain, _detector_results, _weights, _k, residuals);
  // The residual count is fixed at construction, so slots that frameResiduals left unwritten are
  // set to zero. They add nothing to the error, whereas stale values would distort it.
  std::fill(end, residuals + numberOfResiduals(), 0.0);
}

PoseShapeLSQFunction::PoseShapeLSQFunction(std::uint32_t shape_count,
                                           const ov_ks_fsv2::kelp::LinearShapeModel3D& model,
                                           const ov::image::coords::ImageTransformChain& chain,
                                           const std::vector<LandmarkDetection>& detector_results,
                                           const std::vector<double>& weights, double k)
    : LeastSquaresFunction<double>(6 + shape_count, residualCount(detector_results)),
      _n(shape_count), _model(model), _chain(chain), _detector_results(detector_results),
      _weights(weights), _k(k), _c(shape_count)
{
}

// Deforms the model with the weights found after the six pose parameters, then proceeds as the
// pose fit does. _c and _X are members overwritten by each evaluation, so one function object must
// not be evaluated by two threads at once.
void PoseShapeLSQFunction::f(const double* x, double* residuals)
{
  std::copy(x + 6, x + 6 + _n, _c.begin());
  _model.computeShape(_c, _X);
  const Pose P = poseOf(vectorAt(x, 0), vectorAt(x, 3)).compose(rotationCentreToModel());
  double* end = frameResiduals(_X, P, _chain, _detector_results, _weights, _k, residuals);
  std::fill(end, residuals + numberOfResiduals(), 0.0);
}

namespace {

// Sums over all records, so a frame with few detections can be made up for by others.
std::uint32_t runResidualCount(const std::vector<const FaceFrameResult*>& records)
{
  std::uint32_t count = 0;
  for (const FaceFrameResult* r : records)
    count += residualCount(r->detector_results);
  return count;
}

} // namespace

PoseShapeMotionLSQFunction::PoseShapeMotionLSQFunction(
    Fit fit, std::uint32_t shape_count, const ov_ks_fsv2::kelp::LinearShapeModel3D& model,
    const std::vector<ov::timer::PreciseTimeValue>& times,
    const std::vector<const FaceFrameResult*>& face_frame_results,
    const std::vector<double>& weights, double k)
    : LeastSquaresFunction<double>(layoutOf(fit).count(shape_count),
                                   runResidualCount(face_frame_results)),
      _fit(fit), _n(shape_count), _model(model), _times(times), _records(face_frame_results),
      _weights(weights), _k(k), _c(shape_count)
{
}

// Unpacks the motion parameters and gives one rotation-centre pose per time. Callers still have to
// compose these with rotationCentreToModel. The velocity branch must not touch l.a or l.alpha,
// which are -1 there and would read before the start of x.
void PoseShapeMotionLSQFunction::poses(const double* x, std::vector<Pose>& poses) const
{
  const Layout l = layoutOf(_fit);
  const Pose start = poseOf(vectorAt(x, l.r), vectorAt(x, l.t));
  if (_fit == Fit::velocity)
    ov::kinematics::computeConstantVelocity(_times, start, vectorAt(x, l.v), vectorAt(x, l.omega),
                                            poses);
  else
    ov::kinematics::computeConstantAcceleration(_times, start, vectorAt(x, l.v),
                                                vectorAt(x, l.omega), vectorAt(x, l.a),
                                                vectorAt(x, l.alpha), poses);
}

// One shape is computed for the whole run, while each record has its own pose and is projected
// through its own image transform. The residuals of the records lie back to back, and the unused
// slots gather at the very end. All records share one weight list, so their detections must name
// the landmarks in the same order.
void PoseShapeMotionLSQFunction::f(const double* x, double* residuals)
{
  const Layout l = layoutOf(_fit);
  std::copy(x + l.shape, x + l.shape + _n, _c.begin());
  _model.computeShape(_c, _X);
  poses(x, _poses);
  double* out = residuals;
  for (std::size_t i = 0; i < _records.size(); ++i)
    out = frameResiduals(_X, _poses[i].compose(rotationCentreToModel()),
                         _records[i]->transform_chain, _records[i]->detector_results, _weights,
                         _k, out);
  std::fill(out, residuals + numberOfResiduals(), 0.0);
}

} // namespace detail

namespace {

using detail::Fit;
using detail::Pose;
using detail::Points;

/// Minimises from x with the default settings but for the evaluation limit. A minimisation
/// that reports failure still counts when it did not raise the error.
bool minimise(ov::optimization::LeastSquaresFunction<double>& function,
              std::uint32_t evaluations_per_parameter, Fit fit, std::vector<double>& x)
{
  ov::optimization::LevenbergMarquardt<double>::Settings settings;
  // The limit grows with the number of unknowns: a pose fit with 50 evaluations per parameter may
  // use 50 * 6 = 300.
  settings.maxFunctionEvaluations = evaluations_per_parameter * function.numberOfUnknowns();
  ov::optimization::LevenbergMarquardt<double> minimiser(function, settings);
  bool done = false;
  if (fit == Fit::pose) {
    done = minimiser.minimize(x);
  } else {
    std::vector<double> lower, upper;
    // The bounds are centred on the start values, so they must be taken before minimize changes x.
    detail::parameterBounds(fit, x, lower, upper);
    done = minimiser.minimize(lower, upper, x);
  }
  return done || minimiser.endError() <= minimiser.startError();
}

// Expects a pose already moved to the rotation centre. The order, rotation vector and then
// translation, is the one that modelPose and the layouts read.
std::vector<double> startParameters(const Pose& S)
{
  std::vector<double> x;
  const ov::vector::dVector3 r = ov::kinematics::toRotationVector(S.rotation());
  x.insert(x.end(), {r.x(), r.y(), r.z()});
  const ov::vector::dVector3& t = S.translation();
  x.insert(x.end(), {t.x(), t.y(), t.z()});
  return x;
}

// Undoes startParameters and the move to the rotation centre. It reads the first six entries, so
// it suits the single-frame fits, not the motion fits, whose vectors begin with accelerations or
// velocities.
Pose modelPose(const std::vector<double>& x)
{
  return detail::poseOf(ov::vector::dVector3(x[0], x[1], x[2]),
                        ov::vector::dVector3(x[3], x[4], x[5]))
      .compose(detail::rotationCentreToModel());
}

} // namespace

bool LSQPoseShapeOptimiser::computePose(const ov_ks_fsv2::kelp::LinearShapeModel3D& h_shape_model,
                                        const std::vector<double>& shape_coeffs,
                                        const ov::image::coords::ImageTransformChain& chain,
                                        const std::vector<LandmarkDetection>& detector_results,
                                        ov::projgeom::Euclidean3D<double>& c_Rt_h) const
{
  OV_PRECONDITION(h_shape_model.numberOfPoints() == detector_results.size());
  Points X;
  h_shape_model.computeShape(shape_coeffs, X);
  const Pose S = c_Rt_h.compose(detail::modelToRotationCentre());
  const std::vector<double> weights = detail::landmarkWeights(
      detector_results, _settings.eyeCornerWeight, _settings.mouthCornerWeight,
      _settings.noseWeight);
  detail::PoseLSQFunction function(X, chain, detector_results, weights,
                                   detail::huberThreshold(chain, c_Rt_h));
  // Three usable detections give the 6 residuals needed for 6 unknowns.
  if (function.numberOfResiduals() < 6)
    return false;

  std::vector<double> x = startParameters(S);
  if (!minimise(function, 50, Fit::pose, x))
    return false;
  const Pose P = modelPose(x);
  if (!detail::isValid(detail::countOutliers(X, P, chain, detector_results, _settings), _settings))
    return false;
  // The caller's pose is assigned after the last check, so the earlier returns leave it as it was.
  c_Rt_h = P;
  return true;
}

bool LSQPoseShapeOptimiser::computePoseAndShape(
    const ov_ks_fsv2::kelp::LinearShapeModel3D& h_shape_model,
    const ov::image::coords::ImageTransformChain& chain,
    const std::vector<LandmarkDetection>& detector_results,
    ov::projgeom::Euclidean3D<double>& c_Rt_h, std::vector<double>& shape_coeffs) const
{
  OV_PRECONDITION(h_shape_model.numberOfPoints() == detector_results.size());
  const auto n = static_cast<std::uint32_t>(shape_coeffs.size());
  const Pose S = c_Rt_h.compose(detail::modelToRotationCentre());
  const std::vector<double> weights = detail::landmarkWeights(
      detector_results, _settings.eyeCornerWeight, _settings.mouthCornerWeight,
      _settings.noseWeight);
  detail::PoseShapeLSQFunction function(n, h_shape_model, chain, detector_results, weights,
                                        detail::huberThreshold(chain, c_Rt_h));
  // The weights count as unknowns too. With 5 weights 11 residuals are needed, and as they come in
  // pairs that means 6 detections.
  if (function.numberOfResiduals() < 6 + n)
    return false;

  std::vector<double> x = startParameters(S);
  x.insert(x.end(), shape_coeffs.begin(), shape_coeffs.end());
  if (!minimise(function, 100, Fit::poseShape, x))
    return false;
  // The outlier check must use the fitted weights, so the shape is computed again from x instead
  // of from the start values in shape_coeffs.
  const std::vector<double> c(x.begin() + 6, x.end());
  Points X;
  h_shape_model.computeShape(c, X);
  const Pose P = modelPose(x);
  if (!detail::isValid(detail::countOutliers(X, P, chain, detector_results, _settings), _settings))
    return false;
  shape_coeffs = c;
  c_Rt_h = P;
  return true;
}

bool LSQPoseShapeOptimiser::computePoseAndShapeMotion(
    const ov_ks_fsv2::kelp::LinearShapeModel3D& h_shape_model,
    const std::vector<const FaceFrameResult*>& face_frame_results,
    std::vector<ov::projgeom::Euclidean3D<double>>& c_Rt_hs, std::vector<double>& shape_coeffs) const
{
  // A motion needs at least two poses. The last record is taken as the newest: it supplies the
  // weights, the Huber threshold and the final outlier check.
  OV_PRECONDITION(face_frame_results.size() > 1);
  const std::size_t F = face_frame_results.size();
  const FaceFrameResult& newest = *face_frame_results.back();
  for (const FaceFrameResult* r : face_frame_results)
    OV_PRECONDITION(h_shape_model.numberOfPoints() == r->detector_results.size());

  std::vector<ov::timer::PreciseTimeValue> times;
  std::vector<ov::vector::dVector> coefficient_lists;
  c_Rt_hs.clear();
  for (const FaceFrameResult* r : face_frame_results) {
    times.push_back(r->time);
    c_Rt_hs.push_back(r->single_frame_c_Rt_h);
    ov::vector::dVector c(static_cast<unsigned>(r->shape_coeffs.size()));
    for (std::size_t i = 0; i < r->shape_coeffs.size(); ++i)
      c[static_cast<unsigned>(i)] = r->shape_coeffs[i];
    coefficient_lists.push_back(c);
  }
  const ov::vector::dVector mean = ov::stats::mean(coefficient_lists);
  shape_coeffs.assign(mean.data(), mean.data() + mean.size());
  const auto n = static_cast<std::uint32_t>(shape_coeffs.size());

  // The motion model: constant velocity, unless five or more frames show a fast head.
  Pose start;
  ov::vector::dVector3 v, w, a, alpha;
  if (!ov::kinematics::computeConstantVelocity(times, c_Rt_hs, start, v, w))
    return false;
  // This overload works the other way round, from motion to poses: it replaces the single-frame
  // poses in c_Rt_hs with poses on the estimated motion.
  ov::kinematics::computeConstantVelocity(times, start, v, w, c_Rt_hs);
  Fit fit = Fit::velocity;
  // Four frames keep constant velocity at any speed. With six frames, a speed of 0.02 and a turn
  // rate of 0.5 select acceleration, since one of the two limits is enough.
  if (F >= 5 && (v.length() > 0.05 || w.length() > 0.4)) {
    fit = Fit::acceleration;
    if (!ov::kinematics::computeConstantAcceleration(times, c_Rt_hs, start, v, w, a, alpha))
      return false;
    ov::kinematics::computeConstantAcceleration(times, start, v, w, a, alpha, c_Rt_hs);
  }

  // The same motion of the rotation centre gives the start values.
  std::vector<Pose> R;
  // The minimiser's parameters describe the rotation centre, which moves differently from the
  // model origin when the head turns. The velocities found above therefore cannot serve as start
  // values and are estimated again from the shifted poses.
  R.reserve(F);
  for (const Pose& pose : c_Rt_hs)
    R.push_back(pose.compose(detail::modelToRotationCentre()));
  const bool estimated =
      fit == Fit::velocity
          ? ov::kinematics::computeConstantVelocity(times, R, start, v, w)
          : ov::kinematics::computeConstantAcceleration(times, R, start, v, w, a, alpha);
  if (!estimated)
    return false;

  const std::vector<double> weights = detail::landmarkWeights(
      newest.detector_results, _settings.eyeCornerWeight, _settings.mouthCornerWeight,
      _settings.noseWeight);
  // One threshold serves all records, though each is projected through its own chain.
  const double k = detail::huberThreshold(newest.transform_chain, newest.c_Rt_h);
  std::unique_ptr<detail::PoseShapeMotionLSQFunction> function;
  if (fit == Fit::velocity)
    function = std::make_unique<detail::PoseShapeVelocityLSQFunction>(
        n, h_shape_model, times, face_frame_results, weights, k);
  else
    function = std::make_unique<detail::PoseShapeAccelerationLSQFunction>(
        n, h_shape_model, times, face_frame_results, weights, k);
  // With 5 weights, constant velocity has 17 unknowns and needs 9 detections over all records
  // together; constant acceleration has 23 and needs 12. A return from here leaves the estimated
  // poses in c_Rt_hs.
  if (function->numberOfResiduals() < function->numberOfUnknowns())
    return false;

  // The order of the appends must match layoutOf: accelerations if fitted, velocities, start pose,
  // shape weights.
  std::vector<double> x;
  if (fit == Fit::acceleration) {
    detail::append(x, a);
    detail::append(x, alpha);
  }
  detail::append(x, v);
  detail::append(x, w);
  const std::vector<double> pose_start = startParameters(start);
  x.insert(x.end(), pose_start.begin(), pose_start.end());
  x.insert(x.end(), shape_coeffs.begin(), shape_coeffs.end());

  const bool accepted = minimise(*function, 50, fit, x);
  c_Rt_hs.clear();
  if (!accepted)
    return false;
  const detail::Layout layout = detail::layoutOf(fit);
  const std::vector<double> c(x.begin() + layout.shape, x.end());
  Points X;
  h_shape_model.computeShape(c, X);
  // R now takes the poses of the fitted motion in place of the start estimates, still about the
  // rotation centre.
  function->poses(x.data(), R);
  const Pose newest_pose = R.back().compose(detail::rotationCentreToModel());
  // The check covers the newest record alone; outliers in older frames do not reject the fit.
  if (!detail::isValid(detail::countOutliers(X, newest_pose, newest.transform_chain,
                                             newest.detector_results, _settings),
                       _settings))
    return false;
  for (const Pose& pose : R)
    c_Rt_hs.push_back(pose.compose(detail::rotationCentreToModel()));
  // Until here shape_coeffs holds the mean of the records' weights, which a rejected fit leaves in
  // place.
  shape_coeffs = c;
  return true;
}

} // namespace ov_ks_fsv2::facialfeaturedetector
