#pragma once
// Radial lens distortion: a point is scaled by a polynomial of its distance
// from the origin, and brought back by the smallest admissible root.

#include "posekit/image/CoordTransformInterface.h"
#include "posekit/numerics/Polynomial.h"

namespace ov::image::coords {

/// l = u P(|u|) with P(r) = sum of c_i r^i (coefficients lowest power
/// first; the chain uses 1, 0, k1, 0, k2, 0, k5). The default is P = 1, the
/// identity.
class DistortionPolynomialTransform final
    : public CoordTransformBase<DistortionPolynomialTransform, CoordTransform2D>
{
public:
  DistortionPolynomialTransform();
  explicit DistortionPolynomialTransform(const ov::numerics::Polynomial& polynomial);

  void setPolynomial(const ov::numerics::Polynomial& polynomial) { _fwd = polynomial; }
  const ov::numerics::Polynomial& polynomial() const noexcept { return _fwd; }

  /// u P(|u|).
  ov::vector::dVector2 doFwd(const ov::vector::dVector2& point) const override;
  /// Solves r P(r) = |l| for r and returns l r / |l|: r is the smallest
  /// non-negative real root (imaginary part below 1e-8), from the closed
  /// form for degree 2 and the companion matrix for degrees 4 and 6. The
  /// origin comes back without a root search. A degree-2 polynomial whose
  /// top coefficient is at most the double epsilon is solved without it.
  /// requires: "!isZeroPolynomial(_fwd)" and "_fwd.degree() == 0 ||
  /// _fwd.degree() == 2 || _fwd.degree() == 4 || _fwd.degree() == 6".
  /// throws: TransformException "DistortionPolynomialTransform::doBwd() -
  /// Could not find root" when no root is admissible.
  ov::vector::dVector2 doBwd(const ov::vector::dVector2& point) const override;

  /// Exact equality of the coefficient lists.
  bool equalContent(const DistortionPolynomialTransform& other) const
  {
    return _fwd.coeffs() == other._fwd.coeffs();
  }

private:
  ov::numerics::Polynomial _fwd;
};

} // namespace ov::image::coords
