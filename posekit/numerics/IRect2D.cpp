/*
 * Implements the rectangle operations on half-open pixel ranges, together with the half-to-even
 * rounding that centred construction uses. Right and bottom edges are computed in 64 bits and
 * compared there; results return to the 32-bit fields through saturating conversions. The set
 * operations test for empty operands first, because the edge comparisons mean nothing for them.
 * New corners and edges are worked out in locals before the rectangle is overwritten, so an
 * operand may be the rectangle itself.
 */
#include "posekit/numerics/IRect2D.h"

#include "posekit/numerics/RoundHalfEven.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace ov::math {

// Works from the floor, so negative values follow the same rule: 2.5 gives 2, 3.5 gives 4, and
// -2.5 has floor -3, which is odd, and gives -2.
double roundHalfEven(double v) noexcept
{
  const double f = std::floor(v);
  const double d = v - f;
  if (d > 0.5)
    return f + 1;
  if (d < 0.5)
    return f;
  if (d == 0.5)
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
  return v; // NaN (and infinities, whose d is NaN)
}

} // namespace ov::math

namespace ov::geom {

namespace {

using Edge = std::int64_t; // edges x + cols may pass the 32-bit range

// Exclusive edge, one past the last pixel. Both operands are widened before the addition, since
// the sum of two 32-bit values may not fit in 32 bits.
Edge right(std::int32_t x, std::int32_t cols)
{
  return Edge(x) + Edge(cols);
}

// Truncation toward zero into 32 bits; values outside the range saturate and
// NaN gives 0, where a plain conversion would be undefined.
std::int32_t toInt(double v) noexcept
{
  // NaN fails both range comparisons below and would otherwise reach the cast.
  if (!(v == v))
    return 0;
  if (v >= 2147483647.0)
    return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0)
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int32_t narrow(Edge v) noexcept
{
  return toInt(static_cast<double>(v));
}

constexpr double kLargestFloat = 3.4028234663852886e38;

} // namespace

iRect2D::iRect2D(const ov::vector::dVector2& centre, const ov::vector::iVector2& size) noexcept
    : _cols(size.x()), _rows(size.y())
{
  const ov::vector::iVector2 size_minus_one = size - 1;
  const ov::vector::dVector2 half(size_minus_one.x() / 2.0, size_minus_one.y() / 2.0);
  // Centre 10 with size 4 gives 10 - 1.5 = 8.5, which rounds to 8, so the pixels are 8 to 11.
  // Centre 11 gives 9.5, which rounds to 10.
  const ov::vector::dVector2 corner = centre - half;
  _x = toInt(ov::math::roundHalfEven(corner.x()));
  _y = toInt(ov::math::roundHalfEven(corner.y()));
}

bool iRect2D::isInside(const iRect2D& o) const noexcept
{
  return !isEmpty() && !o.isEmpty() && o._x <= _x && right(_x, _cols) <= right(o._x, o._cols) &&
         o._y <= _y && right(_y, _rows) <= right(o._y, o._rows);
}

bool iRect2D::contains(const ov::vector::iVector2& p) const noexcept
{
  return !isEmpty() && _x <= p.x() && p.x() < right(_x, _cols) && _y <= p.y() &&
         p.y() < right(_y, _rows);
}

bool iRect2D::intersects(const iRect2D& o) const noexcept
{
  if (isEmpty() || o.isEmpty())
    return false;
  // The range that starts later must start before the other one ends. Ranges that only touch share
  // no pixel: 0 with 10 columns ends at 10, and a start at 10 fails 10 < 10.
  const bool in_x = _x >= o._x ? _x < right(o._x, o._cols) : o._x < right(_x, _cols);
  const bool in_y = _y >= o._y ? _y < right(o._y, o._rows) : o._y < right(_y, _rows);
  return in_x && in_y;
}

bool iRect2D::intersect(const iRect2D& o) noexcept
{
  if (!intersects(o)) {
    *this = iRect2D(0, 0, 0, 0);
    return false;
  }
  // (0, 0, 10, 10) with (6, 4, 10, 10) has corner (6, 4) and edges 10 and 10, giving (6, 4, 4, 6).
  const std::int32_t x = std::max(_x, o._x);
  const std::int32_t y = std::max(_y, o._y);
  const Edge r = std::min(right(_x, _cols), right(o._x, o._cols));
  const Edge b = std::min(right(_y, _rows), right(o._y, o._rows));
  *this = iRect2D(x, y, narrow(r - x), narrow(b - y));
  return true;
}

bool iRect2D::unite(const iRect2D& o) noexcept
{
  if (isEmpty() || o.isEmpty())
    return false;
  const std::int32_t x = std::min(_x, o._x);
  const std::int32_t y = std::min(_y, o._y);
  // The span can exceed 32 bits when the two lie far apart; narrow then saturates the size.
  const Edge r = std::max(right(_x, _cols), right(o._x, o._cols));
  const Edge b = std::max(right(_y, _rows), right(o._y, o._rows));
  *this = iRect2D(x, y, narrow(r - x), narrow(b - y));
  return true;
}

bool iRect2D::moveInside(const iRect2D& bounds) noexcept
{
  if (isEmpty() || bounds.isEmpty() || bounds._cols < _cols || bounds._rows < _rows)
    return false;
  // One correction per axis is enough, because the size check above ensures that a rectangle
  // aligned to one edge cannot cross the other. With bounds 0 to 100, ten columns at 95 would end
  // at 105 and move to 90.
  if (_x < bounds._x)
    _x = bounds._x;
  else if (right(_x, _cols) > right(bounds._x, bounds._cols))
    _x = narrow(right(bounds._x, bounds._cols) - _cols);
  if (_y < bounds._y)
    _y = bounds._y;
  else if (right(_y, _rows) > right(bounds._y, bounds._rows))
    _y = narrow(right(bounds._y, bounds._rows) - _rows);
  return true;
}

iRect2D& iRect2D::boundingRect(const std::vector<ov::vector::dVector2>& points) noexcept
{
  if (points.empty())
    return *this = iRect2D(0, 0, 0, 0);
  double min_x = kLargestFloat, min_y = kLargestFloat;
  double max_x = -kLargestFloat, max_y = -kLargestFloat;
  for (const auto& p : points) {
    // The running value comes first in min and max, so a NaN coordinate compares false and is
    // passed over.
    min_x = std::min(min_x, p.x());
    min_y = std::min(min_y, p.y());
    max_x = std::max(max_x, p.x());
    max_y = std::max(max_y, p.y());
  }
  const double x = std::floor(min_x);
  const double y = std::floor(min_y);
  // The + 1 counts both end pixels: 1.2 and 3.5 give floor 1 and ceiling 4, hence 4 columns.
  return *this = iRect2D(toInt(x), toInt(y), toInt(std::ceil(max_x) - x + 1),
                         toInt(std::ceil(max_y) - y + 1));
}

iRect2D& iRect2D::boundingRect(const std::vector<ov::vector::fVector2>& points) noexcept
{
  if (points.empty())
    return *this = iRect2D(0, 0, 0, 0);
  float min_x = float(kLargestFloat), min_y = float(kLargestFloat);
  float max_x = -float(kLargestFloat), max_y = -float(kLargestFloat);
  for (const auto& p : points) {
    min_x = std::min(min_x, p.x());
    min_y = std::min(min_y, p.y());
    max_x = std::max(max_x, p.x());
    max_y = std::max(max_y, p.y());
  }
  // Widened first, because float arithmetic would lose the + 1 on coordinates beyond 2^24.
  const double x = std::floor(double(min_x));
  const double y = std::floor(double(min_y));
  return *this = iRect2D(toInt(x), toInt(y), toInt(std::ceil(double(max_x)) - x + 1),
                         toInt(std::ceil(double(max_y)) - y + 1));
}

namespace {
// Corners are the outermost pixels themselves, not the exclusive edges, hence the - 1: (3, 4) with
// size 10 by 20 has its bottom-right corner at (12, 23).
template <class V>
std::vector<V> cornersOf(std::int32_t x, std::int32_t y, std::int32_t cols, std::int32_t rows)
{
  using T = typename V::value_type;
  const T l = static_cast<T>(x), t = static_cast<T>(y);
  const T r = static_cast<T>(Edge(x) + cols - 1), b = static_cast<T>(Edge(y) + rows - 1);
  return {V(l, t), V(r, t), V(r, b), V(l, b)};
}
} // namespace

std::vector<ov::vector::iVector2> iRect2D::corners() const
{
  PK_NUM_REQUIRE(!isEmpty());
  return cornersOf<ov::vector::iVector2>(_x, _y, _cols, _rows);
}

std::vector<ov::vector::dVector2> iRect2D::dcorners() const
{
  PK_NUM_REQUIRE(!isEmpty());
  return cornersOf<ov::vector::dVector2>(_x, _y, _cols, _rows);
}

std::vector<ov::vector::fVector2> iRect2D::fcorners() const
{
  PK_NUM_REQUIRE(!isEmpty());
  return cornersOf<ov::vector::fVector2>(_x, _y, _cols, _rows);
}

void iRect2D::swap(iRect2D& other) noexcept
{
  if (this == &other)
    return;
  std::swap(_x, other._x);
  std::swap(_y, other._y);
  std::swap(_cols, other._cols);
  std::swap(_rows, other._rows);
}

std::ostream& operator<<(std::ostream& os, const iRect2D& r)
{
  return os << '(' << r.x() << ", " << r.y() << ")  [" << r.cols() << ", " << r.rows() << ']';
}

} // namespace ov::geom
