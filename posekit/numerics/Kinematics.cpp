/*
 * Generates positions and orientations for motion with constant velocity or acceleration, and
 * estimates the motion parameters back from timed samples. Times count from the first sample, and
 * rotations multiply on the right of the start orientation. Linear motion is fitted by one
 * least-squares solve. Rotation is first estimated in closed form, then refined by
 * Levenberg-Marquardt, whose residual functions call the generators here, so generator and
 * estimator must keep the same conventions. Pose versions split the poses, treat position and
 * orientation independently and join the results.
 */
#include "posekit/numerics/Kinematics.h"

#include "posekit/numerics/LevenbergMarquardt.h"
#include "posekit/numerics/LinearLeastSquares.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/PointStatistics.h"
#include "posekit/numerics/detail/KinematicsLSQ.h"

#include <boost/math/quaternion.hpp>

#include <cmath>
#include <initializer_list>

namespace ov::kinematics {

namespace {

using ov::matrix::dMatrix;
using ov::projgeom::Euclidean3D;
using ov::timer::PreciseTimeValue;
using ov::vector::dVector3;
using Orientation = ov::projgeom::RotationQuaternion<double>;
using Quaternion = boost::math::quaternion<double>;

// The least-squares driver of every fit here (QR of a full-rank system).
constexpr ov::linalg::LeastSquaresMethod kSolveMethod = 0;

// Subtracts in the time type and converts only the difference, so large absolute times cost a
// short interval no precision.
double secondsBetween(const PreciseTimeValue& from, const PreciseTimeValue& to)
{
  return (to - from).toSeconds();
}

Quaternion toQuaternion(const Orientation& q)
{
  return Quaternion(q.w(), q.x(), q.y(), q.z());
}

// exp((0, v)) = (cos|v|, sinc(|v|) v).
Quaternion expOfPure(const dVector3& v)
{
  // The angle of the resulting rotation is 2|v|, so callers pass half a rotation vector: v = (0,
  // 0, pi/2) gives (0, 0, 0, 1), a half turn about z.
  return boost::math::exp(Quaternion(0.0, v[0], v[1], v[2]));
}

// The unit quaternion of q with w >= 0.
// throws: DivideByZeroException for the zero quaternion.
Orientation makeOrientation(const ov::vector::dVector4& q)
{
  const ov::vector::dVector4 u = ov::vector::ops::unitVector(q);
  return Orientation(u[0], u[1], u[2], u[3]);
}
Orientation makeOrientation(const Quaternion& q)
{
  return makeOrientation(ov::vector::dVector4(q.R_component_1(), q.R_component_2(),
                                              q.R_component_3(), q.R_component_4()));
}

// Vector part of log(q) = (ln|q|, acos(w/|q|) v/|v|), |.| the magnitude
// (Boost's abs, scaled by the largest component; Boost's norm is the squared
// magnitude); the zero vector when v is zero.
dVector3 logVectorPart(const Quaternion& q)
{
  const Quaternion v = boost::math::unreal(q);
  const double vLength = boost::math::abs(v);
  // Without a vector part there is no axis, and the divisions below would be by zero.
  if (vLength == 0.0)
    return dVector3();
  // This is half the rotation angle, which is why callers double the result. Dividing by the
  // magnitude makes the angle independent of the length of q. A negative w gives more than pi/2,
  // that is a turn of more than pi, so the sign of q matters here.
  const double angle = std::acos(q.R_component_1() / boost::math::abs(q));
  const dVector3 axis(v.R_component_2() / vLength, v.R_component_3() / vLength,
                      v.R_component_4() / vLength);
  return angle * axis;
}

dVector3 vectorPart(const Quaternion& q)
{
  return dVector3(q.R_component_2(), q.R_component_3(), q.R_component_4());
}

// Rotation of the sub-step of s seconds that starts with angular velocity w
// under angular acceleration alpha: Simpson's rule over the half angles.
Quaternion subStepRotation(const dVector3& w, const dVector3& alpha, double s)
{
  // Simpson weights 1/6, 4/6 and 1/6 times the half-angle factor s/2 give s/12, s/3 and s/12. With
  // alpha zero they add up to w * s / 2, the exact constant-velocity step. The factors stand in
  // time order from left to right, and quaternion products do not commute.
  return expOfPure(w * s / 12.0) * expOfPure((w + alpha * (s / 2.0)) * s / 3.0) *
         expOfPure((w + alpha * s) * s / 12.0);
}

// The orientations as quaternions whose signs follow the motion: each one is
// negated when it lies in the other hemisphere from the one before. q and -q
// are the same rotation, and orientations are stored with w >= 0, so a
// sequence that passes a half turn from the identity flips sign there; taken
// as stored, the flip would read as a turn of almost 2 pi between two samples
// and pull the start orientation's fit towards zero.
std::vector<Quaternion> continuousSigns(const OrientationSequence& qs)
{
  std::vector<Quaternion> out;
  out.reserve(qs.size());
  for (const Orientation& q : qs) {
    Quaternion p = toQuaternion(q);
    if (!out.empty()) {
      // Compares with the already adjusted predecessor, so one flip carries on to the samples
      // after it. Turns of 170 and 190 degrees about z are stored as (0.087, .., 0.996) and
      // (0.087, .., -0.996); their dot product is about -0.98, so the second is negated and the
      // step reads as 20 degrees.
      const Quaternion& before = out.back();
      const double dot =
          before.R_component_1() * p.R_component_1() + before.R_component_2() * p.R_component_2() +
          before.R_component_3() * p.R_component_3() + before.R_component_4() * p.R_component_4();
      if (dot < 0.0)
        p = -p;
    }
    out.push_back(p);
  }
  return out;
}

// Solves q0 (x) e_i = q_i in least squares for q0 (four rows per sample) and
// makes it an orientation. False when the solve fails or gives the zero
// quaternion, with q0 unwritten.
bool solveStartOrientation(const std::vector<Quaternion>& es, const std::vector<Quaternion>& qs,
                           Orientation& q0)
{
  const unsigned n = static_cast<unsigned>(qs.size());
  dMatrix A(4 * n, 4);
  ov::vector::dVector b(4 * n);
  for (unsigned i = 0; i < n; ++i) {
    const double w = es[i].R_component_1(), x = es[i].R_component_2();
    const double y = es[i].R_component_3(), z = es[i].R_component_4();
    // Row r holds component r of the product q0 (x) e_i, written as a linear function of the four
    // components of q0. Swapping the factors would change the signs of the cross terms.
    const double rows[4][4] = {{w, -x, -y, -z}, {x, w, z, -y}, {y, -z, w, x}, {z, y, -x, w}};
    const double rhs[4] = {qs[i].R_component_1(), qs[i].R_component_2(), qs[i].R_component_3(),
                           qs[i].R_component_4()};
    for (unsigned r = 0; r < 4; ++r) {
      for (unsigned c = 0; c < 4; ++c)
        A(4 * i + r, c) = rows[r][c];
      b[4 * i + r] = rhs[r];
    }
  }
  // The solve does not hold q0 to unit length; it is normalised afterwards.
  ov::vector::dVector x(4);
  if (!ov::linalg::solveLinearLeastSquares(A, b, x, kSolveMethod))
    return false;
  const ov::vector::dVector4 q(x[0], x[1], x[2], x[3]);
  // Checked here because makeOrientation throws on a zero quaternion, while this function reports
  // failure by its result.
  if (q.squaredLength() == 0.0)
    return false;
  q0 = makeOrientation(q);
  return true;
}

// Fits the rows of B (k x 3) against the design matrix A (k x c); the c
// solution rows go to the outputs in order. False with nothing written when
// the solve fails.
bool solveRows(const dMatrix& A, const dMatrix& B, std::initializer_list<dVector3*> outputs)
{
  // The solution goes to a local matrix first, so a failed solve leaves the outputs alone.
  dMatrix X(A.cols(), 3);
  if (!ov::linalg::solveLinearLeastSquares(A, B, X, kSolveMethod))
    return false;
  // Output i receives solution row i, so the list must follow the column order of A.
  unsigned i = 0;
  for (dVector3* out : outputs)
    ov::matrix::ops::row(X, i++, *out);
  return true;
}

// The inverse of combinePoses. Old contents of both outputs are dropped, and index i stays the
// same sample in all three lists.
void splitPoses(const PoseSequence& poses, PositionSequence& xs, OrientationSequence& qs)
{
  xs.clear();
  qs.clear();
  xs.reserve(poses.size());
  qs.reserve(poses.size());
  for (const Euclidean3D<double>& p : poses) {
    xs.push_back(p.translation());
    qs.push_back(p.rotation());
  }
}

void combinePoses(const PositionSequence& xs, const OrientationSequence& qs, PoseSequence& poses)
{
  PK_NUM_CHECK(xs.size() == qs.size());
  poses.assign(xs.size(), Euclidean3D<double>());
  for (std::size_t i = 0; i < xs.size(); ++i)
    poses[i] = Euclidean3D<double>(qs[i], xs[i]);
}

// Calls fill for samples 1 and up with the seconds since the first one; the caller writes entry 0
// itself. Needs at least one time. Order is checked as the walk goes, so entries before an
// offending time have already been filled.
template <class Fill> void walkTimes(const TimeSequence& times, Fill fill)
{
  PreciseTimeValue t = times[0];
  for (std::size_t i = 1; i < times.size(); ++i) {
    PK_NUM_CHECK(times[i] > t);
    fill(i, secondsBetween(times[0], times[i]));
    t = times[i];
  }
}

} // namespace

// The length of r is the angle in radians and its direction is the axis. A zero vector has no axis
// and gives the default orientation. For r = (0, 0, pi) the sine of the half angle is 1 and the
// result is (0, 0, 0, 1) up to rounding.
Orientation fromRotationVector(const dVector3& r)
{
  const double angle = r.length();
  if (angle == 0.0)
    return Orientation();
  const double s = std::sin(angle / 2.0);
  return Orientation(std::cos(angle / 2.0), s * (r[0] / angle), s * (r[1] / angle),
                     s * (r[2] / angle));
}

// atan2 of both parts stays accurate for small angles, where acos(w) loses digits. With w >= 0 the
// angle is at most pi, so a vector of length 1.5 pi comes back from a round trip as 0.5 pi about
// the opposite axis. The early return also keeps unitVector from a zero vector.
dVector3 toRotationVector(const Orientation& q)
{
  const dVector3 v(q.x(), q.y(), q.z());
  if (q.w() == 1.0 || v.squaredLength() == 0.0)
    return dVector3();
  return 2.0 * std::atan2(v.length(), q.w()) * ov::vector::ops::unitVector(v);
}

namespace detail {

// Strictly increasing: equal times would give the estimators a zero interval to divide by. Lists
// of zero or one entry pass; the minimum counts are checked by the callers.
void checkMonotonicallyIncreasing(const TimeSequence& times)
{
  for (std::size_t i = 1; i < times.size(); ++i)
    PK_NUM_CHECK(times[i] > times[i - 1]);
}

// Fixes the number of residuals at three per sample, which writeResiduals relies on when it fills
// the array.
template <typename T>
OrientationResiduals<T>::OrientationResiduals(std::uint32_t numberOfUnknowns,
                                              const TimeSequence& times,
                                              const OrientationSequence& qs)
    : ov::optimization::LeastSquaresFunction<T>(numberOfUnknowns,
                                                static_cast<std::uint32_t>(3 * times.size())),
      _times(times), _qs(qs)
{
  PK_NUM_REQUIRE(_times.size() == _qs.size());
}

// Each triple is the axis of the remaining rotation times the sine of half its angle, so it is
// zero on a match and about 0.01745 long for an error of 2 degrees. Replacing q by -q only negates
// the triple and leaves the sum of squares unchanged, so signs need no alignment here.
template <typename T>
void OrientationResiduals<T>::writeResiduals(const OrientationSequence& qs_est, T* residuals) const
{
  PK_NUM_CHECK(qs_est.size() == _qs.size());
  for (std::size_t i = 0; i < _qs.size(); ++i) {
    const dVector3 r =
        vectorPart(boost::math::conj(toQuaternion(_qs[i])) * toQuaternion(qs_est[i]));
    for (unsigned k = 0; k < 3; ++k)
      residuals[3 * i + k] = r[k];
  }
}

template <typename T>
ConstantAngularVelocityLSQ<T>::ConstantAngularVelocityLSQ(const TimeSequence& times,
                                                          const OrientationSequence& qs)
    : OrientationResiduals<T>(6, times, qs)
{
}

// Unknowns are w in x[0..2] and the start rotation vector in x[3..5]; the refining estimator packs
// and unpacks them in this order. A rotation vector keeps the start orientation at three free
// parameters, with no unit-length constraint. The start position is a placeholder, since only the
// rotation is used.
template <typename T> void ConstantAngularVelocityLSQ<T>::f(const T* x, T* residuals)
{
  const dVector3 w(x[0], x[1], x[2]);
  const Orientation q0 = fromRotationVector(dVector3(x[3], x[4], x[5]));
  OrientationSequence qs_est;
  computeConstantAngularVelocity(this->_times, Euclidean3D<double>(q0, dVector3()), w, qs_est);
  this->writeResiduals(qs_est, residuals);
}

template <typename T>
ConstantAngularAccelerationLSQ<T>::ConstantAngularAccelerationLSQ(const TimeSequence& times,
                                                                  const OrientationSequence& qs)
    : OrientationResiduals<T>(9, times, qs)
{
}

// The order is alpha, start rotation vector, w0, which differs from the parameter order of the
// estimator that fills it. The overload without a step size is called, so the integration uses
// sub-steps of at most one second.
template <typename T> void ConstantAngularAccelerationLSQ<T>::f(const T* x, T* residuals)
{
  const dVector3 alpha(x[0], x[1], x[2]);
  const Orientation q0 = fromRotationVector(dVector3(x[3], x[4], x[5]));
  const dVector3 w0(x[6], x[7], x[8]);
  OrientationSequence qs_est;
  computeConstantAngularAcceleration(this->_times, Euclidean3D<double>(q0, dVector3()), w0, alpha,
                                     qs_est);
  this->writeResiduals(qs_est, residuals);
}

// The member templates are defined in this source file, so the types needed elsewhere are
// instantiated here.
template class OrientationResiduals<double>;
template class ConstantAngularVelocityLSQ<double>;
template class ConstantAngularAccelerationLSQ<double>;

} // namespace detail

// ---- Generators -----------------------------------------------------------

void computeConstantLinearVelocity(const TimeSequence& times, const dVector3& x0, const dVector3& v,
                                   PositionSequence& xs)
{
  PK_NUM_REQUIRE(times.size() > 1);
  xs.resize(times.size());
  xs[0] = x0;
  // Each position is computed from x0 and the total elapsed time, so rounding does not build up
  // from sample to sample.
  walkTimes(times, [&](std::size_t i, double dt) { xs[i] = x0 + v * dt; });
}

void computeConstantLinearAcceleration(const TimeSequence& times, const dVector3& x0,
                                       const dVector3& v0, const dVector3& a, PositionSequence& xs)
{
  PK_NUM_REQUIRE(times.size() > 1);
  xs.resize(times.size());
  xs[0] = x0;
  // For one coordinate with x0 = 0, v0 = 2, a = 1 and dt = 3 this gives 6 + 4.5 = 10.5.
  walkTimes(times,
            [&](std::size_t i, double dt) { xs[i] = (x0 + v0 * dt) + (a * 0.5) * (dt * dt); });
}

void computeConstantAngularVelocity(const TimeSequence& times, const Euclidean3D<double>& start,
                                    const dVector3& w, OrientationSequence& qs)
{
  PK_NUM_REQUIRE(times.size() > 1);
  const Quaternion q0 = toQuaternion(start.rotation());
  qs.resize(times.size());
  qs[0] = start.rotation();
  walkTimes(times, [&](std::size_t i, double dt) {
    // The turn since the first sample multiplies from the right. The estimators depend on this:
    // conj(q_i) * q_j then cancels q0 and leaves only the turn between the two samples.
    qs[i] = makeOrientation(q0 * expOfPure(w * dt / 2.0));
  });
}

// Works in two passes: first one rotation per interval, integrated in sub-steps no longer than
// largestStep, then the running product from the start orientation. Smaller steps follow a turning
// axis more closely at the cost of more exponentials.
void computeConstantAngularAcceleration(const TimeSequence& times, const Euclidean3D<double>& start,
                                        const dVector3& w0, const dVector3& alpha,
                                        const PreciseTimeValue& largestStep,
                                        OrientationSequence& qs)
{
  PK_NUM_REQUIRE(times.size() > 1);
  const double largest_step = largestStep.toSeconds();
  // A step of zero or less would never advance the sub-step loop below.
  PK_NUM_REQUIRE(largest_step > 0);

  std::vector<Quaternion> dqs;
  dqs.reserve(times.size() - 1);
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    // The check's text is its message, so keep its spelling.
    // clang-format off
    PK_NUM_CHECK(times[i+1] > times[i]);
    // clang-format on
    const dVector3 wk = w0 + alpha * secondsBetween(times[0], times[i]);
    // An interval of 2.5 s with a largest step of 1 s is split into 1, 1 and 0.5 s; one that fits
    // within the step takes a single sub-step.
    const PreciseTimeValue h = times[i + 1] - times[i];
    if (h <= largestStep) {
      dqs.push_back(subStepRotation(wk, alpha, h.toSeconds()));
      continue;
    }
    // Whole steps, the last one shortened to end exactly at the interval's
    // end; the microsecond arithmetic of the time values keeps that exact.
    PreciseTimeValue done;
    Quaternion dq;
    bool first = true;
    while (done < h) {
      PreciseTimeValue s = largestStep;
      if (h < done + s)
        s = h - done;
      // Each sub-step starts from the angular velocity reached at its own beginning, not at that
      // of the interval.
      const Quaternion step = subStepRotation(wk + alpha * done.toSeconds(), alpha, s.toSeconds());
      // A default-constructed Boost quaternion is zero, so the first step is assigned; multiplying
      // into it would keep the product at zero.
      dq = first ? step : dq * step;
      first = false;
      done += s;
    }
    dqs.push_back(dq);
  }
  // clang-format off
  PK_NUM_CHECK(dqs.size()+1 == times.size());
  // clang-format on

