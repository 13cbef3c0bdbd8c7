#pragma once
// videoLib::OverlayPolyline: lens-image points drawn at whole pixels (each
// mapped coordinate truncated), joined by lines (connected) or as filled
// squares of side width x scale (not connected).

#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/detail/OverlayShape.h"

#include <vector>

namespace videoLib {

class OverlayPolyline : public detail::OverlayShape<OverlayPolyline>
{
public:
  OverlayPolyline(const std::vector<ov::vector::fVector2>& points, bool connected, QRgb colour, float width);

  const std::vector<ov::vector::fVector2>& points() const noexcept { return _points; }
  bool connected() const noexcept { return _connected; }

  std::unique_ptr<OverlayObject> clone() const override;
  /// Connected: one polyline (nothing for fewer than two points). Otherwise, with s = width
  /// x scale, each point (px, py) is the square at (trunc(px - s/2), trunc(py - s/2)) of
  /// side trunc(s), filled with the colour (nothing for a side below 1).
  void paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
             float scale) const override;
  /// Logs "WARNING: Method not implemented".
  void print() const override;
  using OverlayShape::copyData;
  /// Points and connected.
  void copyData(const OverlayPolyline& other);

private:
  OverlayPolyline(const OverlayPolyline&) = default;

  std::vector<ov::vector::fVector2> _points;
  bool _connected;
};

} // namespace videoLib
