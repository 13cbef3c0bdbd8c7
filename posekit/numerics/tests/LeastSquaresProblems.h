#pragma once
// Standard nonlinear least-squares problems shared by the minimiser tests.

#include "posekit/numerics/LeastSquaresFunction.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace posekit::test {

using ov::optimization::LeastSquaresFunction;

// A residual function from a lambda; counts its calls.
class Residuals : public LeastSquaresFunction<double>
{
public:
  using Body = std::function<void(const double*, double*)>;
  Residuals(std::uint32_t n, std::uint32_t m, Body body)
      : LeastSquaresFunction<double>(n, m), _body(std::move(body))
  {
  }
  void f(const double* x, double* r) override
  {
    ++calls;
    _body(x, r);
  }
  int calls = 0;

private:
  Body _body;
};

inline double sumOfSquares(Residuals& fn, const std::vector<double>& x)
{
  std::vector<double> r(fn.numberOfResiduals());
  fn.f(x.data(), r.data());
  double s = 0;
  for (double v : r)
    s += v * v;
  return s;
}

inline Residuals rosenbrock()
{
  return Residuals(2, 2, [](const double* x, double* r) {
    r[0] = 10.0 * (x[1] - x[0] * x[0]);
    r[1] = 1.0 - x[0];
  });
}

inline Residuals powellSingular()
{
  return Residuals(4, 4, [](const double* x, double* r) {
    r[0] = x[0] + 10.0 * x[1];
    r[1] = std::sqrt(5.0) * (x[2] - x[3]);
    r[2] = (x[1] - 2.0 * x[2]) * (x[1] - 2.0 * x[2]);
    r[3] = std::sqrt(10.0) * (x[0] - x[3]) * (x[0] - x[3]);
  });
}

// y = a exp(b t) + c sampled without noise at t = 0, 0.25, ..., 2.75.
inline Residuals exponentialFit()
{
  return Residuals(3, 12, [](const double* x, double* r) {
    for (int i = 0; i < 12; ++i) {
      const double t = 0.25 * i;
      const double y = 2.5 * std::exp(-1.3 * t) + 0.5;
      r[i] = x[0] * std::exp(x[1] * t) + x[2] - y;
    }
  });
}

} // namespace posekit::test
