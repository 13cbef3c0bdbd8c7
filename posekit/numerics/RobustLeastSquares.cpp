/*
 * Fits a model by Levenberg-Marquardt through an adapter. minimise wraps the model in a
 * RobustLeastSquaresFunction, whose f copies each trial point into the model's _parameters before
 * computeResiduals reads them. _parameters is therefore scratch space during the run and holds the
 * result only after it.
 */
#include "posekit/numerics/RobustLeastSquares.h"

#include "posekit/numerics/LevenbergMarquardt.h"

#include <algorithm>
#include <stdexcept>

namespace NumericPack {

RobustLeastSquaresInterface::RobustLeastSquaresInterface(std::size_t number_of_parameters)
    : _parameters(number_of_parameters, 0.0)
{
}

double RobustLeastSquaresInterface::minimise(const std::vector<double>& start,
                                             std::uint32_t max_function_evaluations, double xtol,
                                             double ftol, double gtol)
{
  using Minimiser = ov::optimization::LevenbergMarquardt<double>;
  _lastConverged = false;
  _lastStatus = 0;
  // Assigned before numberOfResiduals is called, so a model may derive m from the new parameters.
  // The length of start, not the constructor's count, fixes n.
  _parameters = start;
  const auto n = static_cast<std::uint32_t>(_parameters.size());
  const std::uint32_t m = numberOfResiduals();
  RobustLeastSquaresFunction function(n, m, this);

  Minimiser::Settings settings;
  settings.maxFunctionEvaluations = max_function_evaluations;
  settings.xtol = xtol;
  settings.ftol = ftol;
  settings.gtol = gtol;
  Minimiser minimiser(function, settings);
  // The minimiser works on a copy: the residual function writes every trial
  // point into _parameters, and the result is put back at the end.
  std::vector<double> x = _parameters;
  const bool converged = minimiser.minimize(x);
  // The last point evaluated may be a rejected step, so _parameters can differ from x until this
  // copy.
  _parameters = x;
  _lastConverged = converged;
  _lastStatus = minimiser.status();
  return minimiser.endError();
}

RobustLeastSquaresFunction::RobustLeastSquaresFunction(std::uint32_t n, std::uint32_t m,
                                                       RobustLeastSquaresInterface* model)
    : LeastSquaresFunction<double>(n, m), _model(model)
{
}

void RobustLeastSquaresFunction::f(const double* x, double* residuals)
{
  std::vector<double>& parameters = _model->_parameters;
  if (parameters.empty())
    throw std::out_of_range("RobustLeastSquaresFunction::f() - the parameter vector is empty");
  // The count comes from the model's vector, so computeResiduals must not resize it: a longer one
  // would read past the n values of x.
  std::copy_n(x, parameters.size(), parameters.begin());
  _model->computeResiduals(residuals);
}

} // namespace NumericPack
