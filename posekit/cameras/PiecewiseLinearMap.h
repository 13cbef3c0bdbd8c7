#pragma once
// The two-segment linear map of the brightness controls: v from [a, b] onto
// [c, d] through the midpoints m = (a + b) / 2 and n = (c + d) / 2, each half
// of the input onto its half of the output; values outside are extrapolated.
// An empty input range (a == b) gives n.

namespace GainControllerPack {

inline double piecewiseLinearMap(double v, double a, double b, double c, double d)
{
  const double m = (a + b) / 2.0;
  const double n = (c + d) / 2.0;
  if (a == b)
    return n;
  if (v > m)
    return n + (v - m) / (b - m) * (d - n);
  return n - (m - v) / (m - a) * (n - c);
}

} // namespace GainControllerPack
