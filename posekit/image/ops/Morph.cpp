/*
 * Erodes the interior of a float image in place. The inner function reports failure as a status
 * and the outer one passes that status to the checking macro.
 */
#include "posekit/image/ops/Morph.h"

#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/primitives/RankFilters.h"

namespace ov::image::ops::morph {

namespace detail {

int erode3x3(Image<GRAY_32F>& image)
{
  // A smaller image would hand the primitive an empty or negative region.
  if (image.cols() < 3 || image.rows() < 3)
    return primitives::kStatusSizeError;
  // Leaving out one pixel on each side gives every processed pixel a full neighbourhood: a 5 x 4
  // image has a 3 x 2 region, a 3 x 3 image a single pixel.
  const ov::geom::iRect2D region(1, 1, image.cols() - 2, image.rows() - 2);
  int bytes = 0;
  if (const int status = primitives::erode3x3BufferSize(region.cols(), bytes);
      status != primitives::kStatusOk)
    return status;
  ov::memory::IppWorkBuffer buffer(static_cast<unsigned>(bytes));
  return primitives::erode3x3InPlace32f(ippadapters::ippImagePointer<float>(image, region),
                                        image.stepBytes(), region.cols(), region.rows(),
                                        buffer.data);
}

} // namespace detail

void erode3x3(Image<GRAY_32F>& image)
{
  OV_IMAGE_CHECK_STATUS(detail::erode3x3(image));
}

} // namespace ov::image::ops::morph
