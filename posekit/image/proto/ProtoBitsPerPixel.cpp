#include "posekit/image/proto/ProtoBitsPerPixel.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageCode.h"

namespace ov::image::proto {

int bitsPerPixel(int image_code)
{
  // The image core's table, with this family's fatal answer for a code it lacks.
  const auto code = static_cast<ImageCode>(image_code);
  if (!isKnownImageCode(code))
    throw Debug::FatalProgramError("Fatal Error", "Unimplemented", DEBUG_CODE_LOCATION);
  return ov::image::bitsPerPixel(code);
}

} // namespace ov::image::proto
