#pragma once
// Private to posekit/learning: what one evaluation call of the cascade
// evaluator works on once its arguments have been checked, shared by the
// four-lane path and the scalar twin.

#include "posekit/learning/ImageClassificationCascadeSSE.h"
#include "posekit/numerics/IRect2D.h"

#include <cstddef>
#include <cstdint>

namespace ov::learning::cascade {

struct ImageClassificationCascadeSSE::Scan
{
  /// Integral corner (0, 0) and the integral image's line length in pixels.
  const std::int32_t* integral;
  std::ptrdiff_t pixels_per_line;
  /// Variance pixel (0, 0) and the variance image's step in bytes.
  const unsigned char* variance;
  std::ptrdiff_t variance_step;
  /// The result pixel of the window at (0, 0), that is result pixel `offset`, and the result
  /// image's step in bytes.
  unsigned char* result;
  std::ptrdiff_t result_step;
  /// Window columns × rows.
  float area;
  /// The window positions to evaluate.
  ov::geom::iRect2D windows;

  const float* varianceRow(std::int32_t y) const noexcept
  {
    return reinterpret_cast<const float*>(variance + y * variance_step);
  }
  unsigned char* resultRow(std::int32_t y) const noexcept { return result + y * result_step; }
  const std::int32_t* integralAt(std::int32_t x, std::int32_t y) const noexcept
  {
    return integral + y * pixels_per_line + x;
  }
};

} // namespace ov::learning::cascade
