/*
 * Minimises the Euclidean norm of m residuals over n unknowns, optionally inside a box, without
 * calling the user's function itself. After init the caller calls solve in a loop and obeys
 * request: 1 asks for residuals at x, 2 for the Jacobian at x, and a negative value is the stop
 * criterion. The caller's x carries trial points, while _xCurrent keeps the last accepted one.
 * Jacobians are stored column by column, m values each. The second class fills such a Jacobian by
 * central differences, using the same kind of request loop.
 */
#include "posekit/numerics/detail/TrustRegionSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace numericsLib::detail {

namespace {

// Solves (B + lambda I) p = -g for the symmetric n x n B by Cholesky; false
// when the matrix is not numerically positive definite.
bool solveShifted(const std::vector<double>& B, const std::vector<double>& g, int n, double lambda,
                  std::vector<double>& p)
{
  // Only the lower triangle of this copy is factored and read later; the entries above the
  // diagonal stay those of B.
  std::vector<double> L(B);
  double maxDiagonal = 0.0;
  for (int i = 0; i < n; ++i) {
    L[i * n + i] += lambda;
    maxDiagonal = std::max(maxDiagonal, std::fabs(L[i * n + i]));
  }
  for (int j = 0; j < n; ++j) {
    double d = L[j * n + j];
    for (int k = 0; k < j; ++k)
      d -= L[j * n + k] * L[j * n + k];
    // Written as a negation so that a NaN pivot is refused too. The limit scales with the matrix:
    // a largest shifted diagonal of 4 gives 4e-13.
    if (!(d > 1e-13 * maxDiagonal))
      return false;
    d = std::sqrt(d);
    L[j * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double s = L[i * n + j];
      for (int k = 0; k < j; ++k)
        s -= L[i * n + k] * L[j * n + k];
      L[i * n + j] = s / d;
    }
  }
  p.assign(std::size_t(n), 0.0);
  for (int i = 0; i < n; ++i) {
    double s = -g[i];
    for (int k = 0; k < i; ++k)
      s -= L[i * n + k] * p[k];
    p[i] = s / L[i * n + i];
  }
  // Back substitution with the transpose of L, hence the swapped indices; it overwrites p from the
  // last entry upwards.
  for (int i = n - 1; i >= 0; --i) {
    double s = p[i];
    for (int k = i + 1; k < n; ++k)
      s -= L[k * n + i] * p[k];
    p[i] = s / L[i * n + i];
  }
  return true;
}

double norm(const std::vector<double>& v)
{
  double s = 0.0;
  for (double x : v)
    s += x * x;
  return std::sqrt(s);
}

} // namespace

// Bounds must be given both or not at all, and lower may equal upper, which pins that unknown. x
// is kept as a pointer and written during solve, so it must outlive the run; bounds and the six
// tolerances are copied.
int TrustRegionSolver::init(int n, int m, double* x, const double* lower, const double* upper,
                            const double* tolerances, int maxIterations, int maxTrialIterations,
                            double initialSize)
{
  if (n <= 0 || m <= 0 || !x || !tolerances || maxIterations <= 0 || maxTrialIterations <= 0 ||
      !(initialSize > 0.0) || (lower == nullptr) != (upper == nullptr))
    return kInvalidOption;
  _n = n;
  _m = m;
  _x = x;
  if (lower) {
    _lower.assign(lower, lower + n);
    _upper.assign(upper, upper + n);
    for (int j = 0; j < n; ++j)
      if (!(_lower[j] <= _upper[j]))
        return kInvalidOption;
  } else {
    _lower.clear();
    _upper.clear();
  }
  std::copy_n(tolerances, 6, _tol);
  _maxIterations = maxIterations;
  _maxTrial = maxTrialIterations;
  _radius = initialSize;
  _phase = Phase::Start;
  _iterations = 0;
  _criterion = 0;
  _startNorm = 0.0;
  _norm = 0.0;
  return kSuccess;
}

double TrustRegionSolver::residualNorm(const std::vector<double>& f) const
{
  return norm(f);
}

// x may hold a rejected or untested trial, so the accepted point is copied back before the stop is
// reported.
void TrustRegionSolver::stop(int criterion, int& request)
{
  std::copy(_xCurrent.begin(), _xCurrent.end(), _x);
  _criterion = criterion;
  _phase = Phase::Stopped;
  request = -criterion;
}

