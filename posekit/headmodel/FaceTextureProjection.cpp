/*
 * Fills a fixed camera matrix at construction and applies it to points with a homogeneous divide.
 */
#include "posekit/headmodel/FaceTextureProjection.h"

namespace HeadModelPack {

FaceTextureProjection::~FaceTextureProjection() = default;

FaceTextureAffineProjection::FaceTextureAffineProjection()
{
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j)
      _P(i, j) = 0.0;
  // _width and _height already hold their in-class 0.4 here, giving −2.5 and 2.5.
  _P(0, 0) = -1.0 / _width;
  _P(1, 1) = 1.0 / _height;
  _P(2, 3) = 1.0;
}

ov::vector::dVector2& FaceTextureAffineProjection::project(const ov::vector::dVector3& X,
                                                           ov::vector::dVector2& t) const
{
  double h[3];
  for (unsigned i = 0; i < 3; ++i)
    h[i] = _P(i, 0) * X.x() + _P(i, 1) * X.y() + _P(i, 2) * X.z() + _P(i, 3);
  // X = (0.1, 0.2, z) gives h = (−0.25, 0.5, 1).
  t = ov::vector::dVector2(h[0] / h[2], h[1] / h[2]);
  return t;
}

} // namespace HeadModelPack
