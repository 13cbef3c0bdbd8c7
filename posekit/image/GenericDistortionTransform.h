#pragma once
// Radial distortion in normalised coordinates, the distortion of a chain
// built from lens parameters.

#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/HomographyTransform.h"

namespace ov::image::coords {

/// The closed-form inverse of a camera matrix K = [[fx, s, ox], [0, fy, oy],
/// [0, 0, 1]]: [[1/fx, -s/(fx fy), s oy/(fx fy) - ox/fx], [0, 1/fy, -oy/fy],
/// [0, 0, 1]]. The lower triangle of K is not read.
ov::matrix::dMatrix3x3 invertCameraMatrix(const ov::matrix::dMatrix3x3& K);

/// Three stages: a pre-homography (undistorted pixels to normalised
/// coordinates), a radial polynomial and a post-homography (back to pixels).
/// Forward runs them in order, backward runs their inverses in reverse. The
/// default has identity homographies and the polynomial (1.0).
class GenericDistortionTransform final
    : public CoordTransformBase<GenericDistortionTransform, CoordTransform2D>
{
public:
  GenericDistortionTransform() = default;
  /// Pre-homography forward invertCameraMatrix(K), the polynomial P, post-
  /// homography forward K.
  /// throws: TransformException when K is singular.
  GenericDistortionTransform(const ov::numerics::Polynomial& P, const ov::matrix::dMatrix3x3& K);

  const HomographyTransform& preHomography() const noexcept { return _pre; }
  const DistortionPolynomialTransform& polynomial() const noexcept { return _polynomial; }
  const HomographyTransform& postHomography() const noexcept { return _post; }
  /// Copy the stage's matrices (or polynomial) and its name.
  void setPreHomography(const HomographyTransform& h) { _pre = h; }
  void setPolynomialTransform(const DistortionPolynomialTransform& p) { _polynomial = p; }
  void setPostHomography(const HomographyTransform& h) { _post = h; }

  ov::vector::dVector2 doFwd(const ov::vector::dVector2& point) const override
  {
    return _post.doFwd(_polynomial.doFwd(_pre.doFwd(point)));
  }
  ov::vector::dVector2 doBwd(const ov::vector::dVector2& point) const override
  {
    return _pre.doBwd(_polynomial.doBwd(_post.doBwd(point)));
  }

  /// The three stages equal, names included.
  bool equalContent(const GenericDistortionTransform& other) const
  {
    return _pre.equals(other._pre) && _polynomial.equals(other._polynomial) &&
           _post.equals(other._post);
  }

private:
  HomographyTransform _pre;
  DistortionPolynomialTransform _polynomial;
  HomographyTransform _post;
};

} // namespace ov::image::coords
