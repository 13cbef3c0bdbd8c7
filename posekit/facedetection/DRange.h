#pragma once
// A closed range of doubles [min, max]: the roll, pitch, yaw, depth and face
// width limits of a face search. Plain value.

namespace ov::facesearch {

struct dRange
{
  double min = 0.0;
  double max = 0.0;

  dRange() noexcept = default;
  /// - requires: "min <= max" (a NaN bound fails it too).
  dRange(double min, double max);
};

} // namespace ov::facesearch
