/*
 * Stores a real polynomial by ascending power, evaluates it and finds its roots. Quadratics and
 * cubics have closed-form solvers, while the general solver takes the eigenvalues of a companion
 * matrix. The variants restricted to real roots call the closed forms and filter or repack their
 * results. Root lists come back ordered by real part.
 */
#include "posekit/numerics/Polynomial.h"

#include "posekit/numerics/EigenSystem.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/numerics/detail/Contract.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ov::numerics {

namespace math {
inline double abs(double v)
{
  return std::fabs(v);
}
} // namespace math

Polynomial::Polynomial() : _coeffs(1, 0.0) {}

Polynomial::Polynomial(const std::vector<double>& coeffs) : _coeffs(coeffs)
{
  // At least one coefficient must exist; roots() relies on this when it computes size() - 1 in
  // unsigned arithmetic.
  PK_NUM_REQUIRE(!coeffs.empty());
}

Polynomial::Polynomial(double c0) : _coeffs{c0} {}

Polynomial::Polynomial(double c0, double c1, double c2) : _coeffs{c0, c1, c2} {}

Polynomial::Polynomial(double c0, double c1, double c2, double c3) : _coeffs{c0, c1, c2, c3} {}

void Polynomial::assign(double c0, double c1, double c2)
{
  _coeffs.assign({c0, c1, c2});
}

void Polynomial::assign(double c0, double c1, double c2, double c3)
{
  _coeffs.assign({c0, c1, c2, c3});
}

double Polynomial::coeff(std::size_t power) const
{
  PK_NUM_REQUIRE(power < _coeffs.size());
  return _coeffs[power];
}

double Polynomial::evaluate(double x) const
{
  double sum = 0.0;
  double power = 1.0;
  // Carries the current power of x along instead of calling pow: 1 + 2x + 3x² at x = 2 adds 1, 4
  // and 12 to give 17.
  for (double c : _coeffs) {
    sum += c * power;
    power *= x;
  }
  return sum;
}

int Polynomial::quadraticRoots(double& r0, double& r1) const
{
  PK_NUM_REQUIRE(degree() == 2);
  PK_NUM_REQUIRE(math::abs(_coeffs[2]) > std::numeric_limits<double>::epsilon());
  const double a = _coeffs[2];
  const double b = _coeffs[1];
  const double c = _coeffs[0];
  const double d = b * b - 4.0 * c * a;
  if (d < 0.0)
    return 0;
  // Giving the square root the sign of b makes the two terms add, which avoids cancellation when
  // b² is much larger than 4ac. The second root then follows from the product of the roots, c / a.
  // For x² - 3x + 2, q = 2 gives the roots 2 and 1, which are swapped into ascending order.
  const double sigma = b >= 0.0 ? 1.0 : -1.0;
  const double q = -0.5 * (b + sigma * std::sqrt(d));
  if (q == 0.0) {
    // b = 0 and c = 0: the pure a·x², a double root at 0 (c/q would be 0/0).
    r0 = 0.0;
    r1 = 0.0;
    return 2;
  }
  r0 = q / a;
  r1 = c / q;
  if (&r0 != &r1 && r1 < r0)
    std::swap(r0, r1);
  return 2;
}

void Polynomial::realQuadraticRoots(std::vector<double>& roots) const
{
  roots.clear();
  double r0 = 0.0;
  double r1 = 0.0;
  if (quadraticRoots(r0, r1) == 2) {
    roots.push_back(r0);
    roots.push_back(r1);
  }
}

