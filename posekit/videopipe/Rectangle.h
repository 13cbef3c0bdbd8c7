#pragma once
// videoLib::Rectangle: the float rectangle of the overlay shapes, a position
// (the corner of smallest x and y, when the size is positive) and a size, in
// lens-image pixels. Plain value.

#include "posekit/numerics/Vector.h"

namespace videoLib {

struct Rectangle
{
  ov::vector::fVector2 position{0.0f, 0.0f};
  ov::vector::fVector2 size{0.0f, 0.0f};
};

} // namespace videoLib
