#pragma once
// Levenberg-Marquardt minimisation of a sum of squared residuals, plain or
// with every unknown kept inside a box.
//
// The method is MINPACK's lmdif (J. J. More, B. S. Garbow, K. E. Hillstrom,
// "User Guide for MINPACK-1", Argonne ANL-80-74, 1980): a forward-difference
// Jacobian, QR factorisation with column pivoting, the Levenberg-Marquardt
// parameter by lmpar and a trust region with optional variable scaling,
// carried over in double precision with the published constants. The
// evaluation limit bounds every call of the residual function, Jacobian
// columns included, and is not input-checked (0 stops after one iteration).

#include "posekit/numerics/LeastSquaresFunction.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ov::optimization {

template <typename T> class LevenbergMarquardt;

/// The callable that lmdif calls back with (m, n, x, fvec, iflag). It counts
/// the calls per iflag (0 print request, 1 function, 2 Jacobian column) and
/// evaluates the residual function for iflag 1 and 2. It never changes iflag.
/// Lives for one minimisation.
template <typename T> class LmdifFunctionAdaptor
{
public:
  explicit LmdifFunctionAdaptor(LeastSquaresFunction<T>& function) : _function(&function) {}

  void operator()(int m, int n, T* x, T* fvec, int& iflag);

  std::uint32_t printRequests() const noexcept { return _counts[0]; }
  std::uint32_t functionCalls() const noexcept { return _counts[1]; }
  std::uint32_t jacobianCalls() const noexcept { return _counts[2]; }
  void resetCounters() noexcept { _counts[0] = _counts[1] = _counts[2] = 0; }

private:
  LeastSquaresFunction<T>* _function;
  std::uint32_t _counts[3] = {0, 0, 0};
};

/// Wraps a residual function and maps unbounded internal unknowns y to
/// bounded ones x strictly inside (l, u):
///   e = exp(min(y - U, U)),  x = e/(e + 1)*u + l/(e + 1),
/// with U = 308 ln 10. Bounded to internal is ln((x - l)/(u - x)) + U inside
/// the box, -307 ln 10 at or below l and U at or above u (the box midpoint).
/// The offset U is part of the map on purpose: forward-difference steps are
/// relative to |y|, and the tuned callers rely on the steps it gives.
///
/// requires: func.numberOfUnknowns() == lower_bound.size() == upper_bound.size(),
///           lower_bound[i] < upper_bound[i] for every i.
/// The wrapped function is not owned and must outlive this one.
template <typename T> class BoxConstrainedFunction : public LeastSquaresFunction<T>
{
public:
  BoxConstrainedFunction(LeastSquaresFunction<T>& func, const std::vector<T>& lower_bound,
                         const std::vector<T>& upper_bound);

  void f(const T* y, T* residuals) override;

  /// Bounded values x to internal values, in place.
  void toInternal(std::vector<T>& x) const;
  /// Internal values y to bounded values, in place.
  void toBounded(std::vector<T>& y) const;

  T lowerLogLimit() const noexcept { return _lowerLogLimit; }
  T upperLogLimit() const noexcept { return _upperLogLimit; }

private:
  T bounded(std::size_t i, T y) const;

  LeastSquaresFunction<T>* _func;
  std::vector<T> _work;
  std::vector<T> _lower;
  std::vector<T> _upper;
  T _lowerLogLimit;
  T _upperLogLimit;
};

/// The minimiser. Holds the residual function (not owned: it must outlive
/// the minimiser's use) and a copy of the settings; each minimize starts by
/// resetting every result of the last run (status, counters, errors).
///
/// Reentrant: one instance, its function and the parameters belong to one
/// thread during a call; separate instances run in parallel.
template <typename T> class LevenbergMarquardt
{
public:
  struct Settings
  {
    Settings();
    /// The defaults, with maxFunctionEvaluations = 200 x number of unknowns.
    explicit Settings(const LeastSquaresFunction<T>& function);

    std::uint32_t maxFunctionEvaluations;
    T xtol;
    T ftol;
    T gtol;
    T epsfcn;
    T factor;
    /// Empty: scaling from the Jacobian's column norms; else n positive scales.
    std::vector<T> diag;
    bool verbose;
  };

  /// Status of the last run (MINPACK's info).
  enum Status : std::int32_t {
    ERROR_FAILURE = -1,
    ERROR_DODGY_INPUT = 0,
    CONVERGED_FTOL = 1,
    CONVERGED_XTOL = 2,
    CONVERGED_XFTOL = 3,
    CONVERGED_GTOL = 4,
    TOO_MANY_ITERATIONS = 5,
    FTOL_TOO_SMALL = 6,
    XTOL_TOO_SMALL = 7,
    GTOL_TOO_SMALL = 8
  };

  explicit LevenbergMarquardt(LeastSquaresFunction<T>& function);
  LevenbergMarquardt(LeastSquaresFunction<T>& function, const Settings& settings);

  void setSettings(const Settings& settings) { _settings = settings; }
  const Settings& settings() const noexcept { return _settings; }

  /// Minimises from parameters (the start on entry, the result on return).
  /// True for status 1, 2, 3, 4, 6, 7 and 8.
  /// requires: m > 0, n > 0, m >= n, parameters.size() == n, diag empty or of
  ///           size n (checked in that order).
  /// When the residual function throws, the exception passes out with the
  /// parameters as they were at the call and the results reset (status and
  /// counters 0, end error 0; the start error once it could be computed).
  bool minimize(std::vector<T>& parameters);
  /// The same with every unknown kept between its bounds (see
  /// BoxConstrainedFunction); the result lies within [lower, upper].
  bool minimize(const std::vector<T>& lower, const std::vector<T>& upper,
                std::vector<T>& parameters);

  std::uint32_t numIterations() const noexcept { return _iterations; }
  std::uint32_t numTotalFunctionEvaluations() const noexcept { return _totalEvaluations; }
  std::uint32_t numFunctionEvaluations() const noexcept { return _functionEvaluations; }
  std::uint32_t numJacobianEvaluations() const noexcept { return _jacobianEvaluations; }
  /// Euclidean norm of the residuals at the start and at the result.
  T startError() const noexcept { return _startError; }
  T endError() const noexcept { return _endError; }
  std::int32_t status() const noexcept { return _status; }
  std::string statusString() const;

  /// Writes the report of the last run to the library log at level 2.
  void verbose(bool successful) const;
  /// The report's text.
  std::string report(bool successful) const;

private:
  void resetResults() noexcept;
  bool minimizeCore(LeastSquaresFunction<T>& function, std::vector<T>& parameters);
  T errorAt(const std::vector<T>& parameters, LeastSquaresFunction<T>& function) const;

  LeastSquaresFunction<T>* _function;
  Settings _settings;
  std::uint32_t _iterations = 0;
  std::uint32_t _totalEvaluations = 0;
  std::uint32_t _functionEvaluations = 0;
  std::uint32_t _jacobianEvaluations = 0;
  std::int32_t _status = 0;
  T _startError = 0;
  T _endError = 0;
};

extern template class LmdifFunctionAdaptor<double>;
extern template class BoxConstrainedFunction<double>;
extern template class LevenbergMarquardt<double>;

} // namespace ov::optimization
