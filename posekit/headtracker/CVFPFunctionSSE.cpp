/*
 * Computes the constant-velocity residuals in batches over one block of rows instead of feature by
 * feature. initialize packs the accepted points and their targets into the block, and f fills
 * other rows of it with projections and residuals before copying them to the solver's vector. The
 * block is therefore both input and scratch space, and f needs a preceding initialize for the
 * frame. Points, targets and residuals of a feature share one slot number, which is how the motion
 * pairs are picked out at the end.
 */
#include "posekit/headtracker/CVFPFunction.h"
#include "posekit/headmodel/ResidualUtils.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/legacy/VideoLegacySupport.h"

#include <algorithm>

namespace HeadTrackerPack {

namespace {

// Rows of the feature block, each of N doubles.
enum Row : std::size_t {
  // Each value is the first row of a group and the next value sets its size: 3 rows for points, 4
  // for projections, 5 for targets, 2 for residuals. Resizing a group means shifting all values
  // after it, ROWS included. With N = 256, PREV_R starts at double 12 * 256 = 3072.
  PREV_X = 0,
  PREV_PU = 3,
  PREV_MU = 7,
  // The two residual rows are used as one run of 2 N doubles, with the pair of each feature side
  // by side.
  PREV_R = 12,
  CUR_X = 14,
  CUR_PU = 17,
  CUR_LOCATION_MU = 21,
  CUR_MOTION_MU = 26,
  CUR_LOCATION_R = 31,
  CUR_MOTION_R = 33,
  ROWS = 35
};

} // namespace

template <typename T, std::size_t N>
CVFPFunctionSSE<T, N>::CVFPFunctionSSE() : _block(detail::allocateRows(ROWS, N))
{
  // At most N current features are accepted, so later insertions never reallocate.
  _motionIndex.reserve(N);
}

template <typename T, std::size_t N> CVFPFunctionSSE<T, N>::~CVFPFunctionSSE() = default;

template <typename T, std::size_t N>
void CVFPFunctionSSE<T, N>::initialize(const Chain& chain, const std::vector<TrackingFeature>& previous,
                                       double dt_prev, const std::vector<TrackingFeature>& current,
                                       double dt_cur, double position_motion_balance,
                                       double motion01_dampening)
{
  DEBUG_PRECONDITION(motion01_dampening>=0);
  // Counts the lists as passed, before features are skipped, so 257 entries are refused however
  // few are located. Nothing has been stored yet, so a throw leaves the former frame's data in
  // place.
  if (previous.size() > N || current.size() > N)
    throw ov::exception::NotImplementedException(
        ov::string::String("Maximum number of feature reached"), OV_SOURCE_LOCATION());
  const auto scales =
      this->prepare(chain, dt_prev, dt_cur, position_motion_balance, motion01_dampening);
  double* const b = _block.get();
  _numPrevious = _numCurrent = 0;
  _motionIndex.clear();
  std::uint32_t m = 0;
  for (const TrackingFeature& feature : previous) {
    if (!feature.inlier || !(feature.motion_score > 0.0f))
      continue;
    const auto record = detail::makeRecord(feature, 0.0, scales.previous);
    const auto p = chain.l_from_w(record.point);
    // The slot is the count of accepted features, so skipped ones leave no gaps and f can process
    // the first _numPrevious slots.
    detail::putPoint(b + PREV_X * N, N, _numPrevious, record.point);
    // The complete target is stored, because neither the projection at the last pose nor the
    // measured motion depends on x.
    detail::putTarget(b + PREV_MU * N, N, _numPrevious, p[0] - record.motion[0],
                      p[1] - record.motion[1], record.motion_weights);
    ++_numPrevious;
    m += 2;
  }
  for (const TrackingFeature& feature : current) {
    if (!feature.inlier)
      continue;
    const auto record = detail::makeRecord(feature, scales.location, scales.motion);
    const auto p = chain.l_from_w(record.point);
    detail::putPoint(b + CUR_X * N, N, _numCurrent, record.point);
    detail::putTarget(b + CUR_LOCATION_MU * N, N, _numCurrent, record.location[0],
                      record.location[1], record.location_weights);
    // Written even for a feature without motion, so that both target groups keep the same slots.
    // With motion on features 0 and 2 of three, _motionIndex becomes {0, 2} and the count grows by
    // 6 + 4 = 10.
    detail::putTarget(b + CUR_MOTION_MU * N, N, _numCurrent, p[0] + record.motion[0],
                      p[1] + record.motion[1], record.motion_weights);
    m += 2;
    if (record.hasMotion()) {
      _motionIndex.push_back(_numCurrent);
      m += 2;
    }
    ++_numCurrent;
  }
  this->setResidualCount(m);
}

template <typename T, std::size_t N> void CVFPFunctionSSE<T, N>::f(const T* x, T* r)
{
  const bool huber = this->huberMode();
  const double k = this->costFunctionThreshold();
  const int stride = static_cast<int>(N);
  double* const b = _block.get();
  // Chooses the cost function once per batch and not per feature.
  const auto residuals = [&](const double* pu, const double* mu, std::size_t n, double* out) {
    if (huber)
      ResidualUtils::computeResidualsHuber(pu, mu, stride, static_cast<int>(n), k, out);
    else
      ResidualUtils::computeResiduals(pu, mu, stride, static_cast<int>(n), out);
  };
  T* out = r;
  if (_numPrevious > 0) {
    // The matrix is held in a local so that data() stays valid during the call; the chain it comes
    // from is a temporary.
    const auto P = VideoLegacySupport::u_P_w(this->extrapolatedChain(x, -this->dt_prev)).P();
    ResidualUtils::computeProjections(P.data(), b + PREV_X * N, stride,
                                      static_cast<int>(_numPrevious), b + PREV_PU * N);
    residuals(b + PREV_PU * N, b + PREV_MU * N, _numPrevious, b + PREV_R * N);
    // Residuals are computed in the block's aligned rows first, since r carries no alignment
    // promise. copy_n returns the end of the copied values, where the next group starts.
    out = std::copy_n(b + PREV_R * N, 2 * _numPrevious, out);
  }
  if (_numCurrent == 0)
    return;
  const auto P = VideoLegacySupport::u_P_w(this->extrapolatedChain(x, this->dt_cur)).P();
  ResidualUtils::computeProjections(P.data(), b + CUR_X * N, stride, static_cast<int>(_numCurrent),
                                    b + CUR_PU * N);
  residuals(b + CUR_PU * N, b + CUR_LOCATION_MU * N, _numCurrent, b + CUR_LOCATION_R * N);
  out = std::copy_n(b + CUR_LOCATION_R * N, 2 * _numCurrent, out);
  if (_motionIndex.empty())
    return;
  // Reuses the projections made for the location pairs and evaluates all slots, including those
  // without a motion.
  residuals(b + CUR_PU * N, b + CUR_MOTION_MU * N, _numCurrent, b + CUR_MOTION_R * N);
  const double* motion = b + CUR_MOTION_R * N;
  // Keeps only the pairs that were counted: for {0, 2} these are motion[0], [1], [4] and [5].
  for (std::size_t i : _motionIndex) {
    *out++ = motion[2 * i];
    *out++ = motion[2 * i + 1];
  }
}

template class CVFPFunctionSSE<double, 256>;

} // namespace HeadTrackerPack
