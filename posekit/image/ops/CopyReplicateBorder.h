#pragma once
// Copying a float region into a larger one with replicated borders, as filters
// that need pixels beyond an image's edge prepare their input. Sizing the
// destination and its chain is the caller's business. No image event is
// raised. Reentrant: each call writes only its destination.

#include "posekit/image/Image.h"
#include "posekit/numerics/IRect2D.h"

namespace ov::image::ops::create {

/// Copies src_roi into dst_roi at offset (left, top) and fills the rest of dst_roi with the
/// copy's edge pixels repeated outwards (its corner pixels in the corners). dst keeps its size
/// and chain; dst must not be src.
/// - requires, in this order: "src_roi.isInside(src.rect())", "dst_roi.isInside(dst.rect())";
/// - a negative border, or a dst_roi too small to hold src_roi at (left, top), throws
///   ImageOperationException 1202 before anything is written.
void copyReplicateBorder(const Image<GRAY_32F>& src, const ov::geom::iRect2D& src_roi,
                         int top_border_height, int left_border_width, Image<GRAY_32F>& dst,
                         const ov::geom::iRect2D& dst_roi);

} // namespace ov::image::ops::create
