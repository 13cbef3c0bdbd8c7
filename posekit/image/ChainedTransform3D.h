#pragma once
// The chain's world-to-camera list.

#include "posekit/image/CoordTransformComposite.h"

namespace ov::image::coords {

/// A list of 3-D transforms applied in order: points and directions forward
/// through the members first to last, backward through their inverses last
/// to first. The empty list is the identity.
class ChainedTransform3D final
    : public CoordTransformBase<ChainedTransform3D, CoordTransform3DComposite>
{
public:
  ov::vector::dVector3 doFwd(const ov::vector::dVector3& point) const override
  {
    return forward(point, &CoordTransform3D::doFwd);
  }
  ov::vector::dVector3 doBwd(const ov::vector::dVector3& point) const override
  {
    return backward(point, &CoordTransform3D::doBwd);
  }
  ov::vector::dVector3 doFwdDirection(const ov::vector::dVector3& direction) const override
  {
    return forward(direction, &CoordTransform3D::doFwdDirection);
  }
  ov::vector::dVector3 doBwdDirection(const ov::vector::dVector3& direction) const override
  {
    return backward(direction, &CoordTransform3D::doBwdDirection);
  }

  bool equalContent(const ChainedTransform3D& other) const { return equalMembers(other); }
};

} // namespace ov::image::coords