  Quaternion q = toQuaternion(start.rotation());
  qs.resize(times.size());
  qs[0] = makeOrientation(q);
  for (std::size_t k = 0; k < dqs.size(); ++k) {
    // q is the plain running product; normalisation and sign choice apply only to the stored
    // copies and do not feed back into it.
    q *= dqs[k];
    qs[k + 1] = makeOrientation(q);
  }
}

void computeConstantAngularAcceleration(const TimeSequence& times, const Euclidean3D<double>& start,
                                        const dVector3& w0, const dVector3& alpha,
                                        OrientationSequence& qs)
{
  computeConstantAngularAcceleration(times, start, w0, alpha, PreciseTimeValue(1.0), qs);
}

// Position and orientation are generated separately from the same times, which gives the equal
// lengths that combinePoses checks.
void computeConstantVelocity(const TimeSequence& times, const Euclidean3D<double>& start,
                             const dVector3& v, const dVector3& w, PoseSequence& poses)
{
  PositionSequence xs;
  OrientationSequence qs;
  computeConstantLinearVelocity(times, start.translation(), v, xs);
  computeConstantAngularVelocity(times, start, w, qs);
  combinePoses(xs, qs, poses);
}

// largestStep affects only the orientations; positions come from the closed formula.
void computeConstantAcceleration(const TimeSequence& times, const Euclidean3D<double>& start,
                                 const dVector3& v0, const dVector3& w0, const dVector3& a,
                                 const dVector3& alpha, const PreciseTimeValue& largestStep,
                                 PoseSequence& poses)
{
  PositionSequence xs;
  OrientationSequence qs;
  computeConstantLinearAcceleration(times, start.translation(), v0, a, xs);
  computeConstantAngularAcceleration(times, start, w0, alpha, largestStep, qs);
  combinePoses(xs, qs, poses);
}

