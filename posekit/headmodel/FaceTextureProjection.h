#pragma once
// Face texture projections: maps from 3-D head-frame points (metres) to 2-D face
// texture coordinates, with which face landmarks get their texture coordinates and
// the face texture image is laid out. FaceTextureAffineProjection is the fixed
// frontal one. Immutable after construction; safe to share between threads.

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace HeadModelPack {

class FaceTextureProjection
{
public:
  FaceTextureProjection() = default;
  FaceTextureProjection(const FaceTextureProjection&) = default;
  FaceTextureProjection& operator=(const FaceTextureProjection&) = default;
  virtual ~FaceTextureProjection();

  /// The texture coordinates of head-frame point X, written into and returned as t.
  virtual ov::vector::dVector2& project(const ov::vector::dVector3& X,
                                        ov::vector::dVector2& t) const = 0;
  /// The extent along the head's x axis that one texture coordinate unit covers.
  virtual double width() const = 0;
  /// The same along the head's y axis.
  virtual double height() const = 0;
};

/// The frontal orthographic projection u = −X / 0.4, v = Y / 0.4 (Z is not read),
/// written as the camera matrix P = [−1/w 0 0 0; 0 1/h 0 0; 0 0 0 1] with w = h = 0.4,
/// whose homogeneous component is always 1, so it never fails.
class FaceTextureAffineProjection final : public FaceTextureProjection
{
public:
  FaceTextureAffineProjection();

  /// (P · [X, 1]) divided by its third component.
  ov::vector::dVector2& project(const ov::vector::dVector3& X,
                                ov::vector::dVector2& t) const override;
  double width() const override { return _width; }
  double height() const override { return _height; }
  const ov::matrix::dMatrix3x4& projectionMatrix() const noexcept { return _P; }

private:
  ov::matrix::dMatrix3x4 _P;
  double _width = 0.4;
  double _height = 0.4;
};

} // namespace HeadModelPack
