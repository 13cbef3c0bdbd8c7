/*
 * Computes the residual block over one aligned array of rows, so that the ResidualUtils kernels
 * handle all located features in one call. Once per frame, initialize packs the located features
 * densely into the block and fixes the residual count; computeResiduals may then run for many pose
 * pairs, rewriting just the projection and residual rows. Those rows are scratch space inside the
 * instance, so initialize must come first and calls on one instance must not overlap.
 */
#include "posekit/headtracker/TrackingFeaturesFunction.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/ResidualUtils.h"

#include <algorithm>
#include <cmath>

namespace HeadTrackerPack {

namespace {

// Rows of the feature block, each of N doubles. PU holds u, v at pose B,
// then u, v at pose A.
enum Row : std::size_t { X = 0, PU = 3, LOCATION_MU = 7, MOTION_MU = 12, LOCATION_R = 17,
                         // The two residual areas hold packed pairs, feature i at 2i and 2i + 1,
                         // unlike the other rows, which hold one component each.
                         MOTION_R = 19, ROWS = 21 };

// K [R | t] of a head-to-camera pose, row order.
std::array<double, 12> projectionOf(const ov::matrix::dMatrix3x3& K,
                                    const ov::projgeom::dEuclidean3D& pose)
{
  const auto R = pose.rotation().rotationMatrix();
  const auto& t = pose.translation();
  std::array<double, 12> P{};
  for (unsigned i = 0; i < 3; ++i) {
    for (unsigned j = 0; j < 3; ++j) {
      double s = 0.0;
      for (unsigned l = 0; l < 3; ++l)
        s += K(i, l) * R(l, j);
      P[4 * i + j] = s;
    }
    double s = 0.0;
    for (unsigned l = 0; l < 3; ++l)
      s += K(i, l) * t[l];
    // The last column is K t: without skew, with focal length 500, centre 320 and t = (0.1, 0, 1),
    // P[3] = 500 * 0.1 + 320 * 1 = 370.
    P[4 * i + 3] = s;
  }
  return P;
}

} // namespace

template <typename T, std::size_t N>
TrackingFeaturesFunctionSSE<T, N>::TrackingFeaturesFunctionSSE()
    : _block(detail::allocateRows(ROWS, N))
{
  _motionIndex.reserve(N);
}

template <typename T, std::size_t N>
TrackingFeaturesFunctionSSE<T, N>::~TrackingFeaturesFunctionSSE() = default;

template <typename T, std::size_t N>
void TrackingFeaturesFunctionSSE<T, N>::initialize(const Chain& chain,
                                                   const std::vector<TrackingFeature>& tracking_features,
                                                   double position_motion_balance)
{
  DEBUG_PRECONDITION(tracking_features.size()<=MAX_NUM_FEATURES);
  // Taken before any member changes, so a chain without a linear projection throws with the
  // previous block and count intact.
  _K = chain.u_K_c();
  this->_chain = chain;
  // Residuals are squared in the cost, hence the roots: a balance of 0.36 gives 0.8 and 0.6, so
  // location weighs 0.64 and motion 0.36. Outside [0, 1] one root would be NaN.
  const double s_location = std::sqrt(1.0 - position_motion_balance);
  const double s_motion = std::sqrt(position_motion_balance);
  double* const b = _block.get();
  _numFeatures = 0;
  _motionIndex.clear();
  std::uint32_t m = 0;
  for (const TrackingFeature& feature : tracking_features) {
    if (!feature.inlier)
      continue;
    const auto record = detail::makeRecord(feature, s_location, s_motion);
    detail::putPoint(b + X * N, N, _numFeatures, record.point);
    detail::putTarget(b + LOCATION_MU * N, N, _numFeatures, record.location[0], record.location[1],
                      record.location_weights);
    detail::putTarget(b + MOTION_MU * N, N, _numFeatures, record.motion[0], record.motion[1],
                      record.motion_weights);
    m += 2;
    // A feature without motion keeps its slot in the motion rows but gets no index, so its motion
    // pair is computed and not copied out. Three located features, one of them with motion, give m
    // = 3 * 2 + 2 = 8.
    if (record.hasMotion()) {
      _motionIndex.push_back(_numFeatures);
      m += 2;
    }
    ++_numFeatures;
  }
  _locationResiduals = static_cast<std::uint32_t>(2 * _numFeatures);
  this->setResidualCount(m);
}

template <typename T, std::size_t N>
std::uint32_t TrackingFeaturesFunctionSSE<T, N>::computeResiduals(const ov::projgeom::dEuclidean3D& poseA,
                                                                  const ov::projgeom::dEuclidean3D& poseB,
                                                                  T* r)
{
  // Asked before the empty return, so an unsupported cost function type is fatal even for a frame
  // without located features.
  const bool huber = this->huberMode();
  if (_numFeatures == 0)
    return 0;
  const double k = this->costFunctionThreshold();
  const int stride = static_cast<int>(N);
  const int n = static_cast<int>(_numFeatures);
  double* const b = _block.get();
  const auto PB = projectionOf(_K, poseB);
  ResidualUtils::computeProjections(PB.data(), b + X * N, stride, n, b + PU * N);
  if (huber)
    ResidualUtils::computeResidualsHuber(b + PU * N, b + LOCATION_MU * N, stride, n, k,
                                         b + LOCATION_R * N);
  else
    ResidualUtils::computeResiduals(b + PU * N, b + LOCATION_MU * N, stride, n, b + LOCATION_R * N);
  T* out = std::copy_n(b + LOCATION_R * N, _locationResiduals, r);
  if (!_motionIndex.empty()) {
    const auto PA = projectionOf(_K, poseA);
    // The motion kernels read four rows from PU, so pose A's u, v go two rows past those of pose
    // B, which must already be there.
    ResidualUtils::computeProjections(PA.data(), b + X * N, stride, n, b + (PU + 2) * N);
    if (huber)
      ResidualUtils::computeMotionResidualsHuber(b + PU * N, b + MOTION_MU * N, stride, n, k,
                                                 b + MOTION_R * N);
    else
      ResidualUtils::computeMotionResiduals(b + PU * N, b + MOTION_MU * N, stride, n,
                                            b + MOTION_R * N);
    const double* motion = b + MOTION_R * N;
    for (std::size_t i : _motionIndex) {
      *out++ = motion[2 * i];
      *out++ = motion[2 * i + 1];
    }
  }
  return static_cast<std::uint32_t>(out - r);
}

template class TrackingFeaturesFunctionSSE<double, 256>;

} // namespace HeadTrackerPack
