/*
 * Both constructors only hand InternalException a fixed code and text; the resource error adds the
 * caller's message, while an interruption has no message parameter at all.
 */
#include "posekit/foundation/ThreadExceptions.h"

namespace ov::thread {

ThreadResourceException::ThreadResourceException(const ov::string::String& message,
                                                 const ov::exception::SourceLocation& location)
    : InternalException(message, location, errorCode, "Thread Resource Error")
{
}

ThreadInterruptedException::ThreadInterruptedException(
    const ov::exception::SourceLocation& location)
    : InternalException(location, errorCode, "Thread Interrupted Error")
{
}

} // namespace ov::thread
