/*
 * Scales an 8-bit image by its own statistics: both functions measure the source first, then
 * convert it to float and do the arithmetic in place on dst.
 */
#include "posekit/image/ops/Normalize.h"

#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/ops/Arithmetic.h"
#include "posekit/image/ops/CastAndScale.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Stats.h"

namespace ov::image::ops::stats {

void normalizeMeanStdDev(const Image<GRAY_8U>& src, Image<GRAY_32F>& dst)
{
  const auto [mean, deviation] = meanStdDev(src, src.rect());
  // Guards the division below. saturateCast is skipped on this path, so dst has to be sized here.
  if (deviation == 0.0) {
    image::detail::initDestination(src.cols(), src.rows(), src.transformChain(), dst);
    create::set<GRAY_32F>(0.0f, dst);
    return;
  }
  convert::detail::saturateCast(src, src.rect(), dst);
  // The mean is in source units, so it must be subtracted before the scaling.
  arithmetic::subC(static_cast<float>(mean), dst, dst.rect(), 0);
  arithmetic::mulC(static_cast<float>(1.0 / deviation), dst, dst.rect(), 0);
}

void normalizeStdDev(const Image<GRAY_8U>& src, Image<GRAY_32F>& dst)
{
  const double deviation = meanStdDev(src, src.rect()).second;
  convert::detail::saturateCast(src, src.rect(), dst);
  if (deviation != 0.0)
    arithmetic::mulC(static_cast<float>(1.0 / deviation), dst, dst.rect(), 0);
}

} // namespace ov::image::ops::stats