void computeConstantAcceleration(const TimeSequence& times, const Euclidean3D<double>& start,
                                 const dVector3& v0, const dVector3& w0, const dVector3& a,
                                 const dVector3& alpha, PoseSequence& poses)
{
  computeConstantAcceleration(times, start, v0, w0, a, alpha, PreciseTimeValue(1.0), poses);
}

// Pairs accelerated positions with a constant turn rate, so no step size is needed.
void computeConstantLAAV(const TimeSequence& times, const Euclidean3D<double>& start,
                         const dVector3& v0, const dVector3& a, const dVector3& w,
                         PoseSequence& poses)
{
  PositionSequence xs;
  OrientationSequence qs;
  computeConstantLinearAcceleration(times, start.translation(), v0, a, xs);
  computeConstantAngularVelocity(times, start, w, qs);
  combinePoses(xs, qs, poses);
}

// ---- Estimators of linear motion -------------------------------------------

bool computeConstantLinearVelocity(const TimeSequence& times, const PositionSequence& xs,
                                   dVector3& x0, dVector3& v)
{
  PK_NUM_REQUIRE(times.size() > 1);
  PK_NUM_REQUIRE(times.size() == xs.size());
  detail::checkMonotonicallyIncreasing(times);
  const unsigned n = static_cast<unsigned>(times.size());
  // Each row states x0 + v * dt = x_i. The three coordinates are the columns of B and share one
  // design matrix. Two distinct times are enough to determine both unknown rows.
  dMatrix A(n, 2), B(n, 3);
  for (unsigned i = 0; i < n; ++i) {
    A(i, 0) = 1.0;
    A(i, 1) = secondsBetween(times[0], times[i]);
    ov::matrix::ops::setRow(xs[i], i, B);
  }
  return solveRows(A, B, {&x0, &v});
}

