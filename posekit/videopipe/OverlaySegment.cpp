/*
 * Draws a straight line between two mapped end points at whole pixels. The pen width and both ends
 * are worked out first, so an end that fails to map suppresses the segment instead of drawing part
 * of it.
 */
#include "posekit/videopipe/OverlaySegment.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/videopipe/detail/OverlayPainting.h"

#include <QLine>
#include <QPainter>

namespace videoLib {

OverlaySegment::OverlaySegment(const ov::vector::fVector2& start, const ov::vector::fVector2& end, QRgb colour,
                               float width)
    : OverlayShape(colour, width), _segment(start, end)
{
}

std::unique_ptr<OverlayObject> OverlaySegment::clone() const
{
  return std::unique_ptr<OverlayObject>(new OverlaySegment(*this));
}

// Ends at 10.5 and 11.5 are drawn at 10 and 12, where OverlayPolyline would truncate them to 10
// and 11.
void OverlaySegment::paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
                           float scale) const
{
  const std::optional<int> pen = detail::penWidth(width(), scale);
  // Only the ends go through the chain; what lies between stays straight even where the chain
  // would bend it.
  const auto a = detail::mapToPixels(chain, _segment.p0().x(), _segment.p0().y());
  const auto b = detail::mapToPixels(chain, _segment.p1().x(), _segment.p1().y());
  // This check must come before the line is built, which dereferences both points.
  if (!pen || !a || !b)
    return;
  // Mapped points lie within the int range, so their rounded values do too.
  const QLine line(*detail::roundedToInt(a->x()), *detail::roundedToInt(a->y()), *detail::roundedToInt(b->x()),
                   *detail::roundedToInt(b->y()));
  detail::setPen(painter, colour(), *pen, Qt::RoundCap, Qt::RoundJoin);
  painter->drawLines(&line, 1);
}

void OverlaySegment::print() const
{
  Debug::logMessage("WARNING: Method not implemented", DEBUG_CODE_LOCATION);
}

void OverlaySegment::copyData(const OverlaySegment& other)
{
  _segment = other._segment;
}

} // namespace videoLib
