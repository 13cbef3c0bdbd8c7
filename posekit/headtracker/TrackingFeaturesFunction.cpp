/*
 * Computes the residuals that compare tracked image features with the projections of their 3D
 * points under two head poses. `initialize` must run first: it keeps the camera chain, turns the
 * inliers into records and sets the residual count. `computeResiduals` then projects the records
 * with poses A and B and writes whitened pairs, locations first and motions after them.
 */
#include "posekit/headtracker/TrackingFeaturesFunction.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/EuclideanTransform3D.h"

#include <cmath>

namespace HeadTrackerPack {

template <typename T>
TrackingFeaturesFunction<T>::TrackingFeaturesFunction()
    : ov::optimization::proto::RobustLeastSquaresFunction<T>(0, 0)
{
}

template <typename T> TrackingFeaturesFunction<T>::~TrackingFeaturesFunction() = default;

// Residuals here need a pair of poses, so the generic entry point throws and callers go through
// `computeResiduals`.
template <typename T> void TrackingFeaturesFunction<T>::f(const T*, T*)
{
  throw Debug::FatalProgramError("Fatal Error",
                                 "TrackingFeaturesFunction<T>::f() should never be called",
                                 DEBUG_CODE_LOCATION);
}

template <typename T> bool TrackingFeaturesFunction<T>::huberMode() const
{
  return detail::huberMode(this->costFunctionType());
}

template <typename T>
void TrackingFeaturesFunctionNoSSE<T>::initialize(const Chain& chain,
                                                  const std::vector<TrackingFeature>& features,
                                                  double position_motion_balance)
{
  this->_chain = chain;
  _records.clear();
  // Square roots, since a factor on a residual enters a squared cost as its square: a balance of
  // 0.36 gives 0.8 for location and 0.6 for motion, whose squares add up to 1.
  const double s_location = std::sqrt(1.0 - position_motion_balance);
  const double s_motion = std::sqrt(position_motion_balance);
  std::uint32_t m = 0;
  for (const TrackingFeature& feature : features) {
    if (!feature.inlier)
      continue;
    _records.push_back(detail::makeRecord(feature, s_location, s_motion));
    // Two residuals for the location and two more for a motion: three inliers, two of them with
    // motion, make 10.
    m += _records.back().hasMotion() ? 4 : 2;
  }
  this->setResidualCount(m);
}

template <typename T>
std::uint32_t TrackingFeaturesFunctionNoSSE<T>::computeResiduals(const ov::projgeom::dEuclidean3D& poseA,
                                                                 const ov::projgeom::dEuclidean3D& poseB,
                                                                 T* r)
{
  // Each pose gets its own copy of the chain, so the stored one stays unchanged between calls.
  Chain chain_A(this->_chain), chain_B(this->_chain);
  chain_A.setWorldToCameraTransform(ov::image::coords::toTransform3DParameters(poseA));
  chain_B.setWorldToCameraTransform(ov::image::coords::toTransform3DParameters(poseB));
  const bool huber = this->huberMode();
  const double k = this->costFunctionThreshold();
  T* out = r;
  std::vector<ov::vector::dVector2> atB;
  atB.reserve(_records.size());
  for (const auto& record : _records) {
    // The projection under pose B is kept at the record's index, because the motion pass needs it
    // again.
    atB.push_back(chain_B.l_from_w(record.point));
    detail::whitenedPair(record.location_weights, record.location[0] - atB.back()[0],
                         record.location[1] - atB.back()[1], huber, k, out);
    out += 2;
  }
  // A second pass places the motion pairs behind all location pairs: with three records, two of
  // them with motion, locations fill r[0] to r[5] and motions r[6] to r[9].
  for (std::size_t i = 0; i < _records.size(); ++i) {
    const auto& record = _records[i];
    if (!record.hasMotion())
      continue;
    const auto pA = chain_A.l_from_w(record.point);
    detail::whitenedPair(record.motion_weights, record.motion[0] - (atB[i][0] - pA[0]),
                         record.motion[1] - (atB[i][1] - pA[1]), huber, k, out);
    out += 2;
  }
  // Equals the count set by `initialize`, which is also the room the caller must provide in `r`.
  return static_cast<std::uint32_t>(out - r);
}

// The template bodies are in this source file, so other files can link only against the types
// instantiated here.
template class TrackingFeaturesFunction<double>;
template class TrackingFeaturesFunctionNoSSE<double>;

} // namespace HeadTrackerPack
