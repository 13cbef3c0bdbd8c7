/*
 * Supplies what the concrete minimisers share: the motion model, the whitening of measurements,
 * the check for enough data and the run of the chosen solver. A derived computePose fills the
 * protected members, asks enoughResiduals, then passes its residual function to minimise; the
 * residuals call movedChain for each trial state, which builds on transform.
 */
#include "posekit/headmodel/HeadPoseMinimizer.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/numerics/LevenbergMarquardt.h"
#include "posekit/numerics/TrustRegion.h"

#include <cmath>

namespace HeadTrackerPack {

HeadPoseMinimizer::~HeadPoseMinimizer() = default;

ov::projgeom::dEuclidean3D HeadPoseMinimizer::transform(const std::vector<double>& state, double t)
{
  if (state.size() != stateDim())
    Debug::Private::raiseContractFailure("Precondition failure: ", "state.size()==stateDim()",
                                         DEBUG_CODE_LOCATION);
  // The rates are scaled before the rotation is built, so a negative t runs each angle backwards
  // in the same x, y, z order. With more than one non-zero angle this is not the exact inverse of
  // the forward motion.
  const auto q = ov::projgeom::ops::toRotationQuaternion(
      ov::vector::dVector3(t * state[0], t * state[1], t * state[2]), ov::geom::XYZ);
  return ov::projgeom::dEuclidean3D(q, ov::vector::dVector3(t * state[3], t * state[4], t * state[5]));
}

std::vector<double> HeadPoseMinimizer::toState(const ov::projgeom::dEuclidean3D& pose)
{
  // The axis order has to match the one in transform, or a pose would not survive the round trip
  // at t = 1.
  const ov::vector::dVector3 angles = pose.rotation().toEulerAngles(ov::geom::XYZ);
  const auto& t = pose.translation();
  return {angles[0], angles[1], angles[2], t[0], t[1], t[2]};
}

double HeadPoseMinimizer::pixelScale(const Chain& chain, const ov::vector::dVector3& c)
{
  const auto p = chain.p_from_c(c);
  const auto px = chain.p_from_c(c + ov::vector::dVector3(1.0, 0.0, 0.0));
  const auto py = chain.p_from_c(c + ov::vector::dVector3(0.0, 1.0, 0.0));
  const auto distance = [&p](const ov::vector::dVector2& q) {
    return std::hypot(q[0] - p[0], q[1] - p[1]);
  };
  return (distance(px) + distance(py)) / 2.0;
}

std::array<double, 3> HeadPoseMinimizer::whiteningFactor(const std::array<double, 3>& covariance)
{
  // Scaling the covariance by this multiplies each whitened residual by the fourth root of 3000,
  // about 7.4, so a Huber limit applies to values enlarged by that much.
  static const double scale = 1.0 / std::sqrt(3000.0);
  return whiteningFactor(covariance, scale);
}

std::array<double, 3> HeadPoseMinimizer::whiteningFactor(const std::array<double, 3>& covariance,
                                                         double scale)
{
  const double c00 = covariance[0] * scale, c01 = covariance[1] * scale, c11 = covariance[2] * scale;
  const double d = c00 * c11 - c01 * c01;
  // Also catches NaN, and the overflow to infinity when huge variances are multiplied.
  if (!(std::isfinite(d) && d > 0.0))
    return {0.0, 0.0, 0.0};
  // Solves WᵀW = C⁻¹ for W = [a b; 0 c]. With a scale of 1, the covariance (2, 1, 1) has d = 1 and
  // gives a = 1, b = −1 and c = √(2 − 1) = 1.
  const double a = std::sqrt(c11 / d);
  const double b = -(c01 / d) / a;
  const double c = std::sqrt(c00 / d - b * b);
  // Two negative variances can still give a positive determinant; the square root then yields NaN
  // and the measurement gets no weight.
  if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c)))
    return {0.0, 0.0, 0.0};
  return {a, b, c};
}

HeadPoseMinimizer::Chain HeadPoseMinimizer::movedChain(const std::vector<double>& state, double t) const
{
  return movedChain(itc_h1, state, t);
}

HeadPoseMinimizer::Chain HeadPoseMinimizer::movedChain(const Chain& from, const std::vector<double>& state,
                                                       double t)
{
  const ov::projgeom::dEuclidean3D motion = transform(state, t);
  // Each trial state starts from a fresh copy, so motions do not accumulate between evaluations.
  Chain chain(from);
  chain.prependTransform3D(
      ov::image::coords::EuclideanTransform3D(
          ov::projgeom::dEuclidean3D(motion.rotation().rotationMatrix(), motion.translation())),
      true);
  return chain;
}

bool HeadPoseMinimizer::enoughResiduals(unsigned positionResiduals, std::vector<double>& state)
{
  // Each current feature brings two position residuals, so three features (6) pass and two (4) do
  // not, matching the six unknowns.
  if (positionResiduals <= 5)
    return false;
  // A state of the right size is kept as the starting point.
  if (state.size() != stateDim())
    state.assign(stateDim(), 0.0);
  return true;
}

double HeadPoseMinimizer::minimise(ov::optimization::LeastSquaresFunction<double>& f,
                                   int minimizer_type, std::vector<double>& state,
                                   const Debug::CodeLocation& where) const
{
  try {
    if (minimizer_type == LEVENBERG_MARQUARDT) {
      ov::optimization::LevenbergMarquardt<double>::Settings settings(f);
      settings.xtol = 0.001;
      settings.epsfcn = 1e-6;
      ov::optimization::LevenbergMarquardt<double> lm(f, settings);
      if (!lm.minimize(state))
        return noPose;
      // Dividing by the root of the residual count turns the end error into an RMS value,
      // comparable with the trust region's result.
      return lm.endError() / std::sqrt(static_cast<double>(f.numberOfResiduals()));
    }
    if (minimizer_type == TRUST_REGION) {
      numericsLib::TrustRegion tr(&f);
      if (!tr.minimise(state))
        return noPose;
      return tr.rmsError();
    }
  } catch (const Debug::ProgramError& error) {
    throw Debug::Error<HeadPoseMinimizer>("HeadPoseMinimizer", error.message().c_str(),
                                          error.details(), where);
  }
  // Outside the try block, so the handler above does not rewrap it.
  throw Debug::FatalProgramError("Fatal Error", "Minimizer type not supported", where);
}

} // namespace HeadTrackerPack
