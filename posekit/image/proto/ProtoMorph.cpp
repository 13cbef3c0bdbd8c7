/*
 * Erodes a region of an 8-bit image in place, using scratch memory sized for the region's width
 * and freed on return.
 */
#include "posekit/image/proto/ProtoMorph.h"

#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/OlderFailures.h"
#include "posekit/image/detail/ProtoChecks.h"
#include "posekit/image/primitives/RankFilters.h"

#include <cstdint>

namespace ov::image::ops::morph::proto {

void erode3x3(ImageBase& srcdst, const ov::geom::iRect2D& srcdst_roi)
{
  // Keeps every neighbour of a region pixel inside the image: in a 10 x 8 image the region may
  // span x 1 to 8 and y 1 to 6.
  const ov::geom::iRect2D rect(1, 1, srcdst.cols() - 2, srcdst.rows() - 2);
  OV_PRECONDITION(srcdst_roi.isInside(rect));
  OV_PROTO_PIXEL_BITS(srcdst, 8);
  int bytes = 0;
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::erode3x3BufferSize(srcdst_roi.cols(), bytes));
  ov::memory::IppWorkBuffer buffer(static_cast<unsigned>(bytes));
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::erode3x3InPlace8u(
      ippadapters::ippImagePointer<std::uint8_t>(srcdst, srcdst_roi), srcdst.stepBytes(),
      srcdst_roi.cols(), srcdst_roi.rows(), buffer.data));
}

} // namespace ov::image::ops::morph::proto
