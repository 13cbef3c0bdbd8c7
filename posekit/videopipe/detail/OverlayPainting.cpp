/*
 * Turns lens-image coordinates and line widths into numbers that Qt's painter can take. Rounding,
 * truncation and point mapping all end in one range test, so an unusable value becomes an empty
 * optional instead of an undefined conversion to int.
 */
#include "posekit/videopipe/detail/OverlayPainting.h"

#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/RoundHalfEven.h"

#include <QBrush>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>

namespace videoLib::detail {

namespace {

// Both int limits are exact as doubles, so the comparison itself loses nothing.
bool withinInt(double v) noexcept
{
  return std::isfinite(v) && v >= static_cast<double>(std::numeric_limits<int>::min()) &&
         v <= static_cast<double>(std::numeric_limits<int>::max());
}

} // namespace

std::optional<int> penWidth(float width, float scale) noexcept
{
  // Multiplied in float, then widened. A product of 2.5 gives 2, 3.5 gives 4, and 0.5 gives 0, the
  // cosmetic pen.
  const float product = width * scale;
  return roundedToInt(product);
}

void setPen(QPainter* painter, const QColor& colour, int width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
  painter->setPen(QPen(QBrush(colour, Qt::SolidPattern), width, Qt::SolidLine, cap, join));
}

std::optional<ov::vector::dVector2> mapToPixels(const ov::image::coords::ImageTransformChain& chain,
                                                double x, double y) noexcept
{
  // Painting runs inside Qt's paint events, where an exception would end the process:
  // a point the chain cannot map (one at infinity, say) is not drawn.
  try {
    const ov::vector::dVector2 p = chain.p_from_l(ov::vector::dVector2(x, y));
    if (!withinInt(p.x()) || !withinInt(p.y()))
      return std::nullopt;
    // Returned unrounded; callers choose how to convert it.
    return p;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::array<ov::vector::dVector2, 4>> mapCorners(const ov::image::coords::ImageTransformChain& chain,
                                                              const Rectangle& r) noexcept
{
  const float x = r.position.x();
  const float y = r.position.y();
  const float right = x + r.size.x();
  const float bottom = y + r.size.y();
  const float corners[4][2] = {{x, y}, {right, y}, {right, bottom}, {x, bottom}};
  std::array<ov::vector::dVector2, 4> mapped;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto p = mapToPixels(chain, corners[i][0], corners[i][1]);
    // One unmappable corner discards the whole rectangle, so no partial outline is returned.
    if (!p)
      return std::nullopt;
    mapped[i] = *p;
  }
  return mapped;
}

std::optional<int> toInt(double v) noexcept
{
  if (!withinInt(v))
    return std::nullopt;
  return static_cast<int>(v);
}

std::optional<int> roundedToInt(double v) noexcept
{
  // Rounding precedes the range test, so 2147483647.4 is accepted here although toInt() alone
  // would refuse it.
  return toInt(ov::math::roundHalfEven(v));
}

std::optional<int> truncatedToInt(double v) noexcept
{
  return toInt(std::trunc(v));
}

} // namespace videoLib::detail
