/*
 * Makes an image of a wanted code and size from a region of another, and does three kinds of 8-bit
 * copy through raw row pointers. createFromLazy takes only the steps it needs: it shares the
 * source when it already fits, otherwise converts, then resizes. The copies check their arguments
 * and pass one extent to a primitive that loops over the pixels.
 */
#include "posekit/image/proto/ProtoCreate.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/OlderFailures.h"
#include "posekit/image/detail/ProtoChecks.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/primitives/ElementwiseOps.h"
#include "posekit/image/primitives/MaskKernels.h"
#include "posekit/image/primitives/ReplicateBorder.h"
#include "posekit/image/proto/ProtoGeom.h"

namespace ov::image::ops::create::proto {

using ov::geom::iRect2D;
using ov::image::ippadapters::constIppImagePointer;
using ov::image::ippadapters::ippImagePointer;

std::shared_ptr<const ImageBase> createFromLazy(const LazyImage& lazy)
{
  // Tested before the image, so an unknown code throws even when there is no image to convert.
  if (!isKnownImageCode(lazy.code))
    throw ov::exception::NotImplementedException(
        ov::string::String("resize not implemented for that imagecode"), OV_SOURCE_LOCATION());
  if (!lazy.image)
    return nullptr;
  std::shared_ptr<const ImageBase> source = lazy.image;
  iRect2D roi = lazy.roi;
  if (source->imageCode() != lazy.code) {
    std::shared_ptr<ImageBase> converted = create(lazy.code, roi.size());
    convert::convertImageBase(*source, roi, *converted, convert::SCALE);
    source = converted;
    // The converted image holds just the region, so the old offsets no longer apply. A 40 x 30
    // region at (10, 10) becomes the whole rectangle at (0, 0), and the test below then depends on
    // the size alone.
    roi = source->rect();
  }
  // A partial region that already has the wanted size also goes through resize, at scale 1, which
  // then serves as the crop.
  if (roi != source->rect() || roi.size() != lazy.size) {
    std::shared_ptr<ImageBase> resized = create(lazy.code, lazy.size);
    geom::proto::resize(*source, roi, *resized, InterpolationMode::linear());
    source = resized;
  }
  return source;
}

void copyRGBChannel(const std::uint8_t* buffer, std::int32_t step, unsigned channel, ImageBase& dst,
                    const iRect2D& dst_roi)
{
  // The channel is unsigned, so one bound is enough.
  OV_PRECONDITION(channel < 3);
  OV_PROTO_PIXEL_BITS(dst, 8);
  std::uint8_t* out = ippImagePointer<std::uint8_t>(dst, dst_roi);
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::copyChannel8uC3C1(buffer, step, static_cast<int>(channel),
                                                            out, dst.stepBytes(), dst_roi.cols(),
                                                            dst_roi.rows()));
}

void copyReplicateBorder(const ImageBase& src, const iRect2D& src_roi,
                         std::int32_t top_border_height, std::int32_t left_border_width,
                         ImageBase& dst, const iRect2D& dst_roi)
{
  OV_PROTO_PIXEL_BITS(src, 8);
  OV_PROTO_PIXEL_BITS(dst, 8);
  const std::uint8_t* in = constIppImagePointer<std::uint8_t>(src, src_roi);
  std::uint8_t* out = ippImagePointer<std::uint8_t>(dst, dst_roi);
  // The right and bottom widths follow from the sizes: a 4 x 3 region with left 2 and top 1 in a
  // 10 x 6 destination leaves 4 columns and 2 rows to fill.
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::copyReplicateBorder8u(
      in, src.stepBytes(), src_roi.cols(), src_roi.rows(), out, dst.stepBytes(), dst_roi.cols(),
      dst_roi.rows(), top_border_height, left_border_width));
}

void copyMask(const ImageBase& src, const ImageBase& mask, std::uint8_t value, ImageBase& dst)
{
  OV_IMAGE_PRECONDITION_TEXT(src.size() == mask.size(), "src.size()==mask.size()");
  OV_IMAGE_PRECONDITION_TEXT(dst.size() == mask.size(), "dst.size()==mask.size()");
  // An empty mask selects nothing, and returning here avoids asking for row 0 of an image without
  // rows.
  if (mask.rect().isEmpty())
    return;
  OV_PROTO_PIXEL_BITS(src, 8);
  OV_PROTO_PIXEL_BITS(mask, 8);
  OV_PROTO_PIXEL_BITS(dst, 8);
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::copyMask8u(
      src.rowPointer(0), src.stepBytes(), mask.rowPointer(0), mask.stepBytes(), value,
      dst.rowPointer(0), dst.stepBytes(), mask.cols(), mask.rows(), primitives::simdLevel()));
}

} // namespace ov::image::ops::create::proto
