/*
 * Wraps an exception caught in a destructor with that destructor's location, logs it as a warning
 * if the logging level is at least 1, and then breaks into an attached debugger. Both overloads
 * share one logging helper.
 */
#include "posekit/foundation/DestructorLogging.h"

#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/Logging.h"
#include "platform/debugoutput/DebugOutput.h"

namespace ov::exception::detail {
namespace {

void logSwallowed(const InternalException& e)
{
  if (ov::debug::log::loggingLevel() >= 1)
    ov::debug::log::log(1, ov::string::String("WARNING: ") + ov::string::String(e.what()),
                        "ov::exception::detail::logDestructorException");
}

} // namespace

void logDestructorException(const InternalException& e, const SourceLocation& location) noexcept
{
  try {
    // Building the wrapper and its strings can throw too, so it happens inside the try; the
    // debugger break comes after it and runs even when logging failed.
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
