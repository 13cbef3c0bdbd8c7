/*
 * Builds 3x3 homographies that carry pixel coordinates through a crop, a resize or both, with
 * cropping expressed as a translation followed by a resize.
 */
#include "posekit/cameras/VideoFrameUtils.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/RectangleHomography.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/MatrixOps.h"

namespace VideoSourcePack::VideoFrameUtils {

ov::matrix::dMatrix3x3 resizeHomography(const ov::vector::iVector2& src_size,
                                        const ov::vector::iVector2& dst_size)
{
  DEBUG_PRECONDITION(src_size[0] > 0);
  DEBUG_PRECONDITION(src_size[1] > 0);
  return ov::image::coords::computePixelCentreHomography(
      ov::geom::iRect2D(0, 0, src_size[0], src_size[1]), dst_size[0], dst_size[1]);
}

ov::matrix::dMatrix3x3 translationHomography(const ov::vector::iVector2& origin)
{
  // Converting before negating keeps the most negative int from overflowing.
  return ov::matrix::dMatrix3x3(1, 0, -static_cast<double>(origin[0]), 0, 1,
                                -static_cast<double>(origin[1]), 0, 0, 1);
}

ov::matrix::dMatrix3x3 cropAndResizeHomography(const ov::geom::iRect2D& src_rect,
                                               const ov::vector::iVector2& dst_size)
{
  const ov::vector::iVector2 src_size(src_rect.cols(), src_rect.rows());
  const ov::matrix::dMatrix3x3 resize = resizeHomography(src_size, dst_size);
  const ov::matrix::dMatrix3x3 translate =
      translationHomography(ov::vector::iVector2(src_rect.x(), src_rect.y()));
  // The right-hand factor acts first. For a 200 x 100 rectangle at (100, 50) resized to 100 x 50,
  // pixel (100, 50) moves to (0, 0) and then to (-0.25, -0.25), since 0.5 / 2 - 0.5 = -0.25.
  return resize * translate;
}

} // namespace VideoSourcePack::VideoFrameUtils