// Solves the normal equations of the linearised problem for the unknowns that are not held,
// limiting the step length to about _radius. Held unknowns keep a zero step, and an empty held
// list means all are free.
void TrustRegionSolver::solveFreeStep(const std::vector<bool>& held)
{
  const int n = _n;
  const int m = _m;
  std::vector<int> freeIndex;
  for (int j = 0; j < n; ++j)
    if (held.empty() || !held[j])
      freeIndex.push_back(j);
  const int nf = int(freeIndex.size());
  _step.assign(std::size_t(n), 0.0);
  if (nf == 0)
    return;

  std::vector<double> B(std::size_t(nf) * nf, 0.0);
  std::vector<double> g(static_cast<std::size_t>(nf));
  for (int a = 0; a < nf; ++a) {
    const double* ca = &_jacobian[std::size_t(freeIndex[a]) * m];
    g[a] = _gradient[freeIndex[a]];
    for (int b = 0; b <= a; ++b) {
      const double* cb = &_jacobian[std::size_t(freeIndex[b]) * m];
      double s = 0.0;
      for (int i = 0; i < m; ++i)
        s += ca[i] * cb[i];
      B[a * nf + b] = s;
      B[b * nf + a] = s;
    }
  }

  std::vector<double> p;
  const double gnorm = norm(g);
  // The unshifted Gauss-Newton step is taken as it is when it solves and fits the radius.
  bool done = solveShifted(B, g, nf, 0.0, p) && norm(p) <= _radius;
  if (!done && gnorm > 0.0) {
    // Levenberg-Marquardt parameter: ||p(lambda)|| falls from the Gauss-
    // Newton length (or infinity) to at most ||g|| / lambda.
    double lo = 0.0;
    // J^T J has no negative eigenvalues, so this shift already makes the step short enough: a
    // gradient norm of 6 and radius 2 give 3, and a length of at most 2.
    double hi = gnorm / _radius;
    std::vector<double> pHi;
    // A shift that the rank test refuses (a system whose diagonal spans many orders of
    // magnitude) is raised until it solves; a system that no finite shift solves (not finite
    // itself) gives no step.
    while (!solveShifted(B, g, nf, hi, pHi)) {
      lo = hi;
      // The lower limit matters when hi has underflowed to 0, since multiplying alone would never
      // raise it.
      hi = std::max(hi * 1e3, std::numeric_limits<double>::min());
      if (!std::isfinite(hi))
        return;
    }
    // At least 10 percent slack: with radius 2, lengths from 1.8 to 2.2 are accepted, so a step
    // may slightly exceed the radius.
    const double precision = std::max(0.1, _tol[5]);
    bool found = false;
    for (int it = 0; it < _maxTrial && !found; ++it) {
      // Bisects on a logarithmic scale. With lo 0 and hi 3 it tries 0.003; if that step is too
      // long, the next shift is sqrt(0.003 * 3), about 0.095.
      const double lambda = lo > 0.0 ? std::sqrt(lo * hi) : hi * 1e-3;
      if (!solveShifted(B, g, nf, lambda, p)) {
        lo = lambda;
        continue;
      }
      const double length = norm(p);
      if (std::fabs(length - _radius) <= precision * _radius)
        found = true;
      else if (length > _radius)
        lo = lambda;
      else {
        hi = lambda;
        pHi = p;
      }
    }
    // Falls back to the step of the smallest shift known to stay within the radius.
    if (!found)
      p = pHi;
    done = true;
  }
  if (!done)
    return;
  for (int a = 0; a < nf; ++a)
    _step[freeIndex[a]] = p[a];
}

