#pragma once
// Filters of search images: the maximum over a rectangular mask, and the
// separable row and column filters (a true convolution, the kernel applied
// reversed) of float and 8-bit images.
//
// Every check comes before any pixel is written; the row and column filters
// size their destination first, so a failure of the pixel work leaves it
// resized and re-chained. No image event is raised beyond the destination's
// resize. Reentrant: each call writes only its destination.

#include "posekit/image/Image.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

namespace ov::image::ops::filter {

/// Each pixel of dst_roi becomes the maximum of the mask.cols x mask.rows source pixels from
/// its source position minus anchor; the source position of dst_roi's first pixel is
/// src_roi's. The rectangle read is (src_roi.x - anchor.x, src_roi.y - anchor.y) of size
/// src_roi.size + mask - (1, 1). dst keeps its size and chain; dst must not be src.
/// - requires, in this order: "rect.isInside(src.rect())", "src_roi.isInside(src.rect())",
///   "dst_roi.isInside(dst.rect())", "src_roi.size() == dst_roi.size()";
/// - a mask without pixels throws ImageOperationException 1202.
void filterMax(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi,
               const ov::vector::iVector2& mask_size, const ov::vector::iVector2& anchor,
               Image<GRAY_8U>& dst, const ov::geom::iRect2D& dst_roi);

/// With n coefficients and f = (n - 1) / 2 (integer division): dst becomes src's size and
/// chain, and for f <= c <= cols - n + f
///   dst(c, y) = sum_{i = 0}^{n - 1} kernel[i] * src(c - f + n - 1 - i, y),
/// summed in float from i = 0 upwards, so column c draws on source columns c - f ... c - f +
/// n - 1. The first f and the last n - 1 - f columns, which no full placement reaches, are 0.
/// The 8-bit form rounds to nearest, ties to even, and saturates to 0..255.
/// - requires, in this order: "image.cols() >= kernel.size()", "&image != &dst" (the filter
///   reads source pixels after it has written destination pixels of the same row);
/// - an empty kernel throws ImageOperationException 1202, after dst is sized; so does an
///   image without pixels, through "!image.rect().isEmpty()".
void filterRow(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
               Image<GRAY_32F>& dst);
void filterRow(const Image<GRAY_8U>& image, const ov::vector::fVector& kernel, Image<GRAY_8U>& dst);

/// filterRow along the columns: for f <= r <= rows - n + f
///   dst(x, r) = sum_{i = 0}^{n - 1} kernel[i] * src(x, r - f + n - 1 - i),
/// and the first f and the last n - 1 - f rows are 0.
/// - requires, in this order: "image.rows() >= kernel.size()", "&image != &dst"; failures as
///   filterRow.
void filterColumn(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
                  Image<GRAY_32F>& dst);
void filterColumn(const Image<GRAY_8U>& image, const ov::vector::fVector& kernel,
                  Image<GRAY_8U>& dst);

namespace detail {
/// The pixel work of the float filterRow and filterColumn without their checks, for the
/// operations that report failures in another family: dst sized like image with its chain,
/// the band of full placements filtered, the rest zeroed. The first non-zero primitive status
/// (kStatusBadArgument for an empty kernel, after dst is sized), else 0.
/// - requires (unchecked): image.cols() (filterRowBand) or image.rows() (filterColumnBand) at
///   least the kernel's size, and &image != &dst.
int filterRowBand(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
                  Image<GRAY_32F>& dst);
int filterColumnBand(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
                     Image<GRAY_32F>& dst);
} // namespace detail

} // namespace ov::image::ops::filter
