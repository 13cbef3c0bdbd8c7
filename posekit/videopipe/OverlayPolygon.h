#pragma once
// videoLib::OverlayPolygon: lens-image points drawn as a polygon (closed),
// optionally filled with the shape's colour, or as the points alone.
//
// Keeps its display points between paints: one polygon is painted by one
// thread at a time (lists paint under their lock).

#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/detail/OverlayShape.h"

#include <QPointF>

#include <vector>

namespace videoLib {

class OverlayPolygon : public detail::OverlayShape<OverlayPolygon>
{
public:
  OverlayPolygon(const std::vector<ov::vector::fVector2>& points, bool filled, bool closed, QRgb colour,
                 float width);

  const std::vector<ov::vector::fVector2>& points() const noexcept { return _points; }
  bool filled() const noexcept { return _filled; }
  bool closed() const noexcept { return _closed; }

  /// The display points are not copied.
  std::unique_ptr<OverlayObject> clone() const override;
  /// Nothing without points. Closed: one winding-rule polygon through the mapped points
  /// (single precision), filled with the colour when filled; not closed: the points alone.
  /// The painter's brush is the same afterwards as before.
  void paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
             float scale) const override;
  /// Logs "WARNING: Method not implemented".
  void print() const override;
  using OverlayShape::copyData;
  /// Points, filled and closed.
  void copyData(const OverlayPolygon& other);

private:
  OverlayPolygon(const OverlayPolygon& other);

  std::vector<ov::vector::fVector2> _points;
  bool _filled;
  bool _closed;
  mutable std::vector<QPointF> _displayPoints;
};

} // namespace videoLib
