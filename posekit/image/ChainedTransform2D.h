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
    ov::vector::dVector2 p = point;
    for (const auto& t : members())
      p = t->doFwd(p);
    return p;
  }
  ov::vector::dVector2 doBwd(const ov::vector::dVector2& point) const override
  {
    ov::vector::dVector2 p = point;
    for (auto it = members().rbegin(); it != members().rend(); ++it)
      p = (*it)->doBwd(p);
    return p;
  }

  bool equalContent(const ChainedTransform2D& other) const { return equalMembers(other); }
};

} // namespace ov::image::coords
