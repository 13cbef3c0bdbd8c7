/*
 * Copies pixels between images of one code, or from caller memory into an image. Image-to-image
 * copies meet in copyRegion, which checks chroma alignment, picks a bit, three-plane or byte-row
 * routine by code, and then raises the copy notification. copyImageBase first gives dst the
 * source's size and goes the same way. Copies from raw pointers bypass copyRegion and walk the
 * planes themselves, with a notification that names no source.
 */
#include "posekit/image/ops/Create.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/detail/WholeRows.h"
#include "posekit/image/primitives/CopySet.h"

#include <algorithm>

namespace ov::image::ops::create {

using ov::geom::iRect2D;
using ov::image::ippadapters::constIppImagePointer;
using ov::image::ippadapters::ippImagePointer;

namespace detail {

namespace {

// The right edge must be even unless the region is as wide as the image, which lets an odd last
// column through. In an 8-wide image x 2 with 4 cols ends at 6 and passes, while x 2 with 3 cols
// ends at 5 and fails. YUY2 shares chroma only along a row, so the vertical rules are for I420.
void requireEvenYuvDestination(ImageCode code, const ImageBase& dst, const iRect2D& dst_roi)
{
  OV_PRECONDITION(dst_roi.x() % 2 == 0);
  OV_IMAGE_PRECONDITION_TEXT(
      dst_roi.cols() == dst.cols() || (dst_roi.x() + dst_roi.cols()) % 2 == 0,
      "(static_cast<unsigned int>(dst_roi.cols()) == dst.cols()) || "
      "((dst_roi.x()+dst_roi.cols()) % 2 == 0)");
  if (code != I420)
    return;
  OV_PRECONDITION(dst_roi.y() % 2 == 0);
  OV_IMAGE_PRECONDITION_TEXT(
      dst_roi.rows() == dst.rows() || (dst_roi.y() + dst_roi.rows()) % 2 == 0,
      "(static_cast<unsigned int>(dst_roi.rows()) == dst.rows()) || "
      "((dst_roi.y()+dst_roi.rows()) % 2 == 0)");
}

// Both blocks are checked inside their images by the pointer arithmetic.
void copyBlock(const ImageBase& src, const iRect2D& src_block, ImageBase& dst,
               const iRect2D& dst_block)
{
  // Row length is counted in bytes from dst's pixel size: 10 pixels of 24 bits are 30 bytes. This
  // works only for codes whose pixels fill whole bytes in a single plane.
  const std::uint8_t* s = ippadapters::constIppImageBytePointer(src, src_block);
  std::uint8_t* d = ippadapters::ippImageBytePointer(dst, dst_block);
  OV_IMAGE_CHECK_STATUS(primitives::copyRows(s, src.stepBytes(), d, dst.stepBytes(),
                                             ImagePlane::rowBytes(dst_block.cols(), dst.bitsPerPixel()),
                                             dst_block.rows()));
}

void copyI420(const ImageBase& src, const iRect2D& src_block, ImageBase& dst,
              const iRect2D& dst_block)
{
  // Plane 0 holds 8-bit luma, whatever the image's 12 bits a pixel say.
  const std::uint8_t* s = constIppImagePointer<std::uint8_t>(src, src_block);
  std::uint8_t* d = ippImagePointer<std::uint8_t>(dst, dst_block);
  OV_IMAGE_CHECK_STATUS(primitives::copyRows(s, src.stepBytes(), d, dst.stepBytes(),
                                             dst_block.cols(), dst_block.rows()));
  // The luma blocks lie inside and start at even positions, so their chroma blocks do too.
  const std::int32_t cols = (dst_block.cols() + 1) / 2;
  // Halves round up so that an odd last row keeps its chroma: 5 luma rows need 3 chroma rows, 4
  // need 2.
  const std::int32_t rows = (dst_block.rows() + 1) / 2;
  for (unsigned p = 1; p < 3; ++p) {
    // Chroma starts at half the luma position, (6, 4) becoming (3, 2); this is exact because
    // copyRegion has already required even starts.
    const ImagePlane& sp = src.plane(p);
    ImagePlane& dp = dst.plane(p);
    OV_IMAGE_CHECK_STATUS(primitives::copyRows(
        sp.rowPointer(src_block.y() / 2) + src_block.x() / 2, sp.stepBytes(),
        dp.rowPointer(dst_block.y() / 2) + dst_block.x() / 2, dp.stepBytes(), cols, rows));
  }
}

void copyBit(const ImageBase& src, const iRect2D& src_block, ImageBase& dst,
             const iRect2D& dst_block)
{
  int src_bit = 0;
  int dst_bit = 0;
  const std::uint8_t* s = constIppImagePointer(src, src_block, src_bit);
  std::uint8_t* d = ippImagePointer(dst, dst_block, dst_bit);
  // Both blocks start at bit 0 here and dst has no pixels outside the block, so the spare bits in
  // a row's last byte may be overwritten.
  if (src_block.x() == 0 && src_block.y() == 0 && dst_block == dst.rect()) {
    // Whole rows, byte for byte. Both steps bound the bytes, so neither image is read or
    // written past its rows; dst's row bytes fit, as the block lies inside src.
    const std::int64_t bytes =
        std::min(image::detail::wholeRowBytes(src.plane(0u)), image::detail::wholeRowBytes(dst.plane(0u)));
    OV_IMAGE_CHECK_STATUS(
        primitives::copyRows(s, src.stepBytes(), d, dst.stepBytes(), bytes, dst.rows()));
    return;
  }
  // In a partial block the edge bytes can also hold pixels that must survive, so the copy goes by
  // bits; a block at column 4 shares its first byte with columns 0 to 3.
  OV_IMAGE_CHECK_STATUS(primitives::copyBits(s, src.stepBytes(), src_bit, d, dst.stepBytes(),
                                             dst_bit, dst_block.cols(), dst_block.rows()));
}

} // namespace

void copyRegion(const ImageBase& src, const iRect2D& src_roi, ImageBase& dst, const iRect2D& dst_roi)
{
  // Only dst's code is read; the callers ensure that src has the same one.
  const ImageCode code = dst.imageCode();
  const bool yuv = code == YUY2 || code == I420;
  if (yuv)
    requireEvenYuvDestination(code, dst, dst_roi);
  if (!dst_roi.isEmpty()) {
    if (yuv) {
      OV_PRECONDITION(src_roi.x() % 2 == 0);
      if (code == I420)
        OV_PRECONDITION(src_roi.y() % 2 == 0);
    }
    const iRect2D src_block(src_roi.x(), src_roi.y(), dst_roi.cols(), dst_roi.rows());
    // YUY2 takes the default as well: with even starts its pairs stay whole when moved as 2-byte
    // pixels.
    switch (code) {
    case BIT:
      copyBit(src, src_block, dst, dst_roi);
      break;
    case I420:
      copyI420(src, src_block, dst, dst_roi);
      break;
    default:
      copyBlock(src, src_block, dst, dst_roi);
      break;
    }
  }
  image::detail::notifyImageCopy(dst, dst_roi.cols(), dst_roi.rows(), &src);
}

} // namespace detail

void copyImageBase(const ImageBase& src_base, ImageBase& dst_base)
{
  OV_PRECONDITION(src_base.imageCode() == dst_base.imageCode());
  if (!isKnownImageCode(src_base.imageCode()))
    throw ov::exception::ImageOperationException(ov::string::String("Unsupported image code."),
                                                 OV_SOURCE_LOCATION());
  // The return value can be ignored, since copyRegion copes with an empty image itself and still
  // notifies.
  image::detail::initFromSourceROI(src_base, src_base.rect(), dst_base);
  detail::copyRegion(src_base, src_base.rect(), dst_base, dst_base.rect());
}

void copy(const std::vector<const unsigned char*>& scanline0_pointers,
          const std::vector<int>& step_bytes, ImageBase& dst)
{
  // Both sizes are checked before the loop, which indexes the two vectors by plane number.
  OV_PRECONDITION(scanline0_pointers.size() == dst.numPlanes());
  OV_PRECONDITION(step_bytes.size() == dst.numPlanes());
  if (dst.cols() != 0 && dst.rows() != 0) {
    for (unsigned i = 0; i < dst.numPlanes(); ++i) {
      ImagePlane& plane = dst.plane(i);
      // Each plane supplies its own row length and count, so the smaller chroma planes of I420
      // need no special case.
      OV_IMAGE_CHECK_STATUS(primitives::copyRows(scanline0_pointers[i], step_bytes[i],
                                                 plane.scanline0(), plane.stepBytes(),
                                                 plane.rowBytes(), plane.rows()));
    }
  }
  image::detail::notifyImageCopy(dst, dst.cols(), dst.rows(), nullptr);
}

void copy(const unsigned char* scanline0, int step_bytes, ImageBase& dst)
{
  // Checked here first, so an I420 image with its three planes fails on this condition and not on
  // the vector sizes below.
  OV_PRECONDITION(dst.numPlanes() == 1U);
  copy(std::vector<const unsigned char*>{scanline0}, std::vector<int>{step_bytes}, dst);
}

} // namespace ov::image::ops::create
