#pragma once
// The older resize: a region of one image onto the whole of another of the
// same code, through the resize of that code (ops/Resize.h). Reentrant: each
// call writes only its destination.

#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/numerics/IRect2D.h"

namespace ov::image::ops::geom::proto {

/// src_roi of src onto the whole of dst_base, which keeps its size and receives src's chain
/// with the resize recorded (as ops::geom::resize).
/// - requires: "image_code == dst_base.imageCode()" (image_code: src's code);
/// - a code outside the sixteen throws NotImplementedException 999 "resize not implemented
///   for that imagecode";
/// - otherwise fails as ops::geom::resize of the code.
void resize(const ImageBase& src, const ov::geom::iRect2D& src_roi, ImageBase& dst_base,
            InterpolationMode interpolation);

} // namespace ov::image::ops::geom::proto
