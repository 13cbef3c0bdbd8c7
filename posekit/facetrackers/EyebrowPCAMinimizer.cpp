/*
 * Fits the leading shape parameters so that the sampled eyebrow curves agree with measured
 * positions and, when given, with measured motions. computeShape copies the data of one fit into
 * the members, and the trust-region minimiser then calls back through ResidualFunction into
 * computeResiduals, which reads those members for each trial. computeResiduals therefore depends
 * on computeShape having stored the data first, and it overwrites _parameters and _shape on each
 * call.
 */
#include "posekit/facetrackers/EyebrowPCAMinimizer.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facetrackers/EyebrowPCAShapeModel.h"
#include "posekit/facetrackers/EyebrowUtilities.h"
#include "posekit/numerics/LeastSquaresFunction.h"
#include "posekit/numerics/TrustRegion.h"

#include <cmath>

namespace FaceTrackerPack {

namespace {

// What every residual is while the trial parameters give no samplable shape: far beyond the
// Huber threshold, so the minimiser moves away from them.
constexpr double kUnsampledResidual = 1.0;

} // namespace

// Adapter between the minimiser's function interface and the outer object; it holds only a
// reference, so it must not outlive the computeShape call that creates it.
class EyebrowPCAMinimizer::ResidualFunction : public ov::optimization::LeastSquaresFunction<double>
{
public:
  ResidualFunction(unsigned n, unsigned m, EyebrowPCAMinimizer& minimizer)
      : LeastSquaresFunction(n, m), _minimizer(minimizer)
  {
  }

  void f(const double* x, double* residuals) override
  {
    _minimizer.computeResiduals(x, numberOfUnknowns(), residuals);
  }

private:
  EyebrowPCAMinimizer& _minimizer;
};

double EyebrowPCAMinimizer::computeShape(std::shared_ptr<const EyebrowPCAShapeModel> model,
                                         unsigned minimization_state_dim, const std::vector<double>& initial_state,
                                         const std::vector<double>& prev_state, const std::vector<dVector2>& positions,
                                         const std::vector<dVector2>& motions, std::vector<double>& out_state)
{
  DEBUG_PRECONDITION(initial_state.size()>=minimization_state_dim);
  DEBUG_PRECONDITION(prev_state.size()>=minimization_state_dim);
  DEBUG_PRECONDITION(positions.size()>2 && (motions.empty() || motions.size()==positions.size()));

  _model = std::move(model);
  // The full vector is kept because computeResiduals overwrites only the first D entries; the rest
  // hold their initial values during the fit.
  _parameters = initial_state;
  out_state = initial_state;
  _positions = positions;
  _motions = motions;
  if (!_motions.empty()) {
    _previous_shape.resize(_motions.size());
    (void)computeEyebrowsPoints(prev_state, *_model, _previous_shape);
  }
  const unsigned d = minimization_state_dim;
  // Two residuals, x and y, per position and per motion: 20 positions with 20 motions give m = 80.
  const auto m = static_cast<unsigned>(2 * (_positions.size() + _motions.size()));
  std::vector<double> x(initial_state.begin(), initial_state.begin() + d);

  if (d == 0) {
    std::vector<double> residuals(m);
    computeResiduals(x.data(), 0, residuals.data());
    double sum = 0.0;
    for (double r : residuals)
      sum += r * r;
    return std::sqrt(sum / m);
  }

  // The reader gives one bound pair per basis; a shape of more parameters cannot be sampled.
  DEBUG_PRECONDITION(_model->lowerBounds().size()>=minimization_state_dim && _model->upperBounds().size()>=minimization_state_dim);
  try {
    ResidualFunction function(d, m, *this);
    numericsLib::TrustRegion minimiser(&function);
    // The model has a bound pair for each basis, but the minimiser works on D unknowns, so both
    // lists are cut to D.
    const std::vector<double> lower(_model->lowerBounds().begin(), _model->lowerBounds().begin() + d);
    const std::vector<double> upper(_model->upperBounds().begin(), _model->upperBounds().begin() + d);
    const bool success = minimiser.minimise(lower, upper, x);
    // Copied before success is looked at, so callers must judge the fit by the return value, not
    // by out_state.
    for (unsigned k = 0; k < d; ++k)
      out_state[k] = x[k];
    return success ? minimiser.rmsError() : kNoFit;
  } catch (const Debug::ProgramError& error) {
    throw Debug::Error<EyebrowPCAMinimizer>("EyebrowPCAMinimizer", error.message().c_str(), DEBUG_CODE_LOCATION);
  }
}

void EyebrowPCAMinimizer::computeResiduals(const double* x, unsigned minimization_state_dim, double* residuals)
{
  for (unsigned k = 0; k < minimization_state_dim; ++k)
    _parameters[k] = x[k];
  // The sampler fills the list at the length it finds, half per eyebrow, so the number of
  // positions must be even for _shape[i] to belong to _positions[i].
  _shape.resize(_positions.size());
  const std::size_t count = 2 * (_positions.size() + _motions.size());
  if (!computeEyebrowsPoints(_parameters, *_model, _shape)) {
    std::fill_n(residuals, count, kUnsampledResidual);
    return;
  }
  double* r = residuals;
  for (std::size_t i = 0; i < _positions.size(); ++i) {
    const dVector2 d = _positions[i] - _shape[i];
    *r++ = eyebrowRobustResidual(d[0]);
    *r++ = eyebrowRobustResidual(d[1]);
  }
  for (std::size_t j = 0; j < _motions.size(); ++j) {
    // Compares displacements, not places: a point sampled at 0.40 before and 0.43 now has moved
    // 0.03, so a measured motion of 0.05 leaves 0.02 for the robust function.
    const dVector2 d = _motions[j] - (_shape[j] - _previous_shape[j]);
    *r++ = eyebrowRobustResidual(d[0]);
    *r++ = eyebrowRobustResidual(d[1]);
  }
}

} // namespace FaceTrackerPack
