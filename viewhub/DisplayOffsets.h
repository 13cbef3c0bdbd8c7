#pragma once
// The display's horizontal optical offset and pitch for a head position.

namespace viewhub {

/// The panel's geometry constants, as the display controller reports them.
struct DisplayConstants
{
  float f = 0;   ///< F, the optical distance (mm)
  float a = 1;   ///< A, the lens pitch divisor
  float cot = 0; ///< COT, the lens slant
  float t0 = 0;  ///< T0, the pitch scale
};

/// The x-offset and pitch sent to the display controller.
struct DisplayOffsets
{
  float xoff = 0;
  float pitch = 0;
};

/// pitch = (z + F) T0 / z; q = F (y COT + x) / (F - z), rounded to float;
/// xoff = 3 q / A + xoffadd. x, y, z in millimetres. With x = y = 0 the x-offset
/// is xoffadd. The divisions are not guarded: z = 0, z = F or A = 0 give values
/// that are not finite, which the caller must not send. Reentrant.
DisplayOffsets computeDisplayOffsets(float x, float y, float z, const DisplayConstants& k,
                                     float xoffadd) noexcept;

} // namespace viewhub
