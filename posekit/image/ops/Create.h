#pragma once
// Creating images, copying regions between images of one code, copying caller
// memory into an image, filling regions and clearing images: the whole of
// ov::image::ops::create.
//
// Copies and fills follow the operation frame (ImageOperationFrame.h): their
// checks come before any pixel is written, a copy raises event 6 and a fill
// event 8 once after the work (also for an accepted empty region), and a
// failure raises nothing.
//
// Fill values (ImageCodeTraits.h): bool for BIT, the channel type for the gray
// codes, the bytes in memory order for the colour codes, {Y, U, V} for I420 and
// YUY2. Reentrant: each call writes only its destination.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageOperationFrame.h"

#include <cstring>
#include <memory>
#include <vector>

namespace ov::image::ops::create {

/// A new image of a run-time code and size (0 x 0 gives an empty image).
/// - an odd I420 size throws ImageException 1201 "ROI size for I420 image must be multiple of
///   2 for both x and y", an odd YUY2 width "ROI size for YUY2 image must be multiple of 2 for
///   x", before anything is allocated;
/// - an unknown code throws NotImplementedException 999 "create not implemented for that
///   imagecode".
std::shared_ptr<ImageBase> create(ImageCode code, const ov::vector::iVector2& size);

namespace detail {
void copyRegion(const ImageBase& src, const ov::geom::iRect2D& src_roi, ImageBase& dst,
                const ov::geom::iRect2D& dst_roi);
/// value: the pixel's bytes in memory order (one byte 0 or 1 for BIT, Y U V for I420 and YUY2).
void setRegion(const std::uint8_t* value, ImageBase& dst, const ov::geom::iRect2D& dst_roi);

template <ImageCode C> struct PixelBytes
{
  explicit PixelBytes(const typename ImageCodeTraits<C>::PixelValue& value)
  {
    std::memcpy(bytes, &value, sizeof value);
  }
  std::uint8_t bytes[sizeof(typename ImageCodeTraits<C>::PixelValue)];
};
} // namespace detail

/// Copies a block of dst_roi.cols x dst_roi.rows pixels from src, starting at src_roi's
/// top-left pixel (src_roi's size plays no part), into dst at dst_roi's top-left pixel. dst
/// keeps its size and chain.
/// - requires, for YUY2 and I420 in this order: "dst_roi.x() % 2 == 0",
///   "(static_cast<unsigned int>(dst_roi.cols()) == dst.cols()) ||
///   ((dst_roi.x()+dst_roi.cols()) % 2 == 0)", and for I420 the same two rules for y and rows;
/// - an empty dst_roi copies nothing (after those rules);
/// - requires, for YUY2 and I420, "src_roi.x() % 2 == 0" and for I420 "src_roi.y() % 2 == 0",
///   else chroma would be taken across pixel pairs;
/// - requires both blocks inside their images ("!image.rect().isEmpty()",
///   "roi.isInside(image.rect())", IppAdapters.h), for every code.
template <ImageCode C>
void copy(const Image<C>& src, const ov::geom::iRect2D& src_roi, Image<C>& dst,
          const ov::geom::iRect2D& dst_roi)
{
  detail::copyRegion(src, src_roi, dst, dst_roi);
}

/// dst becomes an image of src_roi's size holding its pixels, with src's chain and the
/// translation of src_roi's origin appended (image::detail::initFromSourceROI).
template <ImageCode C>
void copy(const Image<C>& src, const ov::geom::iRect2D& src_roi, Image<C>& dst)
{
  ov::image::detail::initFromSourceROI(src, src_roi, dst);
  detail::copyRegion(src, src_roi, dst, dst.rect());
}

/// dst becomes a full copy of src with src's chain.
/// - requires: "src_base.imageCode() == dst_base.imageCode()";
/// - a code outside the sixteen throws ImageOperationException 1202 "Unsupported image code.".
void copyImageBase(const ImageBase& src_base, ImageBase& dst_base);

/// Copies caller memory, one row-0 pointer and one row step per plane, into dst's planes at
/// dst's present size, (plane cols * bits + 7) / 8 bytes a row; reads the caller memory only.
/// Raises event 6 with dst's size and no source.
/// - requires: "scanline0_pointers.size() == dst.numPlanes()",
///   "step_bytes.size() == dst.numPlanes()".
void copy(const std::vector<const unsigned char*>& scanline0_pointers,
          const std::vector<int>& step_bytes, ImageBase& dst);
/// One-plane form. - requires: "dst.numPlanes() == 1U".
void copy(const unsigned char* scanline0, int step_bytes, ImageBase& dst);

/// Fills dst_roi with value.
/// - requires: "dst.rect().contains(dst_roi)" (so the region is non-empty and inside);
/// - I420 then requires "!dst.rect().isEmpty()", "dst_roi.x() % 2 == 0", "dst_roi.y() % 2 ==
///   0" and the cols and rows rules of copy; YUY2 "!dst.rect().isEmpty()", the x and cols rules.
/// A BIT fill of the whole image writes every byte of every row of memory the image owns,
/// padding included.
template <ImageCode C>
void set(const typename ImageCodeTraits<C>::PixelValue& value, Image<C>& dst,
         const ov::geom::iRect2D& dst_roi)
{
  const detail::PixelBytes<C> bytes(value);
  detail::setRegion(bytes.bytes, dst, dst_roi);
}

/// Fills the whole image. - requires: "!dst.rect().isEmpty()".
template <ImageCode C> void set(const typename ImageCodeTraits<C>::PixelValue& value, Image<C>& dst)
{
  OV_PRECONDITION(!dst.rect().isEmpty());
  set<C>(value, dst, dst.rect());
}

/// Fills the whole image with its code's neutral value: false for BIT, 0 for the gray codes,
/// (0, 0, 0, 255) for BGRA_32U, (255, 0, 0, 0) for ARGB_32U, (0, 0, 0) for BGR_24U and
/// RGB_24U, Y 0 with U and V 128 for I420 and YUY2.
/// - requires: "!dst.rect().isEmpty()";
/// - a code outside the sixteen throws NotImplementedException 999 "clear not implemented for
///   that imagecode".
void clear(ImageBase& dst);

} // namespace ov::image::ops::create
