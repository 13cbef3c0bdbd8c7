/*
 * Builds and throws TransformException out of line, one function from a plain text and the other
 * from a caught exception, which it both copies into the new one and keeps as its cause.
 */
#include "posekit/image/detail/TransformErrors.h"

#include "posekit/foundation/NamedExceptions.h"

namespace ov::image::coords::detail {

void throwTransformError(const char* message, const ov::exception::SourceLocation& location)
{
  throw ov::exception::TransformException(ov::string::String(message), location);
}

void rethrowAsTransformError(const ov::exception::InternalException& e,
                             const ov::exception::SourceLocation& location)
{
  ov::exception::TransformException wrapped(e, location);
  wrapped.setCause(e);
  throw wrapped;
}

} // namespace ov::image::coords::detail
