#pragma once
// Private to posekit/image: the chain that a geometric operation records in its
// destination, built before the pixel work so that every failure of the recording
// (a singular or merged-singular homography) comes before any pixel is written, and
// given to the destination only after the pixels succeed.

#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"

namespace ov::image::detail {

/// A copy of src's chain with step appended at the pixel end, merged into a trailing
/// homography.
inline coords::ImageTransformChain chainWithStep(const ImageBase& src,
                                                 const coords::CoordTransformInterface& step)
{
  coords::ImageTransformChain chain(src.transformChain());
  chain.appendTransform(step, true);
  return chain;
}

} // namespace ov::image::detail
