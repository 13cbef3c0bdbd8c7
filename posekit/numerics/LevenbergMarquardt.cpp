/*
 * Minimises a sum of squared residuals by passing the residual function to lmdif through an
 * adaptor that counts the calls. Both minimize forms reset the results, measure the start error,
 * run minimizeCore and measure the end error, and write to the caller's vector only as the last
 * step of the calculation. The box form puts BoxConstrainedFunction between lmdif and the
 * function: lmdif moves unbounded unknowns, and each evaluation maps them into the box first.
 * Status and counters are members that statusString and report read afterwards.
 */
#include "posekit/numerics/LevenbergMarquardt.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/numerics/detail/InfoReport.h"
#include "posekit/numerics/detail/Minpack.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

namespace ov::optimization {

template <typename T> void LmdifFunctionAdaptor<T>::operator()(int, int, T* x, T* fvec, int& iflag)
{
  // The range test protects the three-element counter array. A call with any other iflag is
  // neither counted nor evaluated.
  if (iflag >= 0 && iflag <= 2)
    ++_counts[iflag];
  if (iflag == 1 || iflag == 2)
    _function->f(x, fvec);
}

// --- box map -------------------------------------------------------------

template <typename T>
BoxConstrainedFunction<T>::BoxConstrainedFunction(LeastSquaresFunction<T>& func,
                                                       const std::vector<T>& lower_bound,
                                                       const std::vector<T>& upper_bound)
    : LeastSquaresFunction<T>(func.numberOfUnknowns(), func.numberOfResiduals()),
      _func(&func), _work(func.numberOfUnknowns(), 0.0), _lower(lower_bound), _upper(upper_bound),
      _lowerLogLimit(-307.0 * std::log(10.0)), _upperLogLimit(308.0 * std::log(10.0))
{
  // Sizes are compared before the loop below indexes both vectors with one subscript. A NaN bound
  // fails the ordering test as well, because the comparison is then false.
  OV_PRECONDITION(func.numberOfUnknowns() == lower_bound.size());
  OV_PRECONDITION(lower_bound.size() == upper_bound.size());
  for (std::size_t i = 0; i < lower_bound.size(); ++i)
    OV_PRECONDITION(lower_bound[i] < upper_bound[i]);
}

// Logistic map from one internal value to the box. With l = 0 and u = 10, y = U gives e = 1 and x
// = 5, and y = U + ln 3 gives e = 3 and x = 7.5.
template <typename T> T BoxConstrainedFunction<T>::bounded(std::size_t i, T y) const
{
  // The cap holds the exponential at about 1e308, just inside the range of a double. Without it a
  // large y would give infinity, and the quotient below would be NaN.
  const T e = std::exp(std::min(y - _upperLogLimit, _upperLogLimit));
  // The division comes before the product with the upper bound, since e times a bound above 1
  // could overflow.
  return e / (e + 1.0) * _upper[i] + _lower[i] / (e + 1.0);
}

// The bounded values go into the member _work, so one instance cannot serve two evaluations at
// once. Its length is fixed at construction from the wrapped function's count.
template <typename T> void BoxConstrainedFunction<T>::f(const T* y, T* residuals)
{
  for (std::size_t i = 0; i < _work.size(); ++i)
    _work[i] = bounded(i, y[i]);
  _func->f(_work.data(), residuals);
}

template <typename T> void BoxConstrainedFunction<T>::toInternal(std::vector<T>& x) const
{
  // Stopping at the shorter length keeps a wrongly sized vector from being overrun; the size
  // precondition in minimizeCore deals with it afterwards.
  for (std::size_t i = 0; i < x.size() && i < _lower.size(); ++i) {
    const T l = _lower[i], u = _upper[i];
    // Testing the bounds first keeps a zero out of both the logarithm and the denominator. Inside
    // the box this inverts bounded: with l = 0 and u = 10, x = 7.5 becomes ln 3 + U.
    if (x[i] <= l)
      x[i] = _lowerLogLimit;
    else if (x[i] >= u)
      x[i] = _upperLogLimit;
    else
      x[i] = std::log((x[i] - l) / (u - x[i])) + _upperLogLimit;
  }
}

template <typename T> void BoxConstrainedFunction<T>::toBounded(std::vector<T>& y) const
{
  for (std::size_t i = 0; i < y.size() && i < _lower.size(); ++i)
    y[i] = bounded(i, y[i]);
}

// --- minimiser -----------------------------------------------------------

template <typename T> LevenbergMarquardt<T>::Settings::Settings()
    : maxFunctionEvaluations(200), xtol(std::sqrt(std::numeric_limits<T>::epsilon())),
      ftol(xtol), gtol(0.0), epsfcn(xtol), factor(100.0), diag(), verbose(false)
{
}

template <typename T>
LevenbergMarquardt<T>::Settings::Settings(const LeastSquaresFunction<T>& function)
    : Settings()
{
  // The limit grows with n because one forward-difference Jacobian alone costs n calls; 6 unknowns
  // give 1200. It is computed once, so it does not follow a function whose count changes later.
  maxFunctionEvaluations = 200u * function.numberOfUnknowns();
}

template <typename T>
LevenbergMarquardt<T>::LevenbergMarquardt(LeastSquaresFunction<T>& function)
    : _function(&function), _settings(function)
{
}

template <typename T>
LevenbergMarquardt<T>::LevenbergMarquardt(LeastSquaresFunction<T>& function,
                                               const Settings& settings)
    : _function(&function), _settings(settings)
{
}

// Calls the function directly, not through the adaptor, so these evaluations appear in no counter.
// A result of 0 can also mean that the sizes did not allow a call.
template <typename T>
T LevenbergMarquardt<T>::errorAt(const std::vector<T>& parameters,
                                           LeastSquaresFunction<T>& function) const
{
  // Only a call the function can answer: never an empty array, never fewer
  // unknowns than it reads. The core's preconditions report the rest.
  const std::uint32_t n = function.numberOfUnknowns();
  const std::uint32_t m = function.numberOfResiduals();
  if (n == 0 || m == 0 || parameters.size() != n)
    return 0.0;
  std::vector<T> residuals(m);
  function.f(parameters.data(), residuals.data());
  return detail::enorm(static_cast<int>(m), residuals.data());
}

// The function given here may be the box wrapper, in which case the parameters are internal
// values. They are modified in place, so callers pass a copy.
template <typename T>
bool LevenbergMarquardt<T>::minimizeCore(LeastSquaresFunction<T>& function,
                                              std::vector<T>& parameters)
{
  const std::uint32_t m = function.numberOfResiduals();
  const std::uint32_t n = function.numberOfUnknowns();
  OV_PRECONDITION(m > 0 && "Number of residuals is zero");
  OV_PRECONDITION(n > 0 && "Number of unknowns is zero");
  OV_PRECONDITION(m >= n && "Number of unknowns is greater than number of residuals");
  OV_PRECONDITION(parameters.size() == n &&
                  "Number of unknowns is not equal to the number of parameters");
  OV_PRECONDITION((_settings.diag.size() == n || _settings.diag.empty()) &&
                  "Parameter diag has incorrect length");

  // The counts are widened before the multiplication so that the buffer size is not computed in 32
  // bits.
  const std::size_t nn = n, mm = m;
  // One block holds five arrays of n, two of m and the m by n Jacobian. For m = 10 and n = 3 that
  // is 15 + 20 + 30 = 65 elements. The offsets below must add up to the same total.
  std::vector<T> buffer(nn * (mm + 5) + 2 * mm, 0.0);
  std::vector<int> ipvt(n, 0);
  // Only pointers are stored here, so buffer and ipvt must stay alive and keep their size until
  // lmdif returns.
  detail::LmdifWork work;
  work.diag = buffer.data();
  work.qtf = work.diag + nn;
  work.wa1 = work.qtf + nn;
  work.wa2 = work.wa1 + nn;
  work.wa3 = work.wa2 + nn;
  work.wa4 = work.wa3 + nn;
  work.fvec = work.wa4 + mm;
  work.fjac = work.fvec + mm;
  work.ipvt = ipvt.data();

  // Mode 1 lets lmdif derive the scaling from the Jacobian; mode 2 makes it use the scales copied
  // into work.diag.
  int mode = 1;
  if (!_settings.diag.empty()) {
    std::copy(_settings.diag.begin(), _settings.diag.end(), work.diag);
    mode = 2;
  }

  // The results are stored only once lmdif returns: when f throws, they stay
  // as minimize reset them.
  LmdifFunctionAdaptor<T> adaptor(function);
  std::uint32_t evaluations = 0;
  const int status = detail::lmdif(adaptor, static_cast<int>(m), static_cast<int>(n),
                                   parameters.data(), _settings.ftol, _settings.xtol,
                                   _settings.gtol, _settings.maxFunctionEvaluations,
                                   _settings.epsfcn, mode, _settings.factor, 1,
                                   static_cast<int>(m), work, evaluations);
  _status = status;
  _totalEvaluations = evaluations;
  // The literal 1 passed after the factor is MINPACK's nprint, which requests the iflag 0 calls
  // counted here. Without those requests the iteration count would stay 0.
  _iterations = adaptor.printRequests();
  _functionEvaluations = adaptor.functionCalls();
  // A Jacobian takes one call per unknown, so 18 calls with n = 6 are 3 Jacobians.
  _jacobianEvaluations = adaptor.jacobianCalls() / n;

  switch (_status) {
  case CONVERGED_FTOL:
  case CONVERGED_XTOL:
  case CONVERGED_XFTOL:
  case CONVERGED_GTOL:
  case FTOL_TOO_SMALL:
  case XTOL_TOO_SMALL:
  case GTOL_TOO_SMALL:
    return true;
  // Reaching the evaluation limit ends here too. The caller still receives the parameters found so
  // far, as minimize copies them back whatever this returns.
  default:
    return false;
  }
}

template <typename T> void LevenbergMarquardt<T>::resetResults() noexcept
{
  _iterations = 0;
  _totalEvaluations = 0;
  _functionEvaluations = 0;
  _jacobianEvaluations = 0;
  _status = 0;
  _startError = 0;
  _endError = 0;
}

// Both forms run on a copy of the caller's parameters and copy the result back
// at the end: lmdif moves its unknowns in place (Jacobian steps included), so a
// residual function that throws would otherwise leave them anywhere.

template <typename T> bool LevenbergMarquardt<T>::minimize(std::vector<T>& parameters)
{
  // Resetting first means that an exception from the next line leaves no results of an earlier run
  // behind.
  resetResults();
  _startError = errorAt(parameters, *_function);
  std::vector<T> x = parameters;
  const bool result = minimizeCore(*_function, x);
  // Evaluated before the copy back, so a throw here still leaves the caller's vector untouched.
  _endError = errorAt(x, *_function);
  std::copy(x.begin(), x.end(), parameters.begin());
  if (_settings.verbose)
    verbose(result);
  return result;
}

template <typename T>
bool LevenbergMarquardt<T>::minimize(const std::vector<T>& lower,
                                          const std::vector<T>& upper,
                                          std::vector<T>& parameters)
{
  resetResults();
  // Measured at the caller's own values, before they are mapped, because _function expects bounded
  // unknowns.
  _startError = errorAt(parameters, *_function);
  BoxConstrainedFunction<T> box(*_function, lower, upper);
  std::vector<T> y = parameters;
  box.toInternal(y);
  const bool result = minimizeCore(box, y);
  // The result must be back in bounded form before errorAt, which calls the unwrapped function.
  box.toBounded(y);
  _endError = errorAt(y, *_function);
  std::copy(y.begin(), y.end(), parameters.begin());
  if (_settings.verbose)
    verbose(result);
  return result;
}

// A status of 0 is also the reset value, so an object that has not run yet, or whose run threw,
// reports ERROR_DODGY_INPUT.
template <typename T> std::string LevenbergMarquardt<T>::statusString() const
{
  switch (_status) {
  case ERROR_FAILURE:
    return "ERROR_FAILURE";
  case ERROR_DODGY_INPUT:
    return "ERROR_DODGY_INPUT";
  case CONVERGED_FTOL:
    return "CONVERGED_FTOL";
  case CONVERGED_XTOL:
    return "CONVERGED_XTOL";
  case CONVERGED_XFTOL:
    return "CONVERGED_XFTOL";
  case CONVERGED_GTOL:
    return "CONVERGED_GTOL";
  case TOO_MANY_ITERATIONS:
    return "TOO_MANY_ITERATIONS";
  case FTOL_TOO_SMALL:
    return "FTOL_TOO_SMALL";
  case XTOL_TOO_SMALL:
    return "XTOL_TOO_SMALL";
  case GTOL_TOO_SMALL:
    return "GTOL_TOO_SMALL";
  default:
    return "Unknown";
  }
}

// The rms errors are the norms divided by the square root of m: a norm of 6 over 9 residuals gives
// 2. The count is read from the function now, not stored with the run.
template <typename T> std::string LevenbergMarquardt<T>::report(bool successful) const
{
  const double rootM = std::sqrt(static_cast<double>(_function->numberOfResiduals()));
  std::ostringstream os;
  os << std::setprecision(17);
  os << " Optimization results :\n";
  os << "\tsuccessful : " << (successful ? 1 : 0) << '\n';
  os << "\titerations : " << _iterations << '\n';
  os << "\ttotal function evaluations : " << _totalEvaluations << '\n';
  os << "\tfunction evaluations : " << _functionEvaluations << '\n';
  os << "\tjacobian evaluations : " << _jacobianEvaluations << '\n';
  os << "\tstopping criterian : " << statusString() << '\n';
  os << "\tstart error : " << _startError << '\n';
  os << "\tend error : " << _endError << '\n';
  os << "\tstart rms error : " << _startError / rootM << '\n';
  os << "\tend rms error : " << _endError / rootM << '\n';
  return os.str();
}

template <typename T> void LevenbergMarquardt<T>::verbose(bool successful) const
{
  // Tested first so that the text is not built when reports are disabled.
  if (!ov::numerics::detail::infoReportsEnabled())
    return;
  ov::numerics::detail::writeInfoReport(report(successful),
                                        "ov::optimization::LevenbergMarquardt<double>::verbose");
}

// The header declares these instantiations extern and the bodies live here, so another scalar type
// needs its own lines in both places.
template class LmdifFunctionAdaptor<double>;
template class BoxConstrainedFunction<double>;
template class LevenbergMarquardt<double>;

} // namespace ov::optimization
