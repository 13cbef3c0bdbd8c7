#pragma once
// The extreme values of a rectangle of a single-channel image: the peak search
// of correlation maps, the scaling of float images for display, the brightest
// pixel of a byte image.
//
// Every form checks its rectangle first, in this order: "!image.rect().isEmpty()"
// and "roi.isInside(image.rect())" (IppAdapters.h), so nothing outside the image is
// read. Of several equal extremes the first in raster order (row by row, each row
// left to right) is reported. A NaN pixel never replaces a number already found;
// only a rectangle without any number gives NaN. Reentrant; the image is only read.

#include "posekit/image/Image.h"

#include <cstdint>
#include <utility>

namespace ov::image::ops::stats {

/// The largest value of roi; position := its place relative to roi's top-left pixel.
float max(const Image<GRAY_32F>& image, const ov::geom::iRect2D& roi,
          ov::vector::iVector2& position);
float max(const Image<GRAY_32F>& image, const ov::geom::iRect2D& roi);
std::uint8_t max(const Image<GRAY_8U>& image, const ov::geom::iRect2D& roi);
float min(const Image<GRAY_32F>& image, const ov::geom::iRect2D& roi);
/// (smallest, largest) of roi.
std::pair<float, float> minmax(const Image<GRAY_32F>& image, const ov::geom::iRect2D& roi);

} // namespace ov::image::ops::stats
