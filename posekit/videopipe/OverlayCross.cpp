/*
 * Draws a horizontal and a vertical line through a mapped point. Only the centre passes through
 * the transform chain; the arm length is applied afterwards to the rounded pixel position. Nothing
 * is drawn unless the pen, the centre and all arm ends are usable.
 */
#include "posekit/videopipe/OverlayCross.h"

#include "posekit/videopipe/detail/OverlayPainting.h"

#include <QLine>
#include <QPainter>

#include <cmath>
#include <cstdint>

namespace videoLib {

namespace {
// Counts from the centre to an arm's end, so the default cross reaches from cx - 5 to cx + 5.
constexpr float kDefaultHalfSize = 5.0f;
}

OverlayCross::OverlayCross(const ov::vector::fVector2& centre, QRgb colour, float width)
    : OverlayCross(centre, kDefaultHalfSize, colour, width)
{
}

OverlayCross::OverlayCross(const ov::vector::fVector2& centre, float halfSize, QRgb colour, float width)
    : OverlayShape(colour, width), _centre(centre), _halfSize(halfSize)
{
}

std::unique_ptr<OverlayObject> OverlayCross::clone() const
{
  return std::unique_ptr<OverlayObject>(new OverlayCross(*this));
}

void OverlayCross::paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
                         float scale) const
{
  const std::optional<int> pen = detail::penWidth(width(), scale);
  const auto c = detail::mapToPixels(chain, _centre.x(), _centre.y());
  if (!pen || !c)
    return;
  // Halves go up for either sign: 10.5 becomes 11 and -10.5 becomes -10.
  const auto cx = detail::toInt(std::floor(c->x() + 0.5));
  const auto cy = detail::toInt(std::floor(c->y() + 0.5));
  // A half size of 2.5 gives d = 2, so the arms run from cx - 2 to cx + 2, five pixels between the
  // end points inclusive.
  const auto d = detail::truncatedToInt(_halfSize);
  if (!cx || !cy || !d)
    return;
  // The arm ends, which must stay ints too.
  const std::int64_t ends[4] = {std::int64_t{*cx} - *d, std::int64_t{*cx} + *d, std::int64_t{*cy} - *d,
                                std::int64_t{*cy} + *d};
  // Checked before the pen is set, so a rejected cross leaves the painter's state alone.
  for (std::int64_t end : ends)
    if (!detail::toInt(static_cast<double>(end)))
      return;
  const QLine lines[2] = {QLine(static_cast<int>(ends[0]), *cy, static_cast<int>(ends[1]), *cy),
                          QLine(*cx, static_cast<int>(ends[2]), *cx, static_cast<int>(ends[3]))};
  // The square cap extends each arm by half the pen width beyond its end point.
  detail::setPen(painter, colour(), *pen, Qt::SquareCap, Qt::BevelJoin);
  painter->drawLines(lines, 2);
}

void OverlayCross::print() const {}

void OverlayCross::copyData(const OverlayCross& other)
{
  if (&other == this)
    return;
  _centre = other._centre;
  _halfSize = other._halfSize;
}

} // namespace videoLib
