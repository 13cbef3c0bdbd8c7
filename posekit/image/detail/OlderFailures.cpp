/*
 * Wraps a status text and code location in a thrown error; the sign test belongs to the caller.
 */
#include "posekit/image/detail/OlderFailures.h"

#include "posekit/image/primitives/PrimitiveStatus.h"

namespace ov::image::detail {

void throwOlderIppStatus(int status, const Debug::CodeLocation& location)
{
  throw Debug::FatalProgramError(
      "Fatal Error", "IPP function call failed: ", statusText(status).toStdString(), location);
}

} // namespace ov::image::detail
