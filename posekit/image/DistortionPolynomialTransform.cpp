#include "posekit/image/DistortionPolynomialTransform.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/detail/TransformErrors.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>
#include <vector>

namespace ov::image::coords {

using ov::numerics::Polynomial;
using ov::vector::dVector2;

namespace {

// Roots with a larger imaginary part are not real radii.
constexpr double kImaginaryTolerance = 1e-8;

bool isZeroPolynomial(const Polynomial& p)
{
  return std::all_of(p.coeffs().begin(), p.coeffs().end(), [](double c) { return c == 0.0; });
}

// The first admissible root of the companion-matrix root finder: real part
// >= 0, imaginary part below the tolerance; in the finder's ascending order.
std::optional<double> smallestRadiusOf(const Polynomial& q)
{
  std::vector<std::complex<double>> all;
  if (!q.roots(all))
    return std::nullopt;
  for (const auto& z : all)
    if (z.real() >= 0.0 && std::fabs(z.imag()) < kImaginaryTolerance)
      return z.real();
  return std::nullopt;
}

// The smallest non-negative r with r P(r) = rho, rho > 0.
std::optional<double> radiusFor(const std::vector<double>& c, double rho)
{
  const unsigned degree = static_cast<unsigned>(c.size() - 1);
  // Q(r) = r P(r) - rho.
  std::vector<double> q;
  q.reserve(c.size() + 1);
  q.push_back(-rho);
  q.insert(q.end(), c.begin(), c.end());

  if (degree == 0)
    return rho / c[0];
  if (degree == 2) {
    if (std::fabs(c[2]) <= std::numeric_limits<double>::epsilon()) {
      // The cubic's closed form needs a non-negligible leading coefficient;
      // without it Q is of lower degree.
      if (c[1] == 0.0) {
        if (c[0] == 0.0)
          return std::nullopt;
        return rho / c[0];
      }
      q.pop_back();
      return smallestRadiusOf(Polynomial(q));
    }
    std::vector<double> real;
    Polynomial(q).realCubicRoots(real, kImaginaryTolerance);
    for (double r : real)
      if (r >= 0.0)
        return r;
    return std::nullopt;
  }
  return smallestRadiusOf(Polynomial(q));
}

} // namespace

DistortionPolynomialTransform::DistortionPolynomialTransform() : _fwd(1.0) {}

DistortionPolynomialTransform::DistortionPolynomialTransform(const Polynomial& polynomial)
    : _fwd(polynomial)
{
}

dVector2 DistortionPolynomialTransform::doFwd(const dVector2& point) const
{
  const double r = std::sqrt(point.x() * point.x() + point.y() * point.y());
  return point * _fwd.evaluate(r);
}

dVector2 DistortionPolynomialTransform::doBwd(const dVector2& point) const
{
  OV_PRECONDITION(!isZeroPolynomial(_fwd));
  OV_PRECONDITION(_fwd.degree() == 0 || _fwd.degree() == 2 || _fwd.degree() == 4 ||
                  _fwd.degree() == 6);
  if (point.x() == 0.0 && point.y() == 0.0)
    return point;
  const double rho = std::sqrt(point.x() * point.x() + point.y() * point.y());
  const std::optional<double> r = radiusFor(_fwd.coeffs(), rho);
  if (!r)
    detail::throwTransformError("DistortionPolynomialTransform::doBwd() - Could not find root",
                                OV_SOURCE_LOCATION());
  return point * (*r / rho);
}

} // namespace ov::image::coords
