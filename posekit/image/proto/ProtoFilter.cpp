/*
 * Applies fixed-size Sobel, Laplace and box filters by checking the images and regions and handing
 * raw pointers to primitives. The Sobel calls cover whole float images and share one helper that
 * sets up the destination; the magnitude runs it once per axis. The Laplace and box filters work
 * on 8-bit regions and require the pixels under the mask to exist around the region, so they need
 * no border rule.
 */
#include "posekit/image/proto/ProtoFilter.h"

#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/OlderFailures.h"
#include "posekit/image/detail/ProtoChecks.h"
#include "posekit/image/primitives/Arithmetic.h"
#include "posekit/image/primitives/FixedFilters.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <cstdint>

namespace ov::image::ops::filter::proto {

using ov::geom::iRect2D;
using ov::image::ippadapters::constIppImagePointer;
using ov::image::ippadapters::ippImagePointer;

namespace {

void sobel(const ImageBase& src, ops::proto::Border border, ops::proto::MaskSize mask_size,
           ImageBase& dst, primitives::SobelAxis axis)
{
  // Both widths are checked before dst is set up, so a wrong pixel size leaves it unchanged.
  OV_PROTO_OLDER_PIXEL_BITS(src, 32);
  OV_PROTO_OLDER_PIXEL_BITS(dst, 32);
  image::detail::initDestination(src.cols(), src.rows(), src.transformChain(), dst);
  int bytes = 0;
  OV_OLDER_IMAGE_CHECK_STATUS(
      primitives::sobelBufferSize(src.cols(), src.rows(), mask_size.value(), bytes));
  // Our filters need no work area; a size of 0 allocates nothing.
  ov::memory::IppWorkBuffer buffer(static_cast<unsigned>(bytes));
  // An image without pixels has no row 0 to point at, so the primitive gets null for it instead.
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::sobel32f(
      src.cols() > 0 && src.rows() > 0 ? reinterpret_cast<const float*>(src.rowPointer(0))
                                       : nullptr,
      src.stepBytes(),
      dst.cols() > 0 && dst.rows() > 0 ? reinterpret_cast<float*>(dst.rowPointer(0)) : nullptr,
      dst.stepBytes(), src.cols(), src.rows(), axis, mask_size.value(), border.type,
      static_cast<float>(border.value)));
}

} // namespace

void sobelDx(const ImageBase& src, ops::proto::Border border, ops::proto::MaskSize mask_size,
             ImageBase& dst)
{
  sobel(src, border, mask_size, dst, primitives::SobelAxis::kX);
}

void sobelDy(const ImageBase& src, ops::proto::Border border, ops::proto::MaskSize mask_size,
             ImageBase& dst)
{
  sobel(src, border, mask_size, dst, primitives::SobelAxis::kY);
}

void sobelMag(const ImageBase& src, ops::proto::Border border, ops::proto::MaskSize mask_size,
              ImageBase& dst)
{
  // Both gradients are finished in temporaries before dst is touched, so src itself may be passed
  // as dst.
  Image<GRAY_32F> dx;
  Image<GRAY_32F> dy;
  sobelDx(src, border, mask_size, dx);
  sobelDy(src, border, mask_size, dy);
  OV_PROTO_OLDER_PIXEL_BITS(dst, 32);
  image::detail::initDestination(dx.cols(), dx.rows(), dx.transformChain(), dst);
  // The copy, the square, the added square and the root, each rounded to single precision.
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::magnitude32f(
      reinterpret_cast<const float*>(dx.rowPointer(0)), dx.stepBytes(),
      reinterpret_cast<const float*>(dy.rowPointer(0)), dy.stepBytes(),
      reinterpret_cast<float*>(dst.rowPointer(0)), dst.stepBytes(), dx.cols(), dx.rows()));
}

void filterLaplace(const ImageBase& src, const iRect2D& src_roi, ops::proto::MaskSize mask_size,
                   ImageBase& dst, const iRect2D& dst_roi)
{
  // The choice of h below relies on this test: any other mask size would be treated as 5 x 5.
  OV_PRECONDITION(mask_size == ops::proto::MaskSize::mskSize3x3() ||
                  mask_size == ops::proto::MaskSize::mskSize5x5());
  const std::int32_t h = mask_size == ops::proto::MaskSize::mskSize3x3() ? 1 : 2;
  // Grows the region by the mask's half-width to cover every pixel read. With the 5 x 5 mask a 10
  // x 10 region at (2, 2) needs 14 x 14 pixels from (0, 0); at (1, 1) it would be refused.
  const iRect2D rect(src_roi.x() - h, src_roi.y() - h, src_roi.cols() + 2 * h,
                     src_roi.rows() + 2 * h);
  OV_PRECONDITION(rect.isInside(src.rect()));
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  OV_PRECONDITION(dst_roi.isInside(dst.rect()));
  OV_PRECONDITION(src_roi.size() == dst_roi.size());
  OV_PROTO_PIXEL_BITS(src, 8);
  OV_PROTO_PIXEL_BITS(dst, 8);
  OV_OLDER_IMAGE_CHECK_STATUS(
      primitives::filterLaplace8u(constIppImagePointer<std::uint8_t>(src, src_roi), src.stepBytes(),
                                  ippImagePointer<std::uint8_t>(dst, dst_roi), dst.stepBytes(),
                                  src_roi.cols(), src_roi.rows(), mask_size.value()));
}

void filterBox(ImageBase& srcdst, const iRect2D& srcdst_roi, const ov::vector::iVector2& mask_size,
               const ov::vector::iVector2& anchor)
{
  // Covers all windows of the region, the anchor being the output pixel's place in the mask. A 5 x
  // 3 mask anchored at (2, 1) over a 10 x 10 region at (2, 1) reads 14 x 12 pixels from (0, 0).
  const iRect2D rect(srcdst_roi.x() - anchor.x(), srcdst_roi.y() - anchor.y(),
                     srcdst_roi.cols() + mask_size.x() - 1, srcdst_roi.rows() + mask_size.y() - 1);
  OV_PRECONDITION(rect.isInside(srcdst.rect()));
  // Not implied by the test above, as the anchor may lie outside the mask: with a 1 x 1 mask and
  // anchor x = 5, ten columns from 95 in a 100-column image read columns 90 to 99 but would write
  // past the edge.
  OV_PRECONDITION(srcdst_roi.isInside(srcdst.rect()));
  OV_PROTO_PIXEL_BITS(srcdst, 8);
  int bytes = 0;
  OV_OLDER_IMAGE_CHECK_STATUS(
      primitives::filterBoxBufferSize(srcdst_roi.cols(), mask_size.x(), mask_size.y(), bytes));
  ov::memory::IppWorkBuffer buffer(static_cast<unsigned>(bytes));
  // Source and destination are the same memory and neighbouring windows overlap, so the work area
  // sized above must stay alive until this call returns.
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::filterBoxInPlace8u(
      ippImagePointer<std::uint8_t>(srcdst, srcdst_roi), srcdst.stepBytes(), srcdst_roi.cols(),
      srcdst_roi.rows(), mask_size.x(), mask_size.y(), anchor.x(), anchor.y(), buffer.data));
}

} // namespace ov::image::ops::filter::proto
