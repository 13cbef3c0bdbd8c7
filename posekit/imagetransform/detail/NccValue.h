#pragma once
// Private to posekit/imagetransform: the NCC of one window from its exact sums,
// the one formula that every map kernel follows operation for operation, so
// that all give the same floats.

#include <cmath>
#include <cstdint>

namespace ov::image::ops::stats::detail {

/// (n·Σst − Σs·Σt) / sqrt((n·Σs² − (Σs)²) · var_t) as float, 0 when the product under the root
/// is 0. The integer terms are below 2^48 and so exact in double.
inline float nccValue(std::int64_t n, std::int64_t s, std::int64_t s2, std::int64_t st,
                      std::int64_t sum_t, double var_t)
{
  const double var_s = double(n * s2 - s * s);
  const double num = double(n * st - s * sum_t);
  const double den2 = var_s * var_t;
  if (den2 == 0.0)
    return 0.0f;
  return static_cast<float>(num / std::sqrt(den2));
}

} // namespace ov::image::ops::stats::detail
