#pragma once
// The legacy projective transform of the plane: a float 3 x 3 homography H
// and its inverse, kept together. Objects come from a process-wide pool of
// blocks of their size (taking and returning a block holds the pool's mutex;
// returned blocks stay in the pool for reuse); each object belongs to one
// thread at a time.

#include "posekit/image/legacy/CoordTransform.h"
#include "posekit/numerics/Matrix.h"

#include <cstddef>

namespace imageLib {

class HomographyCoordTransform : public CoordTransform
{
public:
  /// H = Hinv = the identity.
  HomographyCoordTransform() noexcept;
  /// H and its inverse as given.
  HomographyCoordTransform(const ov::matrix::fMatrix3x3& H, const ov::matrix::fMatrix3x3& Hinv)
      : _H(H), _Hinv(Hinv)
  {
  }
  HomographyCoordTransform(const HomographyCoordTransform&) = default;
  HomographyCoordTransform& operator=(const HomographyCoordTransform&) = default;

  static void* operator new(std::size_t bytes);
  static void operator delete(void* block, std::size_t bytes) noexcept;

  const ov::matrix::fMatrix3x3& H() const noexcept { return _H; }
  const ov::matrix::fMatrix3x3& Hinv() const noexcept { return _Hinv; }

  /// Another homography with the same nine elements of H (Hinv is not compared).
  bool equals(const CoordTransform& other) const override;
  /// A copy from the pool.
  HomographyCoordTransform* clone() const override;

  /// H := H_other H (this first, then other), each element a float sum of three products, and
  /// Hinv := its float inverse; both change only when the product can be inverted.
  /// - other not a homography throws CoordTransformError "HomographyCoordTransform::::add() -
  ///   not compatible transformation";
  /// - a product whose determinant is 0 as a float throws CoordTransformError
  ///   "HomographyCoordTransform::::add() - " + the matrix error's text, nothing changed.
  void add(const CoordTransform& other) override;

  /// (H00 x + H01 y + H02, H10 x + H11 y + H12) / d with d = H20 x + H21 y + H22, each formed
  /// in double (d rounded to float first), stored as floats.
  /// - |d| < 2^-23 throws CoordTransformError "HomographyCoordTransform::forward() - point at
  ///   infinity".
  void forward(const ov::vector::fVector2& in, ov::vector::fVector2& out) const override;
  /// The same with Hinv; "HomographyCoordTransform::backward() - point at infinity".
  void backward(const ov::vector::fVector2& in, ov::vector::fVector2& out) const override;

private:
  ov::matrix::fMatrix3x3 _H;
  ov::matrix::fMatrix3x3 _Hinv;
};

} // namespace imageLib
