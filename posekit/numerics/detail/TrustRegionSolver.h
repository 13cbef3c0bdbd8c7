#pragma once
// Folder-private: a request-driven (reverse-communication) trust-region
// solver for nonlinear least squares, plain or with bounds, and a
// request-driven central-difference Jacobian. The caller owns every array;
// the solvers read and change the unknowns x in place and tell the caller by
// a request what to compute next.
//
// Trust-region requests: 0 nothing to do, 1 residuals at x into fvec, 2 the
// Jacobian at x into fjac (m x n, column-major), -1 ... -6 stopped with that
// criterion: 1 iteration limit, 2 trust region below tol[0], 3 residual norm
// below tol[1], 4 (projected) gradient below tol[2], 5 trial step below
// tol[3], 6 predicted decrease of the residual norm below tol[4].
// tol[5] bounds the relative precision of the trial step's length.
//
// Every call returns kSuccess, or kInvalidOption for bad set-up arguments.

#include <vector>

namespace numericsLib::detail {

constexpr int kSuccess = 1501;
constexpr int kInvalidOption = 1502;

class TrustRegionSolver
{
public:
  /// lower and upper are both null (plain form) or both n bounds.
  int init(int n, int m, double* x, const double* lower, const double* upper,
           const double* tolerances, int maxIterations, int maxTrialIterations,
           double initialSize);
  int solve(const double* fvec, const double* fjac, int& request);
  /// Iterations, stop criterion, and the residual norms at the start and end.
  int get(int& iterations, int& stopCriterion, double& startNorm, double& endNorm) const;

private:
  enum class Phase { Start, AwaitStartResiduals, AwaitJacobian, AwaitTrialResiduals, Stopped };

  void startTrial(int& request);
  void computeStep();
  void solveFreeStep(const std::vector<bool>& held);
  void stop(int criterion, int& request);
  double residualNorm(const std::vector<double>& f) const;

  int _n = 0;
  int _m = 0;
  double* _x = nullptr;
  std::vector<double> _lower;
  std::vector<double> _upper;
  double _tol[6] = {};
  int _maxIterations = 0;
  int _maxTrial = 0;
  double _radius = 0.0;

  Phase _phase = Phase::Stopped;
  int _iterations = 0;
  int _criterion = 0;
  double _startNorm = 0.0;
  double _norm = 0.0;
  std::vector<double> _xCurrent;
  std::vector<double> _fCurrent;
  std::vector<double> _jacobian; // column-major m x n
  std::vector<double> _gradient; // J^T f, zero where a bound holds the unknown
  std::vector<bool> _held;       // unknowns that a bound holds this iteration
  std::vector<double> _step;
  double _predicted = 0.0; // ||f||^2 - ||f + J p||^2
};

class JacobianSolver
{
public:
  /// Central differences with the step eps * max(1, |x_j|).
  int init(int n, int m, double* x, double* fjac, double eps);
  /// Requests: 1 residuals at x into f1, 2 residuals at x into f2, 0 done
  /// (fjac filled, x restored).
  int solve(const double* f1, const double* f2, int& request);

private:
  int _n = 0;
  int _m = 0;
  double* _x = nullptr;
  double* _fjac = nullptr;
  double _eps = 0.0;
  int _column = 0;
  int _stage = 0;
  double _saved = 0.0;
  double _h = 0.0;
};

} // namespace numericsLib::detail