bool computeConstantLinearAcceleration(const TimeSequence& times, const PositionSequence& xs,
                                       dVector3& x0, dVector3& v0, dVector3& a)
{
  PK_NUM_REQUIRE(times.size() > 2);
  PK_NUM_REQUIRE(times.size() == xs.size());
  detail::checkMonotonicallyIncreasing(times);
  const unsigned n = static_cast<unsigned>(times.size());
  dMatrix A(n, 3), B(n, 3);
  for (unsigned i = 0; i < n; ++i) {
    const double dt = secondsBetween(times[0], times[i]);
    A(i, 0) = 1.0;
    A(i, 1) = dt;
    // The factor 0.5 belongs to the design matrix, so the third solution row is the acceleration
    // itself. Three unknown rows need at least three distinct times, hence the stricter size
    // check.
    A(i, 2) = 0.5 * dt * dt;
    ov::matrix::ops::setRow(xs[i], i, B);
  }
  return solveRows(A, B, {&x0, &v0, &a});
}

// ---- Closed-form estimators of rotation ------------------------------------

bool computeConstantAngularVelocityLinear(const TimeSequence& times, const OrientationSequence& qs,
                                          Orientation& q0, dVector3& w)
{
  PK_NUM_REQUIRE(times.size() > 1);
  PK_NUM_REQUIRE(times.size() == qs.size());
  detail::checkMonotonicallyIncreasing(times);
  const std::size_t n = times.size();
  const std::vector<Quaternion> measured = continuousSigns(qs);

  std::vector<dVector3> pairVelocities;
  // One entry per pair i < j, so 4 samples give 6; work and memory grow with the square of the
  // sample count.
  pairVelocities.reserve(n * (n - 1) / 2);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      // With q_i = q0 * exp(w t_i / 2) the product is exp(w (t_j - t_i) / 2), so twice its log
      // over the interval is w. A turn of 2 rad in 2 s has half angle 1 and gives 1 * 2 / 2 = 1
      // rad/s.
      const Quaternion dq = boost::math::conj(measured[i]) * measured[j];
      pairVelocities.push_back(logVectorPart(dq) * 2.0 / secondsBetween(times[i], times[j]));
    }
  // A plain mean, in which long and short intervals count alike. w is written here, before the
  // solve, so it has changed even when the function returns false.
  w = ov::stats::mean(pairVelocities);

  std::vector<Quaternion> es;
  es.reserve(n);
  // The predicted turns since the first sample, without q0; the solve then finds the q0 that best
  // maps them onto the measurements.
  for (std::size_t i = 0; i < n; ++i)
    es.push_back(expOfPure(w * secondsBetween(times[0], times[i]) / 2.0));
  return solveStartOrientation(es, measured, q0);
}

