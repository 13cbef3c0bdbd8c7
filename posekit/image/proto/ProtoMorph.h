#pragma once
// The older erosion of 8-bit regions in place (the head model search).
// Reentrant: each call writes only its image.

#include "posekit/image/ImageBase.h"
#include "posekit/numerics/IRect2D.h"

namespace ov::image::ops::morph::proto {

/// Each pixel of srcdst_roi becomes the minimum of its 3 x 3 neighbourhood as it was before
/// the call.
/// - requires: "srcdst_roi.isInside(rect)" (rect: the image less its outermost rows and
///   columns, (1, 1, cols - 2, rows - 2)); then 8-bit pixels.
void erode3x3(ImageBase& srcdst, const ov::geom::iRect2D& srcdst_roi);

} // namespace ov::image::ops::morph::proto
