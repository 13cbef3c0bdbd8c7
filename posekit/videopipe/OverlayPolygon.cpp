/*
 * Paints stored lens-image points in two stages: every point is first mapped into a reused buffer,
 * and only when all of them map does anything reach the painter. Clones go through the private
 * copy constructor, which leaves the new polygon's buffer empty until its first paint.
 */
#include "posekit/videopipe/OverlayPolygon.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/videopipe/detail/OverlayPainting.h"

#include <QBrush>
#include <QPainter>

#include <cstddef>

namespace videoLib {

OverlayPolygon::OverlayPolygon(const std::vector<ov::vector::fVector2>& points, bool filled, bool closed,
                               QRgb colour, float width)
    : OverlayShape(colour, width), _points(points), _filled(filled), _closed(closed)
{
}

OverlayPolygon::OverlayPolygon(const OverlayPolygon& other)
    : OverlayShape(other), _points(other._points), _filled(other._filled), _closed(other._closed)
{
}

std::unique_ptr<OverlayObject> OverlayPolygon::clone() const
{
  return std::unique_ptr<OverlayObject>(new OverlayPolygon(*this));
}

void OverlayPolygon::paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
                           float scale) const
{
  const std::optional<int> pen = detail::penWidth(width(), scale);
  if (_points.empty() || !pen)
    return;
  // Resizing a kept vector avoids a fresh allocation at each paint; it is mutable because paint is
  // const.
  _displayPoints.resize(_points.size());
  for (std::size_t i = 0; i < _points.size(); ++i) {
    const auto p = detail::mapToPixels(chain, _points[i].x(), _points[i].y());
    // One point that fails to map drops the whole shape, before pen or brush has changed.
    if (!p)
      return;
    _displayPoints[i] = QPointF(static_cast<float>(p->x()), static_cast<float>(p->y()));
  }
  detail::setPen(painter, colour(), *pen, Qt::SquareCap, Qt::BevelJoin);
  // Restored at the end because shapes such as OverlayRect draw with the painter's current brush
  // and would otherwise come out filled.
  const QBrush previous = painter->brush();
  if (_filled)
    painter->setBrush(QBrush(colour(), Qt::SolidPattern));
  const int count = static_cast<int>(_displayPoints.size());
  if (_closed)
    painter->drawPolygon(_displayPoints.data(), count, Qt::WindingFill);
  else
    painter->drawPoints(_displayPoints.data(), count);
  if (_filled)
    painter->setBrush(previous);
}

void OverlayPolygon::print() const
{
  Debug::logMessage("WARNING: Method not implemented", DEBUG_CODE_LOCATION);
}

void OverlayPolygon::copyData(const OverlayPolygon& other)
{
  _points = other._points;
  _filled = other._filled;
  _closed = other._closed;
}

} // namespace videoLib
