#pragma once
// Standard nonlinear least-squares problems shared by the minimiser tests.

#include "posekit/numerics/LeastSquaresFunction.h"

#include <algorithm>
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

// The problems below are from J. J. More, B. S. Garbow, K. E. Hillstrom,
// "Testing unconstrained optimization software", ACM TOMS 7(1), 1981, with
// their standard starting points in the comments.

// Linear function, full rank: n unknowns, m >= n residuals; start all ones.
inline Residuals linearFullRank(std::uint32_t n, std::uint32_t m)
{
  return Residuals(n, m, [n, m](const double* x, double* r) {
    double sum = 0.0;
    for (std::uint32_t j = 0; j < n; ++j)
      sum += x[j];
    const double t = 2.0 * sum / m + 1.0;
    for (std::uint32_t i = 0; i < m; ++i)
      r[i] = (i < n ? x[i] : 0.0) - t;
  });
}

// Freudenstein and Roth: start (0.5, -2); from there it ends in the local
// minimum near (11.41, -0.8968).
inline Residuals freudensteinRoth()
{
  return Residuals(2, 2, [](const double* x, double* r) {
    r[0] = -13.0 + x[0] + ((5.0 - x[1]) * x[1] - 2.0) * x[1];
    r[1] = -29.0 + x[0] + ((x[1] + 1.0) * x[1] - 14.0) * x[1];
  });
}

// Helical valley: start (-1, 0, 0).
inline Residuals helicalValley()
{
  return Residuals(3, 3, [](const double* x, double* r) {
    const double tpi = 8.0 * std::atan(1.0);
    double theta = x[0] == 0.0 ? 0.25 : std::atan(x[1] / x[0]) / tpi;
    if (x[0] < 0.0)
      theta += 0.5;
    r[0] = 10.0 * (x[2] - 10.0 * theta);
    r[1] = 10.0 * (std::sqrt(x[0] * x[0] + x[1] * x[1]) - 1.0);
    r[2] = x[2];
  });
}

// Bard: start (1, 1, 1).
inline Residuals bard()
{
  return Residuals(3, 15, [](const double* x, double* r) {
    static const double y[15] = {0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39,
                                 0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39};
    for (int i = 0; i < 15; ++i) {
      const double u = i + 1.0, v = 15.0 - i, w = std::min(u, v);
      r[i] = y[i] - (x[0] + u / (v * x[1] + w * x[2]));
    }
  });
}

// Kowalik and Osborne: start (0.25, 0.39, 0.415, 0.39).
inline Residuals kowalikOsborne()
{
  return Residuals(4, 11, [](const double* x, double* r) {
    static const double y[11] = {0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627,
                                 0.0456, 0.0342, 0.0323, 0.0235, 0.0246};
    static const double u[11] = {4.0,  2.0,   1.0,    0.5,    0.25,  0.167,
                                 0.125, 0.1, 0.0833, 0.0714, 0.0625};
    for (int i = 0; i < 11; ++i)
      r[i] = y[i] - x[0] * (u[i] * u[i] + u[i] * x[1]) / (u[i] * u[i] + u[i] * x[2] + x[3]);
  });
}

// Box three-dimensional: start (0, 10, 20).
inline Residuals box3d()
{
  return Residuals(3, 10, [](const double* x, double* r) {
    for (int i = 0; i < 10; ++i) {
      const double t = 0.1 * (i + 1);
      r[i] = std::exp(-t * x[0]) - std::exp(-t * x[1]) - x[2] * (std::exp(-t) - std::exp(-10.0 * t));
    }
  });
}

// Jennrich and Sampson: start (0.3, 0.4).
inline Residuals jennrichSampson()
{
  return Residuals(2, 10, [](const double* x, double* r) {
    for (int i = 0; i < 10; ++i) {
      const double k = i + 1.0;
      r[i] = 2.0 + 2.0 * k - (std::exp(k * x[0]) + std::exp(k * x[1]));
    }
  });
}

// Brown and Dennis: start (25, 5, -5, -1).
inline Residuals brownDennis()
{
  return Residuals(4, 20, [](const double* x, double* r) {
    for (int i = 0; i < 20; ++i) {
      const double t = (i + 1) / 5.0;
      const double a = x[0] + t * x[1] - std::exp(t);
      const double b = x[2] + x[3] * std::sin(t) - std::cos(t);
      r[i] = a * a + b * b;
    }
  });
}

} // namespace posekit::test
