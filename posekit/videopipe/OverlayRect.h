#pragma once
// videoLib::OverlayRect: the outline of a lens-image rectangle, drawn as the
// polygon of its four mapped corners (so it follows a projective chain),
// never filled by the shape itself.

#include "posekit/numerics/IRect2D.h"
#include "posekit/videopipe/Rectangle.h"
#include "posekit/videopipe/detail/OverlayShape.h"

namespace videoLib {

class OverlayRect : public detail::OverlayShape<OverlayRect>
{
public:
  /// rect's x, y, columns and rows as the float position and size.
  OverlayRect(const ov::geom::iRect2D& rect, QRgb colour, float width);

  const Rectangle& rectangle() const noexcept { return _rectangle; }

  std::unique_ptr<OverlayObject> clone() const override;
  /// The corners (x, y), (x + width, y), (x + width, y + height), (x, y + height), mapped and
  /// kept at single precision, as one odd-even polygon with the painter's brush.
  void paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
             float scale) const override;
  /// Logs "WARNING: Method not implemented".
  void print() const override;
  using OverlayShape::copyData;
  /// The rectangle.
  void copyData(const OverlayRect& other);

private:
  OverlayRect(const OverlayRect&) = default;

  Rectangle _rectangle;
};

} // namespace videoLib
