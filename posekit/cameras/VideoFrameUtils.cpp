#include "posekit/cameras/VideoFrameUtils.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/RectangleHomography.h"
#include "posekit/numerics/IRect2D.h"

namespace VideoSourcePack::VideoFrameUtils {

ov::matrix::dMatrix3x3 resizeHomography(const ov::vector::iVector2& src_size,
                                        const ov::vector::iVector2& dst_size)
{
  DEBUG_PRECONDITION(src_size[0] > 0);
  DEBUG_PRECONDITION(src_size[1] > 0);
  return ov::image::coords::computePixelCentreHomography(
      ov::geom::iRect2D(0, 0, src_size[0], src_size[1]), dst_size[0], dst_size[1]);
}

} // namespace VideoSourcePack::VideoFrameUtils
