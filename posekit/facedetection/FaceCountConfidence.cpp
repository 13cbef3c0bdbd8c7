/*
 * Rescales a face's response count and evaluates a fixed cubic on it.
 */
#include "posekit/facedetection/FaceCountConfidence.h"

#include <algorithm>

namespace ov_ks_fsv2::facedetector {

FaceCountConfidence::FaceCountConfidence()
    : _polynomial(-0.319455, 0.236789, -0.0150223, 0.000321879)
{
}

double FaceCountConfidence::confidence(std::uint32_t count) const
{
  const std::uint32_t clamped = std::clamp(count, _min_count, _max_count);
  // Count 20 gives x = 20 / 100 · 20 = 4.
  const double x = static_cast<double>(_x_span) / static_cast<double>(_max_count - _min_count + 1) *
                   static_cast<double>(clamped - _min_count);
  // Needed at the low end: count 0 evaluates to -0.319455.
  return std::clamp(_polynomial.evaluate(x), 0.0, 1.0);
}

} // namespace ov_ks_fsv2::facedetector
