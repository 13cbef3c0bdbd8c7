#pragma once
// Older image creation and copies: an image of a given code and size made
// lazily from a region of another (the video sources' push source), and the
// 8-bit copies of the head model search: one channel of packed 3-channel
// pixels, a region with replicated borders, and a copy under a mask.
//
// Images are read through plane 0 as 8-bit pixels whatever their code; an
// image of another pixel size fails "image.bitsPerPixel() == 8" after the
// checks below. Reentrant: each call writes only its destination.

#include "posekit/image/ImageBase.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <memory>

namespace ov::image::ops::create::proto {

/// What createFromLazy makes an image of: a region of an image, and the code and size wanted.
struct LazyImage
{
  std::shared_ptr<const ImageBase> image;
  ov::geom::iRect2D roi;
  ImageCode code = GRAY_8U;
  ov::vector::iVector2 size;
};

/// An image of lazy.code and lazy.size holding lazy.roi of lazy.image: lazy.image itself
/// (nothing copied) when it has that code and lazy.roi is its whole rectangle of that size;
/// otherwise the region converted to the code (convertImageBase with the scaling method 1)
/// when the codes differ, then resized with linear interpolation (geom::proto::resize) when
/// the region is not the whole image or its size is not lazy.size. A null image gives null.
/// - a code outside the sixteen throws NotImplementedException 999 "resize not implemented
///   for that imagecode";
/// - conversion and resize fail as they do.
std::shared_ptr<const ImageBase> createFromLazy(const LazyImage& lazy);

/// dst_roi := byte `channel` of the first dst_roi.rows() rows of dst_roi.cols() 3-byte pixels
/// at buffer, rows step bytes apart (read from the buffer's start whatever dst_roi's place).
/// - requires: "channel < 3";
/// - requires: buffer holds at least dst_roi.rows() rows of step bytes, each with
///   3 dst_roi.cols() bytes;
/// - dst_roi outside dst fails "roi.isInside(image.rect())".
void copyRGBChannel(const std::uint8_t* buffer, std::int32_t step, unsigned channel, ImageBase& dst,
                    const ov::geom::iRect2D& dst_roi);

/// dst_roi := src_roi placed at (left, top), its edge pixels repeated over the rest of dst_roi.
/// - regions outside their images fail "roi.isInside(image.rect())";
/// - a negative border, or a dst_roi smaller than src_roi plus the borders, raises
///   Debug::FatalProgramError "IPP function call failed: " with the size status text.
void copyReplicateBorder(const ImageBase& src, const ov::geom::iRect2D& src_roi,
                         std::int32_t top_border_height, std::int32_t left_border_width,
                         ImageBase& dst, const ov::geom::iRect2D& dst_roi);

/// dst := src wherever mask == value; other dst pixels keep their values (whole images).
/// - requires, in this order: "src.size()==mask.size()", "dst.size()==mask.size()".
void copyMask(const ImageBase& src, const ImageBase& mask, std::uint8_t value, ImageBase& dst);

} // namespace ov::image::ops::create::proto
