#pragma once
// videoLib::OverlayCross: an upright cross on a lens-image point. Its arms
// are in display pixels: the chain places the centre but does not scale the
// arms, and the painter's scale widens only the pen.

#include "posekit/videopipe/detail/OverlayShape.h"

#include "posekit/numerics/Vector.h"

namespace videoLib {

class OverlayCross : public detail::OverlayShape<OverlayCross>
{
public:
  /// Half size 5.
  OverlayCross(const ov::vector::fVector2& centre, QRgb colour, float width);
  OverlayCross(const ov::vector::fVector2& centre, float halfSize, QRgb colour, float width);

  const ov::vector::fVector2& centre() const noexcept { return _centre; }
  float halfSize() const noexcept { return _halfSize; }

  std::unique_ptr<OverlayObject> clone() const override;
  /// The mapped centre rounded as floor(v + 0.5), arms of the half size truncated, the
  /// horizontal line first.
  void paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
             float scale) const override;
  /// Nothing.
  void print() const override;
  using OverlayShape::copyData;
  /// Centre and half size.
  void copyData(const OverlayCross& other);

private:
  OverlayCross(const OverlayCross&) = default;

  ov::vector::fVector2 _centre;
  float _halfSize;
};

} // namespace videoLib
