#pragma once
// The chain's lens-to-pixel list.

#include "posekit/image/CoordTransformComposite.h"

namespace ov::image::coords {

/// A list of 2-D transforms applied in order: forward through the members
/// first to last, backward through their inverses last to first. The empty
/// list is the identity.
class ChainedTransform2D final
    : public CoordTransformBase<ChainedTransform2D, CoordTransform2DComposite>
{
public:
  ov::vector::dVector2 doFwd(const ov::vector::dVector2& point) const override
  {
    return forward(point, &CoordTransform2D::doFwd);
  }
  ov::vector::dVector2 doBwd(const ov::vector::dVector2& point) const override
  {
    return backward(point, &CoordTransform2D::doBwd);
  }

  bool equalContent(const ChainedTransform2D& other) const { return equalMembers(other); }
};

} // namespace ov::image::coords