void TrustRegionSolver::computeStep()
{
  if (_lower.empty()) {
    solveFreeStep(_held);
    return;
  }
  // Bounded: an unknown at a face whose step would leave the box is held
  // there and the step solved again without it; then the step is shortened
  // until it stays inside (a shortened descent step of the model still
  // descends).
  std::vector<bool> held(_held);
  // Each repeated round holds at least one more unknown, so n + 1 rounds are enough.
  for (int round = 0; round <= _n; ++round) {
    solveFreeStep(held);
    bool blocked = false;
    for (int j = 0; j < _n; ++j)
      if (!held[j] && ((_xCurrent[j] <= _lower[j] && _step[j] < 0.0) ||
                       (_xCurrent[j] >= _upper[j] && _step[j] > 0.0))) {
        held[j] = true;
        blocked = true;
      }
    if (!blocked)
      break;
  }
  const int n = _n;
  double alpha = 1.0;
  for (int j = 0; j < n; ++j) {
    // An outward component at a face would make alpha 0 and cancel the whole step, so it is
    // dropped first.
    if ((_xCurrent[j] <= _lower[j] && _step[j] < 0.0) || (_xCurrent[j] >= _upper[j] && _step[j] > 0.0))
      _step[j] = 0.0;
    // One factor shortens all components and so keeps the direction: x = 1, upper 3 and step 4
    // give alpha 0.5.
    if (_xCurrent[j] + _step[j] < _lower[j])
      alpha = std::min(alpha, (_lower[j] - _xCurrent[j]) / _step[j]);
    else if (_xCurrent[j] + _step[j] > _upper[j])
      alpha = std::min(alpha, (_upper[j] - _xCurrent[j]) / _step[j]);
  }
  // The clamp removes rounding that could put the point just outside the box.
  for (int j = 0; j < n; ++j)
    _step[j] = std::clamp(_xCurrent[j] + alpha * _step[j], _lower[j], _upper[j]) - _xCurrent[j];
}

// Runs after a new Jacobian and after each rejected trial, so rejected trials count towards the
// iteration limit as well.
void TrustRegionSolver::startTrial(int& request)
{
  if (_iterations >= _maxIterations) {
    stop(1, request);
    return;
  }
  ++_iterations;
  computeStep();
  if (norm(_step) < _tol[3]) {
    stop(5, request);
    return;
  }
  // Predicted decrease: ||f||^2 - ||f + J p||^2 and of the norm itself.
  std::vector<double> linear(_fCurrent);
  for (int j = 0; j < _n; ++j)
    if (_step[j] != 0.0)
      for (int i = 0; i < _m; ++i)
        linear[i] += _jacobian[std::size_t(j) * _m + i] * _step[j];
  const double linearNorm = norm(linear);
  _predicted = _norm * _norm - linearNorm * linearNorm;
  if (_norm - linearNorm < _tol[4]) {
    stop(6, request);
    return;
  }
  for (int j = 0; j < _n; ++j)
    _x[j] = _xCurrent[j] + _step[j];
  _phase = Phase::AwaitTrialResiduals;
  request = 1;
}

