#include "posekit/foundation/DestructorLogging.h"

#include "posekit/foundation/InternalException.h"
#include "platform/debugoutput/DebugOutput.h"

namespace ov::exception::detail {
namespace {

void logSwallowed(const InternalException& e)
{
  // The logging of the library is not there yet: its destination while no
  // listener is connected is the debugger output.
  const ov::string::String text = ov::string::String("WARNING: ") + ov::string::String(e.what());
  ::platform::debugoutput::writeDebugOutput(text.toUtf8() + '\n');
}

} // namespace

void logDestructorException(const InternalException& e, const SourceLocation& location) noexcept
{
  try {
    logSwallowed(InternalException(e, location));
  } catch (...) {
    // Nothing may leave: the caller is a destructor.
  }
  ::platform::debugoutput::breakIfDebuggerAttached();
}

void logDestructorException(const std::exception& e, const SourceLocation& location) noexcept
{
  try {
    logSwallowed(InternalException(ov::string::String(e.what()), location, 1,
                                   ov::string::String("std::exception caught in destructor")));
  } catch (...) {
  }
  ::platform::debugoutput::breakIfDebuggerAttached();
}

} // namespace ov::exception::detail
