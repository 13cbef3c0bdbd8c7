#pragma once
// videoLib::OverlayCircle: an ellipse given by its centre and radii in
// lens-image pixels, drawn in the axis-aligned box of its mapped bounding
// rectangle with an even display size.

#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/Rectangle.h"
#include "posekit/videopipe/detail/OverlayShape.h"

namespace videoLib {

class OverlayCircle : public detail::OverlayShape<OverlayCircle>
{
public:
  /// The bounding rectangle at centre - radii, of size 2 x radii.
  OverlayCircle(const ov::vector::fVector2& centre, const ov::vector::fVector2& radii, QRgb colour, float width);

  const Rectangle& boundingRectangle() const noexcept { return _bounds; }

  std::unique_ptr<OverlayObject> clone() const override;
  /// The mapped corners' box gives the size (W, H), each rounded half to even and made even
  /// by adding 1 when odd; the mapped centre, rounded the same way, gives (cx, cy); the
  /// ellipse is drawn from (cx - W/2, cy - H/2) to (cx + W/2, cy + H/2), both included, so
  /// it spans W + 1 by H + 1 pixels.
  void paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
             float scale) const override;
  /// Describes the bounding rectangle as "(x,y) [width,height]" and drops the text: there
  /// is nowhere defined to print it.
  void print() const override;
  using OverlayShape::copyData;
  /// The bounding rectangle.
  void copyData(const OverlayCircle& other);

private:
  OverlayCircle(const OverlayCircle&) = default;

  Rectangle _bounds;
};

} // namespace videoLib
