/*
 * Forwards everything to InternalException and adds no state, so a copy reduced to the base keeps
 * message, code and trace.
 */
#include "posekit/foundation/LapackException.h"

namespace ov::lapack {

LapackException::LapackException(const ov::string::String& message,
                                 const ov::exception::SourceLocation& location, std::int32_t code,
                                 const ov::string::String& title)
    : InternalException(message, location, code, title)
{
}

} // namespace ov::lapack
