/*
 * Computes the head's velocity one scalar residual at a time. computePose has initialize turn the
 * usable features into records with weighted whitening factors, then runs the inherited minimiser
 * on a ResidualFunction that reads those records back through a reference to its owner. The
 * residual count m links the two halves: initialize adds up exactly the values that f later
 * writes, so a change to the selection in one has to be mirrored in the other.
 */
#include "posekit/headmodel/HeadPoseMinimizerNoSSE.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/detail/ResidualLanes.h"
#include "posekit/numerics/LeastSquaresFunction.h"

#include <cmath>

namespace HeadTrackerPack {

namespace {

// Scaling a factor by s scales the squared error by s², which is why the callers pass square roots
// of the weights.
void scale(std::array<double, 3>& factor, double s)
{
  for (double& v : factor)
    v *= s;
}

} // namespace

// Takes m from the owner when constructed and reads its records on every evaluation, so the owner
// has to be initialised beforehand and must outlive it.
class HeadPoseMinimizerNoSSE::ResidualFunction final
    : public ov::optimization::LeastSquaresFunction<double>
{
public:
  ResidualFunction(const HeadPoseMinimizerNoSSE& owner, int cost_function_type, double k)
      : LeastSquaresFunction<double>(6, owner.m), _owner(owner), _cost(cost_function_type), _k(k)
  {
  }

  void f(const double* x, double* r) override
  {
    if (_cost != HUBER)
      throw Debug::FatalProgramError("Fatal Error", "Cost function type not supported",
                                     DEBUG_CODE_LOCATION);
    const std::vector<double> state(x, x + 6);
    // A write cursor shared with the lambda. One previous feature and three current ones, two of
    // them with motion, advance it by 2 + 4 + 4 + 2 = 12, which equals m.
    double* out = r;
    const auto whitened = [&out](const std::array<double, 3>& W, double eu, double ev) {
      *out++ = W[0] * eu + W[1] * ev;
      *out++ = W[2] * ev;
    };
    if (!_owner._previous.empty()) {
      // Moves the head back to the frame before the last tracked one. There a previous feature
      // should project at p0 less its displacement.
      const Chain c0 = _owner.movedChain(state, -_owner.elapsed_time1);
      for (const Record& f : _owner._previous) {
        const auto p = c0.l_from_w(f.point);
        whitened(f.displacementWhitening, (f.p0[0] - f.displacement[0]) - p[0],
                 (f.p0[1] - f.displacement[1]) - p[1]);
      }
    }
    const Chain c2 = _owner.movedChain(state, _owner.elapsed_time2);
    for (const Record& f : _owner._current) {
      const auto p = c2.l_from_w(f.point);
      whitened(f.positionWhitening, p[0] - f.position[0], p[1] - f.position[1]);
      // Must be the same test as in initialize, which counted four residuals for such a feature
      // and two otherwise. With p0 (100, 50), a displacement of (3, 0) and a prediction of (102,
      // 51), the error before whitening is (−1, 1).
      if (f.displacementWeight > 0.0f)
        whitened(f.displacementWhitening, p[0] - (f.p0[0] + f.displacement[0]),
                 p[1] - (f.p0[1] + f.displacement[1]));
    }
    // The Huber weighting comes after whitening and treats each component separately, so an
    // outlier in one of them does not damp the other.
    for (double* v = r; v != out; ++v)
      *v = detail::huberResidual(*v, _k);
  }

private:
  const HeadPoseMinimizerNoSSE& _owner;
  int _cost;
  double _k;
};

HeadPoseMinimizerNoSSE::HeadPoseMinimizerNoSSE() = default;
HeadPoseMinimizerNoSSE::~HeadPoseMinimizerNoSSE() = default;

HeadPoseMinimizerNoSSE::Record HeadPoseMinimizerNoSSE::recordOf(const TrackedFeature& feature) const
{
  Record record;
  record.point = ov::vector::dVector3(feature.position[0], feature.position[1], feature.position[2]);
  record.position = ov::vector::dVector2(feature.located[0], feature.located[1]);
  record.displacement = ov::vector::dVector2(feature.motion[0], feature.motion[1]);
  record.displacementWeight = feature.motion_score;
  // The projection at the last tracked pose does not depend on the state, so it is computed once
  // here. It reads the member chain, which initialize therefore sets before building records.
  record.p0 = itc_h1.l_from_w(record.point);
  record.positionWhitening = whiteningFactor(feature.location_covariance);
  record.displacementWhitening = whiteningFactor(feature.motion_covariance);
  return record;
}

void HeadPoseMinimizerNoSSE::initialize(const Chain& itc_h1, const std::vector<TrackedFeature>& previous,
                                        double elapsed_time1, const std::vector<TrackedFeature>& current,
                                        double elapsed_time2, double w, double motion01_dampening)
{
  DEBUG_PRECONDITION(motion01_dampening>=0);
  this->itc_h1 = itc_h1;
  this->elapsed_time1 = elapsed_time1;
  this->elapsed_time2 = elapsed_time2;
  m = 0;
  _positionResiduals = 0;
  // Square roots, because the factors multiply residuals that are squared later. With w = 0.25 and
  // a dampening of 0.16, alpha² is 0.75, beta is 0.5 and gamma is 0.4 · 0.5 = 0.2.
  const double alpha = std::sqrt(1.0 - w), beta = std::sqrt(w);
  const double gamma = std::sqrt(motion01_dampening) * std::sqrt(w);
  _previous.clear();
  _previous.reserve(previous.size());
  // A previous feature contributes its motion alone, so one without a motion score is dropped; a
  // current one below is kept for its position.
  for (const TrackedFeature& feature : previous)
    if (feature.inlier && feature.motion_score > 0.0f) {
      _previous.push_back(recordOf(feature));
      scale(_previous.back().displacementWhitening, gamma);
      m += 2;
    }
  _current.clear();
  _current.reserve(current.size());
  for (const TrackedFeature& feature : current)
    if (feature.inlier) {
      _current.push_back(recordOf(feature));
      scale(_current.back().positionWhitening, alpha);
      scale(_current.back().displacementWhitening, beta);
      m += feature.motion_score > 0.0f ? 4 : 2;
      // Counted apart from m, because motion residuals do not help to reach the minimum that
      // enoughResiduals demands.
      _positionResiduals += 2;
    }
}

double HeadPoseMinimizerNoSSE::computePose(const Chain& itc_h1, const std::vector<TrackedFeature>& previous,
                                           double elapsed_time1, const std::vector<TrackedFeature>& current,
                                           double elapsed_time2, int minimizer_type,
                                           int cost_function_type, double k, double w,
                                           double motion01_dampening, std::vector<double>& state)
{
  DEBUG_PRECONDITION(elapsed_time2>0);
  initialize(itc_h1, previous, elapsed_time1, current, elapsed_time2, w, motion01_dampening);
  if (!enoughResiduals(_positionResiduals, state))
    return noPose;
  ResidualFunction function(*this, cost_function_type, k);
  return minimise(function, minimizer_type, state, DEBUG_CODE_LOCATION);
}

} // namespace HeadTrackerPack
