#pragma once
// Private to posekit/diagnostics: the linear mapping of the bounded
// parameters' percentages.

namespace Property::detail {

/// Maps x from [a, b] to [c, d] through the midpoints m = (a + b) / 2 and
/// n = (c + d) / 2, each half of the input range onto its half of the output.
/// An empty input range (a == b) maps everything to n instead of dividing by
/// zero.
inline double mapThroughMidpoints(double x, double a, double b, double c, double d)
{
  const double m = (a + b) / 2.0;
  const double n = (c + d) / 2.0;
  if (a == b)
    return n;
  if (x > m)
    return n + (x - m) / (b - m) * (d - n);
  return n - (m - x) / (m - a) * (n - c);
}

} // namespace Property::detail
