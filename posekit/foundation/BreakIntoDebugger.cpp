/*
 * Stops in the debugger only when one is attached, and reports whether it was.
 */
#include "posekit/foundation/BreakIntoDebugger.h"

#include "platform/debugoutput/DebugOutput.h"

namespace ov::debug {

bool breakIntoDebugger()
{
  if (!::platform::debugoutput::isDebuggerAttached())
    return false;
  ::platform::debugoutput::breakIfDebuggerAttached();
  return true;
}

} // namespace ov::debug
