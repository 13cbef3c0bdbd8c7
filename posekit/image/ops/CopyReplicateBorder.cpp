/*
 * Checks both regions, then lets one float primitive copy the pixels and fill the borders.
 */
#include "posekit/image/ops/CopyReplicateBorder.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/primitives/ReplicateBorder.h"

namespace ov::image::ops::create {

void copyReplicateBorder(const Image<GRAY_32F>& src, const ov::geom::iRect2D& src_roi,
                         int top_border_height, int left_border_width, Image<GRAY_32F>& dst,
                         const ov::geom::iRect2D& dst_roi)
{
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  OV_PRECONDITION(dst_roi.isInside(dst.rect()));
  // The pointers already include the region offsets, so the primitive sees only sizes and steps.
  // Whether the borders fit is its decision, reported through the status. It takes the top border
  // before the left.
  OV_IMAGE_CHECK_STATUS(primitives::copyReplicateBorder32f(
      ippadapters::constIppImagePointer<float>(src, src_roi), src.stepBytes(), src_roi.cols(),
      src_roi.rows(), ippadapters::ippImagePointer<float>(dst, dst_roi), dst.stepBytes(),
      dst_roi.cols(), dst_roi.rows(), top_border_height, left_border_width));
}

} // namespace ov::image::ops::create
