#pragma once
// Base class of models that hold their own parameter vector and compute their
// residuals from it, fitted by the Levenberg-Marquardt minimiser.
//
// Reentrant: one model instance belongs to one thread during minimise; a
// derived model reads its fitted parameters from the vector after the call.

#include "posekit/numerics/LeastSquaresFunction.h"

#include <cstdint>
#include <vector>

namespace NumericPack {

class RobustLeastSquaresFunction;

class RobustLeastSquaresInterface
{
public:
  /// The parameter vector holds n zeros; cost function type 0, parameter 0.0.
  explicit RobustLeastSquaresInterface(std::size_t number_of_parameters);
  virtual ~RobustLeastSquaresInterface() = default;
  RobustLeastSquaresInterface(const RobustLeastSquaresInterface&) = default;
  RobustLeastSquaresInterface& operator=(const RobustLeastSquaresInterface&) = default;

  /// The residual count m for the current model.
  virtual std::uint32_t numberOfResiduals() = 0;
  /// Writes the m residuals of the current parameter vector.
  virtual void computeResiduals(double* residuals) = 0;

  /// Copies start into the parameter vector and minimises the residuals'
  /// squared sum from there with the minimiser's default settings except for
  /// the given limits. The parameter vector holds the result; returns the
  /// Euclidean norm of the residuals at the result. Whether the minimiser
  /// converged, and why it stopped, are kept (lastConverged, lastStatus).
  /// Whatever the minimiser or computeResiduals throws passes on (the minimiser
  /// requires at least as many residuals as parameters, and at least one).
  double minimise(const std::vector<double>& start, std::uint32_t max_function_evaluations,
                  double xtol, double ftol, double gtol);

  /// The minimiser's verdict on the last minimise: true for its convergence
  /// statuses; false before the first call and after a call that threw.
  bool lastConverged() const { return _lastConverged; }
  /// The minimiser's status (ov::optimization::LevenbergMarquardt<double>::
  /// Status) of the last minimise; 0 before the first call and after a call
  /// that threw, as the minimiser reports before a run.
  std::int32_t lastStatus() const { return _lastStatus; }

  const std::vector<double>& parameters() const { return _parameters; }
  std::int32_t costFunctionType() const { return _costFunctionType; }
  double costFunctionParameter() const { return _costFunctionParameter; }

protected:
  /// Read by computeResiduals; written by minimise and the residual function.
  std::vector<double> _parameters;
  /// Chosen by the derived model to select its residual weighting.
  std::int32_t _costFunctionType = 0;
  double _costFunctionParameter = 0.0;

private:
  friend class RobustLeastSquaresFunction;

  bool _lastConverged = false;
  std::int32_t _lastStatus = 0;
};

/// The residual function of a RobustLeastSquaresInterface: n unknowns, m
/// residuals. Holds the interface (not owned; it must outlive the function).
class RobustLeastSquaresFunction : public ov::optimization::LeastSquaresFunction<double>
{
public:
  RobustLeastSquaresFunction(std::uint32_t n, std::uint32_t m, RobustLeastSquaresInterface* model);

  /// Copies as many values from x as the interface's parameter vector holds
  /// into it, then has the interface compute its residuals.
  /// throws: std::out_of_range when the parameter vector is empty.
  void f(const double* x, double* residuals) override;

private:
  RobustLeastSquaresInterface* _model;
};

} // namespace NumericPack
