/*
 * Writes an 8-bit mask by comparing a region of float pixels with one constant, once both regions
 * and pixel widths have been checked.
 */
#include "posekit/image/proto/ProtoCompare.h"

#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/OlderFailures.h"
#include "posekit/image/detail/ProtoChecks.h"
#include "posekit/image/primitives/ElementwiseOps.h"

#include <cstdint>

namespace ov::image::ops::compare::proto {

void compareC(const ImageBase& src, const ov::geom::iRect2D& src_roi, float value,
              ops::proto::Comparison comparison, ImageBase& dst, const ov::geom::iRect2D& dst_roi)
{
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  OV_PRECONDITION(dst_roi.isInside(dst.rect()));
  OV_PRECONDITION(src_roi.size() == dst_roi.size());
  OV_PROTO_PIXEL_BITS(src, 32);
  OV_PROTO_PIXEL_BITS(dst, 8);
  // The operator is cast without a test here, so Comparison's values must stay in step with
  // CompareOp's; one the primitive rejects comes back as a failing status.
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::compareC32f(
      ippadapters::constIppImagePointer<float>(src, src_roi), src.stepBytes(), value,
      static_cast<primitives::CompareOp>(comparison.value()),
      ippadapters::ippImagePointer<std::uint8_t>(dst, dst_roi), dst.stepBytes(), src_roi.cols(),
      src_roi.rows()));
}

} // namespace ov::image::ops::compare::proto
