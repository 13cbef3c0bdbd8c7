/*
 * Keeps an integer rectangle as a float position and size, and paints it by mapping its corners
 * and joining them in order. The pen width and all the mapped corners must be available before the
 * painter is changed.
 */
#include "posekit/videopipe/OverlayRect.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/videopipe/detail/OverlayPainting.h"

#include <QPainter>
#include <QPointF>

#include <cstddef>

namespace videoLib {

OverlayRect::OverlayRect(const ov::geom::iRect2D& rect, QRgb colour, float width) : OverlayShape(colour, width)
{
  _rectangle.position = ov::vector::fVector2(static_cast<float>(rect.x()), static_cast<float>(rect.y()));
  _rectangle.size = ov::vector::fVector2(static_cast<float>(rect.cols()), static_cast<float>(rect.rows()));
}

std::unique_ptr<OverlayObject> OverlayRect::clone() const
{
  return std::unique_ptr<OverlayObject>(new OverlayRect(*this));
}

void OverlayRect::paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
                        float scale) const
{
  const std::optional<int> pen = detail::penWidth(width(), scale);
  if (!pen)
    return;
  // The corners are mapped rather than the position and size, because a rotated or projective view
  // turns the rectangle into a general quadrilateral that no single width and height describe.
  const auto corners = detail::mapCorners(chain, _rectangle);
  if (!corners)
    return;
  QPointF points[4];
  for (std::size_t i = 0; i < 4; ++i)
    points[i] = QPointF(static_cast<float>((*corners)[i].x()), static_cast<float>((*corners)[i].y()));
  detail::setPen(painter, colour(), *pen, Qt::SquareCap, Qt::BevelJoin);
  // drawPolygon joins the fourth point back to the first, so four points are enough.
  painter->drawPolygon(points, 4, Qt::OddEvenFill);
}

void OverlayRect::print() const
{
  Debug::logMessage("WARNING: Method not implemented", DEBUG_CODE_LOCATION);
}

void OverlayRect::copyData(const OverlayRect& other)
{
  if (&other != this)
    _rectangle = other._rectangle;
}

} // namespace videoLib
