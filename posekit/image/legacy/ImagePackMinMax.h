#pragma once
// The least and greatest pixel of an older 16-bit image (the stream readers
// ask for a frame's greatest value). Reentrant.

#include "posekit/image/legacy/ImagePackImage.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <utility>

namespace ImagePack {

/// (least, greatest) pixel of the whole image; min_pos and max_pos := the first position of
/// each in raster order.
/// - an image without pixels raises Debug::FatalProgramError "IPP function call failed: " with
///   the primitive's status text.
std::pair<std::uint16_t, std::uint16_t> minmax(const Image<std::uint16_t>& image,
                                               ov::vector::iVector2& min_pos,
                                               ov::vector::iVector2& max_pos);

/// The greatest pixel, as minmax.
std::uint16_t maxValue(const Image<std::uint16_t>& image);

} // namespace ImagePack