void Polynomial::cubicRoots(std::vector<std::complex<double>>& roots) const
{
  PK_NUM_REQUIRE(degree() == 3);
  PK_NUM_REQUIRE(math::abs(_coeffs[3]) > std::numeric_limits<double>::epsilon());
  const double a = _coeffs[2] / _coeffs[3];
  const double b = _coeffs[1] / _coeffs[3];
  const double c = _coeffs[0] / _coeffs[3];
  // q and r describe the cubic after the shift x = t - a/3 removes its square term; r² < q³ holds
  // exactly when there are three distinct real roots.
  const double q = (a * a - 3.0 * b) / 9.0;
  const double r = (a * 2.0 * a * a - a * 9.0 * b + c * 27.0) / 54.0;
  const double q3 = q * q * q;
  roots.resize(3);
  if (r * r < q3) {
    // Rounding can push the ratio just past ±1; acos would give NaN there.
    const double ratio = std::clamp(r / std::sqrt(q3), -1.0, 1.0);
    const double theta = std::acos(ratio);
    const double s = -2.0 * std::sqrt(q);
    const double shift = a / 3.0;
    // For x³ - 6x² + 11x - 6, q = 1/3 and r = 0, so theta = π/2 and shift = -2; the three lines
    // give 1, 3 and 2 before sorting.
    roots[0] = {s * std::cos(theta / 3.0) - shift, 0.0};
    roots[1] = {s * std::cos((theta + 6.283185307179586) / 3.0) - shift, 0.0};
    roots[2] = {s * std::cos((theta - 6.283185307179586) / 3.0) - shift, 0.0};
  } else {
    const double sigma = r >= 0.0 ? 1.0 : -1.0;
    // The sign of r is factored out so that the sum under the cube root cannot cancel and pow gets
    // a non-negative base. For x³ - 1, r = -0.5 gives big_a = 1 and big_b = 0, hence the roots 1
    // and -0.5 ± 0.866i.
    const double big_a =
        -sigma * std::pow(std::fabs(r) + std::sqrt(r * r - q3), 0.3333333333333333);
    // big_a is zero when q and r both are, which is the triple root -a/3; the guard avoids 0/0
    // there.
    const double big_b = big_a != 0.0 ? q / big_a : 0.0;
    const double re = -(big_a + big_b) / 2.0 - a / 3.0;
    const double im = std::sqrt(3.0) * 0.5 * (big_a - big_b);
    roots[0] = {big_a + big_b - a / 3.0, 0.0};
    roots[1] = {re, im};
    roots[2] = {re, -im};
  }
  auto order = [&roots](std::size_t i, std::size_t j) {
    if (roots[j].real() < roots[i].real())
      std::swap(roots[i], roots[j]);
  };
  // Three compare-and-swap steps sort three entries. The comparison is strict, so a conjugate pair
  // with equal real parts is never reordered against itself.
  order(0, 1);
  order(1, 2);
  order(0, 1);
}

void Polynomial::realCubicRoots(std::vector<double>& roots, double tolerance) const
{
  std::vector<std::complex<double>> all;
  cubicRoots(all);
  roots.clear();
  for (const auto& z : all) {
    // The comparison is strict, so a tolerance of 0 rejects even exactly real roots. Repeated
    // roots are kept as separate entries.
    if (std::fabs(z.imag()) < tolerance)
      roots.push_back(z.real());
  }
}

bool Polynomial::roots(std::vector<std::complex<double>>& roots) const
{
  roots.clear();
  std::size_t n = _coeffs.size() - 1;
  // Leading zeros must go, since the companion matrix divides by the highest coefficient. Only
  // exact zeros are dropped.
  while (n > 0 && _coeffs[n] == 0.0)
    --n;
  // A non-zero constant succeeds with an empty list; the zero polynomial returns false because
  // every x solves it.
  if (n == 0)
    return _coeffs[0] != 0.0;

  ov::matrix::dMatrix companion(n, n);
  companion.fill(0.0);
  for (std::size_t i = 0; i + 1 < n; ++i)
    companion(i + 1, i) = 1.0;
  // With ones below the diagonal and this last column, the characteristic polynomial is the input
  // divided by its leading coefficient. x² - 3x + 2 gives rows (0, -2) and (1, 3), with trace 3
  // and determinant 2, so the eigenvalues are 1 and 2.
  for (std::size_t i = 0; i < n; ++i)
    companion(i, n - 1) = -_coeffs[i] / _coeffs[n];
  try {
    ov::linalg::detail::nonSymmetricEigen(companion, roots);
  } catch (const ov::exception::LinearAlgebraException&) {
    return false;
  }
  // Equal real parts are ordered by descending imaginary part, which puts the positive member of a
  // conjugate pair first and makes the order repeatable.
  std::sort(roots.begin(), roots.end(),
            [](const std::complex<double>& l, const std::complex<double>& r) {
              return l.real() < r.real() || (l.real() == r.real() && l.imag() > r.imag());
            });
  return true;
}

} // namespace ov::numerics
