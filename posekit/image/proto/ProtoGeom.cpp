/*
 * Scales a region of one image onto the full area of another, after checking that both share one
 * image code, by handing the work to the shared region resize.
 */
#include "posekit/image/proto/ProtoGeom.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ops/Resize.h"

namespace ov::image::ops::geom::proto {

void resize(const ImageBase& src, const ov::geom::iRect2D& src_roi, ImageBase& dst_base,
            InterpolationMode interpolation)
{
  const ImageCode image_code = src.imageCode();
  OV_PRECONDITION(image_code == dst_base.imageCode());
  geom::detail::resizeRegion(src, src_roi, dst_base, dst_base.rect(), interpolation);
}

} // namespace ov::image::ops::geom::proto
