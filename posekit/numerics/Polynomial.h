// Real polynomials with closed-form quadratic and cubic roots and general
// roots through the eigenvalues of the companion matrix.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace ov::numerics {

// A real polynomial; coefficient i multiplies x^i (constant term first).
// The coefficient list is never empty. Plain value type, reentrant.
class Polynomial
{
public:
  // The polynomial 0.
  Polynomial();
  // requires: !coeffs.empty()
  explicit Polynomial(const std::vector<double>& coeffs);
  explicit Polynomial(double c0);
  Polynomial(double c0, double c1, double c2);
  Polynomial(double c0, double c1, double c2, double c3);

  // Replace all coefficients by three (quadratic) or four (cubic) given ones.
  void assign(double c0, double c1, double c2);
  void assign(double c0, double c1, double c2, double c3);

  unsigned degree() const { return static_cast<unsigned>(_coeffs.size() - 1); }
  // requires: power < _coeffs.size()
  double coeff(std::size_t power) const;
  const std::vector<double>& coeffs() const { return _coeffs; }

  // Sum of coeff(i)·x^i from i = 0 up, with a running power of x.
  double evaluate(double x) const;

  // The real roots of a quadratic, r0 <= r1 (a double root twice); returns
  // 0 (nothing written) for a negative discriminant, else 2.
  // requires: degree() == 2 and |coeff(2)| > double epsilon.
  int quadraticRoots(double& r0, double& r1) const;
  // Clears roots and appends the 0 or 2 real roots of quadraticRoots.
  void realQuadraticRoots(std::vector<double>& roots) const;

  // The three roots of a cubic (closed form), ordered by real part with
  // three compare-exchange steps. requires: degree() == 3, |coeff(3)| > eps.
  void cubicRoots(std::vector<std::complex<double>>& roots) const;
  // Clears roots and appends the real part of every cubic root whose
  // imaginary part is strictly below tolerance in magnitude.
  void realCubicRoots(std::vector<double>& roots, double tolerance) const;

  // All roots, from the eigenvalues of the companion matrix, sorted by
  // ascending real part, ties by descending imaginary part. Exactly zero
  // leading coefficients are dropped first; a non-zero constant has no roots
  // (true, empty). Returns false for the zero polynomial and when the
  // eigenvalue computation fails.
  bool roots(std::vector<std::complex<double>>& roots) const;

private:
  std::vector<double> _coeffs;
};

} // namespace ov::numerics
