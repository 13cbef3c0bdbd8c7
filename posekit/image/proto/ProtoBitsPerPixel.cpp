#include "posekit/image/proto/ProtoBitsPerPixel.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageCode.h"

namespace ov::image::proto {

int bitsPerPixel(int image_code)
{
  switch (image_code) {
  case BIT:
    return 1;
  case BGRA_32U:
  case ARGB_32U:
  case GRAY_32U:
  case GRAY_32F:
  case GRAY_32S:
    return 32;
  case BGR_24U:
  case RGB_24U:
    return 24;
  case GRAY_16U:
  case GRAY_16S:
  case YUY2:
    return 16;
  case GRAY_64U:
  case GRAY_64F:
    return 64;
  case GRAY_8S:
  case GRAY_8U:
    return 8;
  case I420:
    return 12;
  default:
    throw Debug::FatalProgramError("Fatal Error", "Unimplemented", DEBUG_CODE_LOCATION);
  }
}

} // namespace ov::image::proto
