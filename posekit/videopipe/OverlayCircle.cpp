/*
 * Keeps an ellipse as its bounding rectangle and draws it upright in display pixels. Painting maps
 * the rectangle's corners for the size and its middle for the position, rounds both to integers,
 * and gives up silently when a mapping or conversion yields no value.
 */
#include "posekit/videopipe/OverlayCircle.h"

#include "posekit/videopipe/detail/OverlayPainting.h"

#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <sstream>

namespace videoLib {

OverlayCircle::OverlayCircle(const ov::vector::fVector2& centre, const ov::vector::fVector2& radii, QRgb colour,
                             float width)
    : OverlayShape(colour, width)
{
  // Centre (10,10) with radii (3,2) is stored as position (7,8) and size (6,4); paint recovers the
  // centre as 7 + 6/2 = 10 and 8 + 4/2 = 10.
  _bounds.position = ov::vector::fVector2(centre.x() - radii.x(), centre.y() - radii.y());
  _bounds.size = ov::vector::fVector2(2.0f * radii.x(), 2.0f * radii.y());
}

std::unique_ptr<OverlayObject> OverlayCircle::clone() const
{
  return std::unique_ptr<OverlayObject>(new OverlayCircle(*this));
}

void OverlayCircle::paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
                          float scale) const
{
  const std::optional<int> pen = detail::penWidth(width(), scale);
  if (!pen)
    return;
  const auto corners = detail::mapCorners(chain, _bounds);
  if (!corners)
    return;
  // Mapped corners need not form an upright rectangle, so the extremes of all the corners are
  // taken, starting from the first.
  double minX = (*corners)[0].x(), maxX = minX, minY = (*corners)[0].y(), maxY = minY;
  for (const ov::vector::dVector2& p : *corners) {
    minX = std::min(minX, p.x());
    maxX = std::max(maxX, p.x());
    minY = std::min(minY, p.y());
    maxY = std::max(maxY, p.y());
  }
  // The centre is mapped on its own because, under a mapping that is not affine, the middle of the
  // corners' box can lie elsewhere.
  const auto centre = detail::mapToPixels(chain, _bounds.position.x() + _bounds.size.x() / 2.0f,
                                          _bounds.position.y() + _bounds.size.y() / 2.0f);
  if (!centre)
    return;
  const auto w = detail::roundedToInt(maxX - minX);
  const auto h = detail::roundedToInt(maxY - minY);
  const auto cx = detail::roundedToInt(centre->x());
  const auto cy = detail::roundedToInt(centre->y());
  if (!w || !h || !cx || !cy)
    return;
  // Sizes are even from here; the corners must stay ints.
  const std::int64_t W = *w + (*w % 2 != 0 ? 1 : 0);
  const std::int64_t H = *h + (*h % 2 != 0 ? 1 : 0);
  // An even size halves without remainder: a rounded width of 7 becomes 8, and cx = 10 gives x1 =
  // 6 and a right end of 14. The 64-bit type lets a value such as -2147483648 - 1 be formed and
  // then rejected by the loop below instead of overflowing.
  const std::int64_t x1 = *cx - W / 2;
  const std::int64_t y1 = *cy - H / 2;
  for (std::int64_t v : {x1, y1, x1 + W, y1 + H})
    if (!detail::toInt(static_cast<double>(v)))
      return;
  detail::setPen(painter, colour(), *pen, Qt::SquareCap, Qt::BevelJoin);
  // A stroked rectangle of Qt spans its size plus one pixel: this one W + 1 by H + 1,
  // from x1 to x1 + W, centred on the mapped centre.
  painter->drawEllipse(QRect(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(W), static_cast<int>(H)));
}

void OverlayCircle::print() const
{
  std::ostringstream text;
  text << "(" << _bounds.position.x() << "," << _bounds.position.y() << ") [" << _bounds.size.x() << ","
       << _bounds.size.y() << "]";
}

void OverlayCircle::copyData(const OverlayCircle& other)
{
  _bounds = other._bounds;
}

} // namespace videoLib
