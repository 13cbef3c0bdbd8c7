/*
 * Turns the features of two frames into whitened 2-D residuals for a solver that varies a
 * six-number velocity, one feature at a time. initialize does the work that does not depend on the
 * velocity: it selects features, scales their weights, projects them at the last pose and sets the
 * residual count. f then moves the stored chain by the candidate velocity and writes the
 * differences. It depends on the state left by initialize, which must run first and again for each
 * new frame.
 */
#include "posekit/headtracker/CVFPFunction.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadPoseMinimizer.h"

#include <cmath>

namespace HeadTrackerPack {

template <typename T>
CVFPFunction<T>::CVFPFunction() : ov::optimization::proto::RobustLeastSquaresFunction<T>(6, 0)
{
}

template <typename T> CVFPFunction<T>::~CVFPFunction() = default;

template <typename T>
ov::projgeom::dEuclidean3D CVFPFunction<T>::velocityToPose(const T* x, double s)
{
  // x must point to six values. A negative s negates the three angles, which in general is not the
  // exact inverse of the motion over +s, since the order of the rotations stays the same.
  return HeadPoseMinimizer::transform(std::vector<double>(x, x + 6), s);
}

template <typename T>
typename CVFPFunction<T>::Chain CVFPFunction<T>::extrapolatedChain(const T* x, double s) const
{
  return HeadPoseMinimizer::movedChain(_chain, std::vector<double>(x, x + 6), s);
}

template <typename T>
typename CVFPFunction<T>::Scales CVFPFunction<T>::prepare(const Chain& chain, double dtPrev,
                                                          double dtCur, double balance,
                                                          double motion01_dampening)
{
  _chain = chain;
  dt_prev = dtPrev;
  dt_cur = dtCur;
  // Roots are taken because the residuals get squared in the cost. A balance of 0.64 gives 0.6 for
  // location and 0.8 for motion; a dampening of 0.25 then gives 0.5 * 0.8 = 0.4 for previous
  // terms. The balance must lie in 0..1, or a root becomes NaN.
  const double motion = std::sqrt(balance);
  return {std::sqrt(1.0 - balance), motion, std::sqrt(motion01_dampening) * motion};
}

template <typename T> bool CVFPFunction<T>::huberMode() const
{
  return detail::huberMode(this->costFunctionType());
}

template <typename T>
void CVFPFunctionNoSSE<T>::initialize(const Chain& chain, const std::vector<TrackingFeature>& previous,
                                      double dt_prev, const std::vector<TrackingFeature>& current,
                                      double dt_cur, double position_motion_balance,
                                      double motion01_dampening)
{
  DEBUG_PRECONDITION(motion01_dampening>=0);
  const auto scales =
      this->prepare(chain, dt_prev, dt_cur, position_motion_balance, motion01_dampening);
  previous_records.clear();
  current_records.clear();
  std::uint32_t m = 0;
  for (const TrackingFeature& feature : previous) {
    // Written as a negated comparison so that a NaN score is skipped too.
    if (!feature.inlier || !(feature.motion_score > 0.0f))
      continue;
    // The location scale is 0 because previous features contribute only a motion pair.
    auto record = detail::makeRecord(feature, 0.0, scales.previous);
    record.projection = chain.l_from_w(record.point);
    previous_records.push_back(record);
    m += 2;
  }
  for (const TrackingFeature& feature : current) {
    if (!feature.inlier)
      continue;
    auto record = detail::makeRecord(feature, scales.location, scales.motion);
    record.projection = chain.l_from_w(record.point);
    current_records.push_back(record);
    m += record.hasMotion() ? 4 : 2;
  }
  // Must equal the number of values f writes: 3 previous records and 10 current ones, 4 of them
  // with motion, give 6 + 20 + 8 = 34.
  this->setResidualCount(m);
}

template <typename T> void CVFPFunctionNoSSE<T>::f(const T* x, T* r)
{
  const bool huber = this->huberMode();
  const double k = this->costFunctionThreshold();
  T* out = r;
  if (!previous_records.empty()) {
    // Built once per call and shared by all points; the negative step looks back to the previous
    // frame.
    const Chain chain_prev = this->extrapolatedChain(x, -this->dt_prev);
    for (const auto& record : previous_records) {
      const auto p = chain_prev.l_from_w(record.point);
      // With a projection of 100, a measured motion of 3 and a prediction of 96, the difference is
      // (100 - 3) - 96 = 1.
      detail::whitenedPair(record.motion_weights, (record.projection[0] - record.motion[0]) - p[0],
                           (record.projection[1] - record.motion[1]) - p[1], huber, k, out);
      out += 2;
    }
  }
  if (current_records.empty())
    return;
  const Chain chain_cur = this->extrapolatedChain(x, this->dt_cur);
  // A second pointer starts behind all location pairs, so one pass projects each point once and
  // still keeps the two kinds apart. After 3 previous and with 10 current records, out starts at 6
  // and motion_out at 26.
  T* motion_out = out + 2 * current_records.size();
  for (const auto& record : current_records) {
    const auto p = chain_cur.l_from_w(record.point);
    detail::whitenedPair(record.location_weights, record.location[0] - p[0],
                         record.location[1] - p[1], huber, k, out);
    out += 2;
    if (record.hasMotion()) {
      detail::whitenedPair(record.motion_weights, (record.projection[0] + record.motion[0]) - p[0],
                           (record.projection[1] + record.motion[1]) - p[1], huber, k, motion_out);
      motion_out += 2;
    }
  }
}

// The header declares these instantiations extern, so they have to be provided here.
template class CVFPFunction<double>;
template class CVFPFunctionNoSSE<double>;

} // namespace HeadTrackerPack