int TrustRegionSolver::solve(const double* fvec, const double* fjac, int& request)
{
  switch (_phase) {
  case Phase::Start:
    // The start point is moved into the box before its residuals are requested; this first call
    // reads neither fvec nor fjac.
    if (!_lower.empty())
      for (int j = 0; j < _n; ++j)
        _x[j] = std::clamp(_x[j], _lower[j], _upper[j]);
    _xCurrent.assign(_x, _x + _n);
    _phase = Phase::AwaitStartResiduals;
    request = 1;
    return kSuccess;
  case Phase::AwaitStartResiduals:
    _fCurrent.assign(fvec, fvec + _m);
    _startNorm = _norm = residualNorm(_fCurrent);
    if (_norm < _tol[1]) {
      stop(3, request);
      return kSuccess;
    }
    _phase = Phase::AwaitJacobian;
    request = 2;
    return kSuccess;
  case Phase::AwaitJacobian: {
    _jacobian.assign(fjac, fjac + std::size_t(_m) * _n);
    _gradient.assign(std::size_t(_n), 0.0);
    _held.assign(_lower.empty() ? 0 : std::size_t(_n), false);
    double largest = 0.0;
    for (int j = 0; j < _n; ++j) {
      double s = 0.0;
      for (int i = 0; i < _m; ++i)
        s += _jacobian[std::size_t(j) * _m + i] * _fCurrent[i];
      // A bound that the descent direction -g pushes against holds x_j.
      if (!_lower.empty()) {
        _held[j] = (_xCurrent[j] <= _lower[j] && s > 0.0) || (_xCurrent[j] >= _upper[j] && s < 0.0);
        if (_held[j])
          s = 0.0;
      }
      _gradient[j] = s;
      largest = std::max(largest, std::fabs(s));
    }
    if (largest < _tol[2]) {
      stop(4, request);
      return kSuccess;
    }
    startTrial(request);
    return kSuccess;
  }
  case Phase::AwaitTrialResiduals: {
    std::vector<double> trial(fvec, fvec + _m);
    const double trialNorm = residualNorm(trial);
    const double actual = _norm * _norm - trialNorm * trialNorm;
    // Without a positive prediction the ratio is meaningless, and -1 forces rejection.
    const double ratio = _predicted > 0.0 ? actual / _predicted : -1.0;
    const double stepLength = norm(_step);
    // A trial with infinite or NaN residuals is rejected like one that gains too little.
    if (std::isfinite(trialNorm) && ratio > 1e-4) {
      _xCurrent.assign(_x, _x + _n);
      _fCurrent.swap(trial);
      _norm = trialNorm;
      // Predicted 10 and actual 2 give 0.2, so the radius becomes a quarter of the step. It
      // doubles only when a good step also nearly filled it.
      if (ratio < 0.25)
        _radius = 0.25 * stepLength;
      else if (ratio > 0.75 && stepLength > 0.99 * _radius)
        _radius *= 2.0;
      if (_norm < _tol[1]) {
        stop(3, request);
        return kSuccess;
      }
      _phase = Phase::AwaitJacobian;
      request = 2;
      return kSuccess;
    }
    std::copy(_xCurrent.begin(), _xCurrent.end(), _x);
    // Using the shorter of the two ensures a different step. With radius 8 and step length 2, a
    // quarter of the radius would allow the same step again; this gives 0.5. The Jacobian is
    // reused, as the point has not moved.
    _radius = 0.25 * std::min(_radius, stepLength);
    if (_radius < _tol[0]) {
      stop(2, request);
      return kSuccess;
    }
    startTrial(request);
    return kSuccess;
  }
  case Phase::Stopped:
    request = -_criterion;
    return kSuccess;
  }
  return kSuccess;
}

int TrustRegionSolver::get(int& iterations, int& stopCriterion, double& startNorm,
                           double& endNorm) const
{
  iterations = _iterations;
  stopCriterion = _criterion;
  startNorm = _startNorm;
  endNorm = _norm;
  return kSuccess;
}

int JacobianSolver::init(int n, int m, double* x, double* fjac, double eps)
{
  if (n <= 0 || m <= 0 || !x || !fjac || !(eps > 0.0))
    return kInvalidOption;
  _n = n;
  _m = m;
  _x = x;
  _fjac = fjac;
  _eps = eps;
  _column = 0;
  _stage = 0;
  return kSuccess;
}

// f1 must still hold the residuals of request 1 when f2 arrives, because both are read only in
// stage 2.
int JacobianSolver::solve(const double* f1, const double* f2, int& request)
{
  switch (_stage) {
  case 0: // perturb the first unknown upwards
    _saved = _x[_column];
    // Relative for large values, absolute for small ones: with eps 0.001, x = 200 moves by 0.2 and
    // x = 0.5 by 0.001.
    _h = _eps * std::max(1.0, std::fabs(_saved));
    _x[_column] = _saved + _h;
    _stage = 1;
    request = 1;
    return kSuccess;
  case 1: // f1 = f(x + h e_j); now downwards
    _x[_column] = _saved - _h;
    _stage = 2;
    request = 2;
    return kSuccess;
  case 2: { // f2 = f(x - h e_j)
    double* column = _fjac + std::size_t(_column) * _m;
    for (int i = 0; i < _m; ++i)
      column[i] = (f1[i] - f2[i]) / (2.0 * _h);
    // Restored from the saved value, so no rounding from adding and subtracting h remains in x.
    _x[_column] = _saved;
    if (++_column < _n) {
      _saved = _x[_column];
      _h = _eps * std::max(1.0, std::fabs(_saved));
      _x[_column] = _saved + _h;
      _stage = 1;
      request = 1;
      return kSuccess;
    }
    _stage = 3;
    request = 0;
    return kSuccess;
  }
  default:
    request = 0;
    return kSuccess;
  }
}

} // namespace numericsLib::detail
