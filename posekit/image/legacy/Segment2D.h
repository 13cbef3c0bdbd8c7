#pragma once
// A line segment between two float points, as the video display's overlays
// draw it. A plain value.

#include "posekit/numerics/Vector.h"

namespace imageLib {

class Segment2D
{
public:
  Segment2D(const ov::vector::fVector2& p0, const ov::vector::fVector2& p1) noexcept
      : _x0(p0.x()), _y0(p0.y()), _x1(p1.x()), _y1(p1.y())
  {
  }
  /// - a copy of itself (Segment2D s(s)) throws std::runtime_error "Self assignment detected in
  ///   imageLib::Segment2D::copy constructor".
  Segment2D(const Segment2D& other);
  Segment2D& operator=(const Segment2D& other) noexcept;

  ov::vector::fVector2 p0() const noexcept { return ov::vector::fVector2(_x0, _y0); }
  ov::vector::fVector2 p1() const noexcept { return ov::vector::fVector2(_x1, _y1); }

private:
  float _x0, _y0, _x1, _y1;
};

} // namespace imageLib
