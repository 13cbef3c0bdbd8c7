/*
 * Builds small dense matrices and vectors, multiplies and compares them with plain loops, and
 * supplies seeded random input. Sizes are not checked here, so callers must pass shapes that fit.
 */
#pragma once
// Helpers of the linear-algebra and estimator tests: building matrices and
// vectors from lists, and residual measures.

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

namespace posekit::test {

// Values are stored in the order of data(), so the list must hold exactly rows x cols of them.
inline ov::matrix::dMatrix matrixOf(unsigned rows, unsigned cols, std::initializer_list<double> v)
{
  ov::matrix::dMatrix m(rows, cols);
  unsigned i = 0;
  for (double e : v)
    m.data()[i++] = e;
  return m;
}

inline ov::vector::dVector vectorOf(std::initializer_list<double> v)
{
  ov::vector::dVector x(static_cast<unsigned>(v.size()));
  unsigned i = 0;
  for (double e : v)
    x[i++] = e;
  return x;
}

// Needs as many rows in b as there are columns in a.
inline ov::matrix::dMatrix product(const ov::matrix::dMatrix& a, const ov::matrix::dMatrix& b)
{
  ov::matrix::dMatrix c(a.rows(), b.cols());
  for (unsigned i = 0; i < a.rows(); ++i)
    for (unsigned j = 0; j < b.cols(); ++j) {
      double s = 0.0;
      for (unsigned k = 0; k < a.cols(); ++k)
        s += a(i, k) * b(k, j);
      c(i, j) = s;
    }
  return c;
}

// The loop runs over the size of a, so b must have the same shape.
inline double maxAbsDifference(const ov::matrix::dMatrix& a, const ov::matrix::dMatrix& b)
{
  double d = 0.0;
  for (unsigned i = 0; i < a.rows() * a.cols(); ++i)
    d = std::max(d, std::fabs(a.data()[i] - b.data()[i]));
  return d;
}

// A reproducible stream of doubles in [lo, hi].
class Random
{
public:
  explicit Random(unsigned seed) : _engine(seed) {}
  double operator()(double lo = -1.0, double hi = 1.0)
  {
    return std::uniform_real_distribution<double>(lo, hi)(_engine);
  }
  double normal(double sigma) { return std::normal_distribution<double>(0.0, sigma)(_engine); }
  ov::matrix::dMatrix matrix(unsigned rows, unsigned cols)
  {
    ov::matrix::dMatrix m(rows, cols);
    for (unsigned i = 0; i < rows * cols; ++i)
      m.data()[i] = (*this)();
    return m;
  }

private:
  // One engine feeds all draws, so an added or reordered call changes every later value from the
  // same seed.
  std::mt19937 _engine;
};

} // namespace posekit::test
