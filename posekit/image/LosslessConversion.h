#pragma once
// Whether converting from one image code into another keeps every value: the
// verdict that every image conversion returns. It depends on the two codes
// only, never on pixels, regions or the conversion method. Pure, reentrant.

#include "posekit/image/ImageCode.h"

namespace ov::image {

/// True unless the destination has fewer channels; or fewer bits per channel (bits per pixel
/// over channels, so 4 for I420 and 5 for YUY2), a one-channel source into YUY2 or I420
/// counting as fitting up to 8 bits; or the source is float and the destination not; or the
/// source is signed (the float codes included) and the destination not; or an unsigned source
/// goes into a signed integer code no wider than itself. True for every code into itself.
/// - an unknown code throws ImageException 1201 "Unknown image code " + its name.
bool isLosslessConversion(ImageCode from, ImageCode to);

} // namespace ov::image
