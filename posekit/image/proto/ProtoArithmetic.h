#pragma once
// The older weighted blend of 8-bit images in place (the head model search).
// Reentrant: each call writes only img1.

#include "posekit/image/ImageBase.h"

namespace ov::image::ops::arithmetic::proto {

/// img1 := (w img0 + (256 - w) img1) >> 8 per pixel, w the weights pixel, in 32-bit integers:
/// w = 0 keeps img1; w = 255 gives (255 img0 + img1) >> 8, not img0 (255, 0 give 254).
/// - requires, in this order, in the older family (Debug::FatalProgramError "Precondition
///   failure: " + the expression): "img0.size()==weights.size()",
///   "img1.size()==weights.size()"; then 8-bit pixels.
void addWeighted(const ImageBase& img0, const ImageBase& weights, ImageBase& img1);

} // namespace ov::image::ops::arithmetic::proto
