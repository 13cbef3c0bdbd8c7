/*
 * Computes pitch and x-offset from the head position in plain float arithmetic, without keeping
 * state; only the x-offset uses x and y.
 */
#include "viewhub/DisplayOffsets.h"

namespace viewhub {

DisplayOffsets computeDisplayOffsets(float x, float y, float z, const DisplayConstants& k,
                                     float xoffadd) noexcept
{
  DisplayOffsets out;
  out.pitch = (z + k.f) * k.t0 / z;
  const float q = k.f * (y * k.cot + x) / (k.f - z);
  out.xoff = q * 3.0f / k.a + xoffadd;
  return out;
}

} // namespace viewhub
