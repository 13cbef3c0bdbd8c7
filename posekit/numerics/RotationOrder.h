#pragma once
// Axis orders of Euler angles. An order packs three axis indices (0 = X,
// 1 = Y, 2 = Z) into hexadecimal digits: the first axis in bits 8 to 11, the
// second in bits 4 to 7, the third in bits 0 to 3. Proper orders repeat the
// first axis last; Tait-Bryan orders use three different axes.

#include "posekit/numerics/detail/Contract.h"

namespace ov::geom {

enum RotationOrder : int {
  XYX = 0x010,
  XYZ = 0x012,
  XZX = 0x020,
  XZY = 0x021,
  YXY = 0x101,
  YXZ = 0x102,
  YZX = 0x120,
  YZY = 0x121,
  ZXY = 0x201,
  ZXZ = 0x202,
  ZYX = 0x210,
  ZYZ = 0x212,
};

// The axis index of position i of the order: (order >> (8 - 4i)) & 0xF.
// requires: "i < 3".
inline unsigned rotationAxis(unsigned i, RotationOrder order)
{
  PK_NUM_REQUIRE(i < 3);
  return (static_cast<unsigned>(order) >> (8 - 4 * i)) & 0xFu;
}

namespace detail {
// True for the twelve orders above.
inline bool isValidRotationOrder(int order) noexcept
{
  switch (order) {
  case XYX:
  case XYZ:
  case XZX:
  case XZY:
  case YXY:
  case YXZ:
  case YZX:
  case YZY:
  case ZXY:
  case ZXZ:
  case ZYX:
  case ZYZ:
    return true;
  default:
    return false;
  }
}
} // namespace detail

} // namespace ov::geom
