#pragma once
// Private to posekit/image: how many bytes of each row the whole-row paths of
// the BIT copy and fill may touch. Memory an image owns is padded to its step,
// and the padding is the image's; of caller memory only the pixels' bytes are
// known to exist (the last row may end right after them).

#include "posekit/image/ImagePlane.h"

#include <cstdint>

namespace ov::image::detail {

inline std::int64_t wholeRowBytes(const ImagePlane& plane) noexcept
{
  return plane.sharesMemory() ? plane.rowBytes() : plane.stepBytes();
}

} // namespace ov::image::detail