bool computeConstantAngularAccelerationLinear(const TimeSequence& times,
                                              const OrientationSequence& qs, Orientation& q0,
                                              dVector3& w0, dVector3& alpha)
{
  // Three samples give two intervals, the fewest that determine both w0 and alpha.
  PK_NUM_REQUIRE(times.size() > 2);
  PK_NUM_REQUIRE(times.size() == qs.size());
  detail::checkMonotonicallyIncreasing(times);
  const unsigned n = static_cast<unsigned>(times.size());
  const std::vector<Quaternion> measured = continuousSigns(qs);

  // Each consecutive pair's angular velocity belongs to the midpoint of its
  // interval.
  dMatrix A(n - 1, 2), B(n - 1, 3);
  for (unsigned i = 1; i < n; ++i) {
    const Quaternion dq = boost::math::conj(measured[i - 1]) * measured[i];
    const dVector3 wi = logVectorPart(dq) * 2.0 / secondsBetween(times[i - 1], times[i]);
    // Under constant acceleration about a fixed axis, the mean velocity over an interval equals
    // the velocity at its midpoint. With w0 = 1 and alpha = 2, the turn from 1 s to 3 s is 2 + 8 =
    // 10 rad, or 5 rad/s, which is 1 + 2 * 2 at tau = 2.
    const double tau =
        (secondsBetween(times[0], times[i - 1]) + secondsBetween(times[0], times[i])) / 2.0;
    A(i - 1, 0) = 1.0;
    A(i - 1, 1) = tau;
    ov::matrix::ops::setRow(wi, i - 1, B);
  }
  if (!solveRows(A, B, {&w0, &alpha}))
    return false;

  // The generated orientations are stored with w >= 0 as well.
  OrientationSequence ps;
  // Starting from the default orientation yields the turn alone, the role es plays in the
  // constant-velocity case.
  computeConstantAngularAcceleration(times, Euclidean3D<double>(), w0, alpha, ps);
  // Both sequences need continuous signs, or single rows would pull against the rest. An overall
  // sign difference between them only negates q0, which is the same rotation. If this solve fails,
  // w0 and alpha have already been written.
  return solveStartOrientation(continuousSigns(ps), measured, q0);
}

