#pragma once
// The 2-D projective transform of the chain's lens-to-pixel list: every
// crop, scaling, pyramid step, mirror and warp of an image appends one.

#include "posekit/image/CoordTransformInterface.h"
#include "posekit/numerics/Matrix.h"

namespace ov::image::coords {

/// A 3 x 3 forward homography H (row-major, acting on (x, y, 1)) and its
/// inverse as the backward one. Both are always set together: a setter that
/// fails leaves both unchanged.
class HomographyTransform final : public CoordTransformBase<HomographyTransform, CoordTransform2D>
{
public:
  /// The identity.
  HomographyTransform();
  /// As setForwardHomography(H).
  explicit HomographyTransform(const ov::matrix::dMatrix3x3& H);
  /// As setScalingAndTranslation(scaling, translation).
  HomographyTransform(const ov::vector::dVector2& scaling, const ov::vector::dVector2& translation);

  /// Forward H, backward H^-1.
  /// throws: TransformException with the matrix error as its cause when H is
  /// singular.
  void setForwardHomography(const ov::matrix::dMatrix3x3& H);
  /// Backward H, forward H^-1; throws as setForwardHomography.
  void setBackwardHomography(const ov::matrix::dMatrix3x3& H);
  /// Forward [[sx, 0, tx], [0, sy, ty], [0, 0, 1]]; throws as
  /// setForwardHomography when sx or sy is 0.
  void setScalingAndTranslation(const ov::vector::dVector2& scaling,
                                const ov::vector::dVector2& translation);

  const ov::matrix::dMatrix3x3& forwardHomography() const noexcept { return _forward; }
  const ov::matrix::dMatrix3x3& backwardHomography() const noexcept { return _backward; }

  /// (x, y) through the forward matrix, divided by its third coordinate w.
  /// throws: TransformException "HomographyTransform::doFwd() - point at
  /// infinity" when |w| < 2^-52.
  ov::vector::dVector2 doFwd(const ov::vector::dVector2& point) const override;
  /// The same through the backward matrix ("HomographyTransform::doBwd() -
  /// point at infinity").
  ov::vector::dVector2 doBwd(const ov::vector::dVector2& point) const override;

  /// Exact equality of both matrices.
  bool equalContent(const HomographyTransform& other) const noexcept;

private:
  ov::matrix::dMatrix3x3 _forward;
  ov::matrix::dMatrix3x3 _backward;
};

} // namespace ov::image::coords
