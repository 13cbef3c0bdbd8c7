#pragma once
// Integer rectangles: regions of interest, search windows, image bounds.
//
// Four signed 32-bit fields x, y (top-left pixel), cols, rows. A rectangle
// covers the pixels x <= px < x + cols and y <= py < y + rows; it is empty
// when cols <= 0 or rows <= 0, and an empty rectangle takes part in nothing.
// Plain value; no invariant is enforced by the constructors.

#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace ov::geom {

class iRect2D
{
public:
  iRect2D() noexcept = default;
  iRect2D(std::int32_t x, std::int32_t y, std::int32_t cols, std::int32_t rows) noexcept
      : _x(x), _y(y), _cols(cols), _rows(rows)
  {
  }
  iRect2D(const ov::vector::iVector2& corner, const ov::vector::iVector2& size) noexcept
      : _x(corner.x()), _y(corner.y()), _cols(size.x()), _rows(size.y())
  {
  }
  // Centred on `centre` (the centre of the middle pixel): the corner is
  // centre - (size - 1) / 2, each coordinate rounded half to even.
  iRect2D(const ov::vector::dVector2& centre, const ov::vector::iVector2& size) noexcept;

  std::int32_t x() const noexcept { return _x; }
  std::int32_t y() const noexcept { return _y; }
  std::int32_t cols() const noexcept { return _cols; }
  std::int32_t rows() const noexcept { return _rows; }
  ov::vector::iVector2 size() const noexcept { return ov::vector::iVector2(_cols, _rows); }

  bool isEmpty() const noexcept { return _cols <= 0 || _rows <= 0; }
  // cols * rows, without overflow; negative when exactly one of them is.
  std::int64_t area() const noexcept { return std::int64_t{_cols} * _rows; }

  // Both non-empty and this one lies within other (equal rectangles lie
  // inside each other).
  bool isInside(const iRect2D& other) const noexcept;
  bool contains(const iRect2D& other) const noexcept { return other.isInside(*this); }
  bool contains(const ov::vector::iVector2& point) const noexcept;
  // Both non-empty and sharing at least one pixel.
  bool intersects(const iRect2D& other) const noexcept;

  // Becomes the overlap and returns true; becomes (0, 0, 0, 0) and returns
  // false when the two do not intersect.
  bool intersect(const iRect2D& other) noexcept;
  // Becomes the smallest rectangle holding both; false and unchanged when
  // either is empty.
  bool unite(const iRect2D& other) noexcept;
  // Shifts (never resizes) this one into bounds; false and unchanged when
  // either is empty or bounds is narrower or lower than this one.
  bool moveInside(const iRect2D& bounds) noexcept;

  // Sets this to the bounding rectangle of the points (every pixel from the
  // floor of the smallest coordinate to the ceiling of the largest, both
  // included) and returns it. An empty list gives (0, 0, 0, 0).
  iRect2D& boundingRect(const std::vector<ov::vector::dVector2>& points) noexcept;
  iRect2D& boundingRect(const std::vector<ov::vector::fVector2>& points) noexcept;

  // Corners top-left, top-right, bottom-right, bottom-left.
  // requires: "!isEmpty()".
  std::vector<ov::vector::iVector2> corners() const;
  std::vector<ov::vector::dVector2> dcorners() const;
  std::vector<ov::vector::fVector2> fcorners() const;

  void swap(iRect2D& other) noexcept;

  bool operator==(const iRect2D& o) const noexcept
  {
    return _x == o._x && _y == o._y && _cols == o._cols && _rows == o._rows;
  }

private:
  std::int32_t _x = 0;
  std::int32_t _y = 0;
  std::int32_t _cols = 0;
  std::int32_t _rows = 0;
};

// "(" x ", " y ")  [" cols ", " rows "]", e.g. "(3, 4)  [10, 20]".
std::ostream& operator<<(std::ostream& os, const iRect2D& r);

} // namespace ov::geom
