/*
 * Checks the regions and pixel sizes of 8-bit images, then passes row pointers and strides to the
 * primitives that do the pixel work. The three operations are independent and keep no state
 * between calls. The minimum writes into its second image, while the mask box and the masked
 * statistics read their images and return values.
 */
#include "posekit/image/proto/ProtoStats.h"

#include "posekit/image/IppAdapters.h"
#include "posekit/image/ops/Stats.h"
#include "posekit/image/detail/OlderFailures.h"
#include "posekit/image/detail/ProtoChecks.h"
#include "posekit/image/primitives/ElementwiseOps.h"
#include "posekit/image/primitives/MaskKernels.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/primitives/Statistics.h"

#include <cstdint>

namespace ov::image::ops::stats::proto {

using ov::geom::iRect2D;
using ov::image::ippadapters::constIppImagePointer;
using ov::image::ippadapters::ippImagePointer;

void minEvery(const ImageBase& src, const iRect2D& src_roi, ImageBase& srcdst,
              const iRect2D& srcdst_roi)
{
  OV_OLDER_IMAGE_PRECONDITION_TEXT(src_roi.size() == srcdst_roi.size(),
                                   "src_roi.size()==srcdst_roi.size()");
  OV_OLDER_IMAGE_PRECONDITION_TEXT(src.rect().contains(src_roi), "src.rect().contains(src_roi)");
  OV_OLDER_IMAGE_PRECONDITION_TEXT(srcdst.rect().contains(srcdst_roi),
                                   "srcdst.rect().contains(srcdst_roi)");
  OV_PROTO_OLDER_PIXEL_BITS(src, 8);
  OV_PROTO_OLDER_PIXEL_BITS(srcdst, 8);
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::minEvery8uInPlace(
      constIppImagePointer<std::uint8_t>(src, src_roi), src.stepBytes(),
      ippImagePointer<std::uint8_t>(srcdst, srcdst_roi), srcdst.stepBytes(), src_roi.cols(),
      src_roi.rows()));
}

iRect2D maskBoundingRect(const ImageBase& mask)
{
  // An empty mask is answered before the pixel size check and before row 0 is addressed, so it
  // yields the empty rectangle whatever its pixel size.
  if (mask.cols() <= 0 || mask.rows() <= 0)
    return iRect2D(0, 0, 0, 0);
  OV_PROTO_PIXEL_BITS(mask, 8);
  primitives::MaskBounds bounds;
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::maskBoundingRect8u(mask.rowPointer(0), mask.stepBytes(),
                                                             mask.cols(), mask.rows(), bounds,
                                                             primitives::simdLevel()));
  return iRect2D(bounds.x, bounds.y, bounds.cols, bounds.rows);
}

std::pair<double, double> meanStdDev(const ImageBase& src, const iRect2D& src_roi,
                                     const ImageBase& mask, const iRect2D& mask_roi)
{
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  OV_PRECONDITION(mask_roi.isInside(mask.rect()));
  OV_PRECONDITION(src_roi.size() == mask_roi.size());
  OV_PROTO_PIXEL_BITS(src, 8);
  OV_PROTO_PIXEL_BITS(mask, 8);
  std::uint64_t sum = 0;
  std::uint64_t count = 0;
  std::uint64_t sum_sq = 0;
  // One pass gathers the count, the sum and the sum of squares in 64-bit integers, so no rounding
  // enters before the final step.
  OV_OLDER_IMAGE_CHECK_STATUS(
      primitives::maskedSum8u(constIppImagePointer<std::uint8_t>(src, src_roi), src.stepBytes(),
                              constIppImagePointer<std::uint8_t>(mask, mask_roi), mask.stepBytes(),
                              src_roi.cols(), src_roi.rows(), sum, count, &sum_sq));
  // With no pixel selected the mean would divide by zero, so this case returns early.
  if (count == 0)
    return {0.0, 0.0};
  // For selected pixels 2 and 4 the count is 2, the sum 6 and the sum of squares 20: mean 3,
  // variance 20 / 2 - 9 = 1, deviation 1.
  return ops::stats::detail::meanStdDevFromSums(count, sum, sum_sq);
}

} // namespace ov::image::ops::stats::proto
