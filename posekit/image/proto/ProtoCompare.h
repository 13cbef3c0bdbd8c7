#pragma once
// The older comparison of float pixels with a constant into an 8-bit mask
// (the head model search). Reentrant: each call writes only its destination.

#include "posekit/image/ImageBase.h"
#include "posekit/image/proto/ProtoTypes.h"
#include "posekit/numerics/IRect2D.h"

namespace ov::image::ops::compare::proto {

/// dst_roi := 255 where the float pixel of src_roi compares true with value (a NaN never
/// does), else 0.
/// - requires, in this order: "src_roi.isInside(src.rect())", "dst_roi.isInside(dst.rect())",
///   "src_roi.size() == dst_roi.size()"; then src of 32-bit and dst of 8-bit pixels;
/// - an operator outside the five raises Debug::FatalProgramError "IPP function call failed: ".
void compareC(const ImageBase& src, const ov::geom::iRect2D& src_roi, float value,
              ops::proto::Comparison comparison, ImageBase& dst, const ov::geom::iRect2D& dst_roi);

} // namespace ov::image::ops::compare::proto
