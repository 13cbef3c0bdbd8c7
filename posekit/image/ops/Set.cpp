/*
 * Fills a region of an image with one pixel value given as bytes, and clears whole images. clear
 * chooses the bytes for the image code and hands the full rectangle to setRegion, which picks the
 * fill by code: plane by plane for I420, pixel pairs for YUY2, bits for BIT and plain pixels
 * otherwise. The YUV region rules are checked before any of their bytes are written, and the image
 * event is raised after the fill.
 */
#include "posekit/image/ops/Create.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/detail/WholeRows.h"
#include "posekit/image/primitives/CopySet.h"

namespace ov::image::ops::create {

using ov::geom::iRect2D;
using ov::image::ippadapters::ippImagePointer;

namespace detail {

namespace {

// Neighbouring pixels share chroma, so a region may not split a pair. In an image 8 wide, x = 2
// with 3 columns ends at 5 and is refused, as it would recolour pixel 5; an odd end passes only
// when the region spans the full width. I420 shares chroma between rows too, hence its y rules.
void requireYuvFillRegion(ImageCode code, const ImageBase& dst, const iRect2D& dst_roi)
{
  OV_PRECONDITION(!dst.rect().isEmpty());
  OV_PRECONDITION(dst_roi.x() % 2 == 0);
  if (code == I420) {
    OV_PRECONDITION(dst_roi.y() % 2 == 0);
    OV_IMAGE_PRECONDITION_TEXT(
        dst_roi.cols() == dst.cols() || (dst_roi.x() + dst_roi.cols()) % 2 == 0,
        "(static_cast<unsigned int>(dst_roi.cols())== dst.cols()) || "
        "((dst_roi.x()+dst_roi.cols()) % 2 == 0)");
    OV_IMAGE_PRECONDITION_TEXT(
        dst_roi.rows() == dst.rows() || (dst_roi.y() + dst_roi.rows()) % 2 == 0,
        "(static_cast<unsigned int>(dst_roi.rows()) == dst.rows()) || "
        "((dst_roi.y()+dst_roi.rows()) % 2 == 0)");
  } else {
    // Same rule as for I420, but the message text differs by a space, so the two are kept apart.
    OV_IMAGE_PRECONDITION_TEXT(
        dst_roi.cols() == dst.cols() || (dst_roi.x() + dst_roi.cols()) % 2 == 0,
        "(static_cast<unsigned int>(dst_roi.cols()) == dst.cols()) || "
        "((dst_roi.x()+dst_roi.cols()) % 2 == 0)");
  }
}

// x and cols count units of pixel_bytes, not bytes. The offset is computed as ptrdiff_t so that
// the product cannot overflow 32 bits.
void fillPlaneBlock(const std::uint8_t* value, std::int32_t pixel_bytes, ImagePlane& plane,
                    std::int32_t x, std::int32_t y, std::int32_t cols, std::int32_t rows)
{
  OV_IMAGE_CHECK_STATUS(primitives::fillRows(value, pixel_bytes,
                                             plane.rowPointer(y) + std::ptrdiff_t{x} * pixel_bytes,
                                             plane.stepBytes(), cols, rows));
}

void fillI420(const std::uint8_t* yuv, ImageBase& dst, const iRect2D& roi)
{
  // Luma is filled at full size; the chroma extents below round up, so 5 columns give (5 + 1) / 2
  // = 3 samples.
  fillPlaneBlock(&yuv[0], 1, dst.plane(0u), roi.x(), roi.y(), roi.cols(), roi.rows());
  // Even x and y, so the region's chroma samples are exactly this block.
  for (unsigned p = 1; p < 3; ++p)
    fillPlaneBlock(&yuv[p], 1, dst.plane(p), roi.x() / 2, roi.y() / 2, (roi.cols() + 1) / 2,
                   (roi.rows() + 1) / 2);
}

void fillYuy2(const std::uint8_t* yuv, ImageBase& dst, const iRect2D& roi)
{
  // Even x and an even width (the region ends on a pair, or is the whole even-width row).
  const std::uint8_t pair[4] = {yuv[0], yuv[1], yuv[0], yuv[2]};
  // Each pair counts as one 4-byte unit: x = 4 with 6 columns starts at byte 8 and writes 3 units.
  fillPlaneBlock(pair, 4, dst.plane(0u), roi.x() / 2, roi.y(), roi.cols() / 2, roi.rows());
}

void fillBit(bool value, ImageBase& dst, const iRect2D& roi)
{
  ImagePlane& plane = dst.plane(0u);
  if (roi == dst.rect()) {
    const std::uint8_t byte = value ? 0xFF : 0x00;
    OV_IMAGE_CHECK_STATUS(primitives::fillRows(&byte, 1, plane.scanline0(), plane.stepBytes(),
                                               static_cast<std::int32_t>(image::detail::wholeRowBytes(plane)),
                                               plane.rows()));
    return;
  }
  // A region may begin inside a byte, so the pointer comes with a bit offset, which fillBits needs
  // as well.
  int bit = 0;
  std::uint8_t* first = ippImagePointer(dst, roi, bit);
  OV_IMAGE_CHECK_STATUS(
      primitives::fillBits(value, first, plane.stepBytes(), bit, roi.cols(), roi.rows()));
}

} // namespace

// value must hold a full pixel of dst's code: three bytes Y, U, V for I420 and YUY2, one byte for
// BIT, where any nonzero value sets the bits, and bitsPerPixel() / 8 bytes otherwise.
void setRegion(const std::uint8_t* value, ImageBase& dst, const iRect2D& dst_roi)
{
  OV_PRECONDITION(dst.rect().contains(dst_roi));
  const ImageCode code = dst.imageCode();
  switch (code) {
  case I420:
    requireYuvFillRegion(code, dst, dst_roi);
    fillI420(value, dst, dst_roi);
    break;
  case YUY2:
    requireYuvFillRegion(code, dst, dst_roi);
    fillYuy2(value, dst, dst_roi);
    break;
  case BIT:
    fillBit(value[0] != 0, dst, dst_roi);
    break;
  default: {
    std::uint8_t* first = ippadapters::ippImageBytePointer(dst, dst_roi);
    OV_IMAGE_CHECK_STATUS(primitives::fillRows(value, dst.bitsPerPixel() / 8, first,
                                               dst.stepBytes(), dst_roi.cols(), dst_roi.rows()));
    break;
  }
  }
  image::detail::notifyImageSet(dst, dst_roi.cols(), dst_roi.rows());
}

} // namespace detail

void clear(ImageBase& dst)
{
  OV_PRECONDITION(!dst.rect().isEmpty());
  // Eight bytes hold the widest pixels, the 64-bit gray ones. Alpha is set to 255, at byte 3 or
  // byte 0 depending on the channel order.
  std::uint8_t value[8] = {};
  switch (dst.imageCode()) {
  case BGRA_32U:
    value[3] = 255;
    break;
  case ARGB_32U:
    value[0] = 255;
    break;
  case I420:
  case YUY2:
    // Chroma 128 is the zero point of U and V, so with Y = 0 the colour is black; zero bytes would
    // give a tint.
    value[1] = value[2] = 128;
    break;
  default:
    if (!isKnownImageCode(dst.imageCode()))
      throw ov::exception::NotImplementedException(
          ov::string::String("clear not implemented for that imagecode"), OV_SOURCE_LOCATION());
    // Zero bytes are 0 and 0.0 for every other code, and false for BIT.
    break;
  }
  detail::setRegion(value, dst, dst.rect());
}

} // namespace ov::image::ops::create