// ---- Refining estimators of rotation ---------------------------------------

namespace {

// Minimises function from the unknowns (at most 20 evaluations per unknown);
// true, with the unknowns replaced, when the run succeeded or did not
// increase the error.
bool refine(ov::optimization::LeastSquaresFunction<double>& function, std::vector<double>& unknowns)
{
  using Minimiser = ov::optimization::LevenbergMarquardt<double>;
  Minimiser::Settings settings;
  // The budget grows with the problem: 120 evaluations for 6 unknowns and 180 for 9.
  settings.maxFunctionEvaluations = 20 * function.numberOfUnknowns();
  Minimiser minimiser(function, settings);
  // The minimiser works on a copy, so a rejected run leaves the caller's unknowns as they were.
  std::vector<double> x = unknowns;
  const bool converged = minimiser.minimize(x);
  // Running out of evaluations is still accepted when the error did not grow. A NaN error fails
  // the comparison, so an unconverged run that ends in one is rejected.
  if (!(converged || minimiser.endError() <= minimiser.startError()))
    return false;
  unknowns = x;
  return true;
}

void append(std::vector<double>& to, const dVector3& v)
{
  to.insert(to.end(), v.begin(), v.end());
}

// i is the index of the first of three consecutive values, the counterpart of append.
dVector3 unknownsAt(const std::vector<double>& x, std::size_t i)
{
  return dVector3(x[i], x[i + 1], x[i + 2]);
}

} // namespace

