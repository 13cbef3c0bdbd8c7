/*
 * Blends one 8-bit image into another in place under a weights image, after checking that the
 * three sizes agree and the pixels are 8-bit.
 */
#include "posekit/image/proto/ProtoArithmetic.h"

#include "posekit/image/detail/OlderFailures.h"
#include "posekit/image/detail/ProtoChecks.h"
#include "posekit/image/primitives/MaskKernels.h"

namespace ov::image::ops::arithmetic::proto {

void addWeighted(const ImageBase& img0, const ImageBase& weights, ImageBase& img1)
{
  OV_OLDER_IMAGE_PRECONDITION_TEXT(img0.size() == weights.size(), "img0.size()==weights.size()");
  OV_OLDER_IMAGE_PRECONDITION_TEXT(img1.size() == weights.size(), "img1.size()==weights.size()");
  // Returns before row 0 is asked for, which an empty image lacks; the pixel widths then go
  // unchecked.
  if (weights.rect().isEmpty())
    return;
  OV_PROTO_OLDER_PIXEL_BITS(img0, 8);
  OV_PROTO_OLDER_PIXEL_BITS(weights, 8);
  OV_PROTO_OLDER_PIXEL_BITS(img1, 8);
  // A weight of 128 blends 200 from img0 with 100 in img1 to (25600 + 12800) >> 8 = 150.
  OV_OLDER_IMAGE_CHECK_STATUS(
      primitives::addWeighted8u(img0.rowPointer(0), img0.stepBytes(), weights.rowPointer(0),
                                weights.stepBytes(), img1.rowPointer(0), img1.stepBytes(),
                                weights.cols(), weights.rows(), primitives::simdLevel()));
}

} // namespace ov::image::ops::arithmetic::proto
