/*
 * Copies a segment's four coordinates; the copy constructor first compares addresses to catch
 * self-initialisation, then hands the work to the assignment operator.
 */
#include "posekit/image/legacy/Segment2D.h"

#include <stdexcept>

namespace imageLib {

Segment2D::Segment2D(const Segment2D& other)
{
  if (&other == this)
    throw std::runtime_error("Self assignment detected in imageLib::Segment2D::copy constructor");
  *this = other;
}

Segment2D& Segment2D::operator=(const Segment2D& other) noexcept
{
  if (&other != this) {
    _x0 = other._x0;
    _y0 = other._y0;
    _x1 = other._x1;
    _y1 = other._y1;
  }
  return *this;
}

} // namespace imageLib