bool computeConstantAngularVelocity(const TimeSequence& times, const OrientationSequence& qs,
                                    Orientation& q0, dVector3& w)
{
  PK_NUM_REQUIRE(times.size() > 1);
  PK_NUM_REQUIRE(times.size() == qs.size());
  detail::checkMonotonicallyIncreasing(times);
  // What the closed form could not write keeps the caller's value as start.
  computeConstantAngularVelocityLinear(times, qs, q0, w);

  detail::ConstantAngularVelocityLSQ<double> function(times, qs);
  std::vector<double> x;
  // The packing order must match ConstantAngularVelocityLSQ::f: w at 0, the start rotation vector
  // at 3. The two reads after the fit use the same offsets.
  append(x, w);
  append(x, detail::toRotationVector(q0));
  // On failure q0 and w keep the values they had going into the refinement, not necessarily those
  // the caller passed.
  if (!refine(function, x))
    return false;
  w = unknownsAt(x, 0);
  q0 = detail::fromRotationVector(unknownsAt(x, 3));
  return true;
}

bool computeConstantAngularAcceleration(const TimeSequence& times, const OrientationSequence& qs,
                                        Orientation& q0, dVector3& w0, dVector3& alpha)
{
  PK_NUM_REQUIRE(times.size() > 2);
  PK_NUM_REQUIRE(times.size() == qs.size());
  detail::checkMonotonicallyIncreasing(times);
  computeConstantAngularAccelerationLinear(times, qs, q0, w0, alpha);

  detail::ConstantAngularAccelerationLSQ<double> function(times, qs);
  std::vector<double> x;
  // The layout expected by ConstantAngularAccelerationLSQ::f: alpha at 0, the start rotation
  // vector at 3, w0 at 6. All three groups have the same size, so a mix-up would still run and
  // give wrong results.
  append(x, alpha);
  append(x, detail::toRotationVector(q0));
  append(x, w0);
  if (!refine(function, x))
    return false;
  alpha = unknownsAt(x, 0);
  q0 = detail::fromRotationVector(unknownsAt(x, 3));
  w0 = unknownsAt(x, 6);
  return true;
}

