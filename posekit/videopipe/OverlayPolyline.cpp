/*
 * Turns lens-image points into whole-pixel ones, then draws them as one joined line or as separate
 * squares. The integer polygon is completed before the painter is touched, and the first point
 * that fails ends the paint, so no line is drawn with a gap.
 */
#include "posekit/videopipe/OverlayPolyline.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/videopipe/detail/OverlayPainting.h"

#include <QPainter>
#include <QPolygon>

#include <cstddef>

namespace videoLib {

OverlayPolyline::OverlayPolyline(const std::vector<ov::vector::fVector2>& points, bool connected, QRgb colour,
                                 float width)
    : OverlayShape(colour, width), _points(points), _connected(connected)
{
}

std::unique_ptr<OverlayObject> OverlayPolyline::clone() const
{
  return std::unique_ptr<OverlayObject>(new OverlayPolyline(*this));
}

void OverlayPolyline::paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
                            float scale) const
{
  const std::optional<int> pen = detail::penWidth(width(), scale);
  if (!pen)
    return;
  QPolygon polygon(static_cast<int>(_points.size()));
  for (std::size_t i = 0; i < _points.size(); ++i) {
    const auto p = detail::mapToPixels(chain, _points[i].x(), _points[i].y());
    if (!p)
      return;
    // Truncation drops the fraction: 12.9 becomes 12, not 13.
    const auto x = detail::truncatedToInt(static_cast<float>(p->x()));
    const auto y = detail::truncatedToInt(static_cast<float>(p->y()));
    if (!x || !y)
      return;
    polygon.setPoint(static_cast<int>(i), *x, *y);
  }
  detail::setPen(painter, colour(), *pen, Qt::SquareCap, Qt::BevelJoin);
  if (_connected) {
    painter->drawPolyline(polygon);
    return;
  }
  // With width 2.5 and scale 2, s is 5, half 2.5 and side 5: a point at (10, 10) gives a square
  // starting at trunc(7.5) = 7 and covering pixels 7 to 11.
  const float s = width() * scale;
  const float half = s / 2.0f;
  // A pen width that rounds to an int leaves s finite; its truncation is then an int too.
  const int side = *detail::truncatedToInt(s);
  // Width 0.6 at scale 1 gets here with a pen width of 1 but a side of 0.
  if (side < 1)
    return;
  for (const QPoint& p : polygon) {
    const auto x = detail::truncatedToInt(static_cast<float>(p.x()) - half);
    const auto y = detail::truncatedToInt(static_cast<float>(p.y()) - half);
    // Here a corner outside the int range skips only its own square; the others are still drawn.
    if (x && y)
      painter->fillRect(QRect(*x, *y, side, side), colour());
  }
}

void OverlayPolyline::print() const
{
  Debug::logMessage("WARNING: Method not implemented", DEBUG_CODE_LOCATION);
}

void OverlayPolyline::copyData(const OverlayPolyline& other)
{
  _points = other._points;
  _connected = other._connected;
}

} // namespace videoLib
