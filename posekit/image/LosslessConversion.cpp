/*
 * Compares two image codes by channel count, bits per channel, float and sign, and rejects at the
 * first property the destination cannot hold.
 */
#include "posekit/image/LosslessConversion.h"

namespace ov::image {

bool isLosslessConversion(ImageCode from, ImageCode to)
{
  const int fromChannels = numChannels(from);
  const int toChannels = numChannels(to);
  const int fromBits = bitsPerPixel(from) / fromChannels;
  const int toBits = bitsPerPixel(to) / toChannels;
  const bool fromFloat = hasFloatDataType(from);
  const bool toFloat = hasFloatDataType(to);
  const bool fromSigned = hasSignedDataType(from);
  const bool toSigned = hasSignedDataType(to);
  if (toChannels < fromChannels)
    return false;
  // An 8-bit gray source would fail the general test against the 4 bits per channel of I420, an
  // average lowered by subsampled chroma; luma keeps 8.
  if (fromChannels == 1 && (to == YUY2 || to == I420)) {
    if (fromBits > 8)
      return false;
  } else if (toBits < fromBits) {
    return false;
  }
  if (fromFloat && !toFloat)
    return false;
  if (fromSigned && !toSigned)
    return false;
  // Unsigned 8 bits reach 255, signed 8 bits only 127.
  if (!fromSigned && toSigned && toBits <= fromBits && !toFloat)
    return false;
  return true;
}

} // namespace ov::image