// ---- Pose estimators -------------------------------------------------------

bool computeConstantVelocity(const TimeSequence& times, const PoseSequence& poses,
                             Euclidean3D<double>& start, dVector3& v, dVector3& w)
{
  PositionSequence xs;
  OrientationSequence qs;
  splitPoses(poses, xs, qs);
  // The start position and orientation are collected in locals, and start is assigned only after
  // both fits succeed. v and w are passed straight to the fits, so v may already be replaced when
  // the rotation fit fails.
  dVector3 x0;
  if (!computeConstantLinearVelocity(times, xs, x0, v))
    return false;
  // Begins as the default orientation, which serves as the starting value if the closed form
  // cannot supply one.
  Orientation q0;
  if (!computeConstantAngularVelocity(times, qs, q0, w))
    return false;
  start = Euclidean3D<double>(q0, x0);
  return true;
}

bool computeConstantAcceleration(const TimeSequence& times, const PoseSequence& poses,
                                 Euclidean3D<double>& start, dVector3& v0, dVector3& w0,
                                 dVector3& a, dVector3& alpha)
{
  PositionSequence xs;
  OrientationSequence qs;
  splitPoses(poses, xs, qs);
  dVector3 x0;
  // The position fit runs first, and its failure skips the more costly rotation fit. It also
  // checks that times and poses match in number, since xs has one entry per pose.
  if (!computeConstantLinearAcceleration(times, xs, x0, v0, a))
    return false;
  Orientation q0;
  if (!computeConstantAngularAcceleration(times, qs, q0, w0, alpha))
    return false;
  // Reached only when both fits succeeded, so start never combines a new position with an old
  // orientation.
  start = Euclidean3D<double>(q0, x0);
  return true;
}

} // namespace ov::kinematics
