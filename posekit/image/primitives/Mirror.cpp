#include "posekit/image/primitives/Mirror.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <utility>

namespace ov::image::primitives {

using ov::image::detail::rowOf;

int mirrorBothAxesInPlace32f(float* data, std::int32_t step, std::int32_t cols,
                             std::int32_t rows) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, data); status != kStatusOk)
    return status;
  for (std::int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    float* t = rowOf(data, step, top);
    float* b = rowOf(data, step, bottom);
    for (std::int32_t x = 0; x < cols; ++x)
      std::swap(t[x], b[cols - 1 - x]);
  }
  if (rows % 2 != 0) {
    float* middle = rowOf(data, step, rows / 2);
    std::reverse(middle, middle + cols);
  }
  return kStatusOk;
}

} // namespace ov::image::primitives
