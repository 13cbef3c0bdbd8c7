/*
 * Throws on behalf of the Bounds constructor, which passes the refused range as text, such as
 * "[5,2]".
 */
#include "posekit/diagnostics/Bounds.h"

namespace Pattern::detail {

void throwIllegalBounds(const std::string& boundsText, const Debug::CodeLocation& location)
{
  throw Debug::Error<BoundedValueError>("BoundedValueError", "Illegal bound values: ", boundsText,
                                        location);
}

} // namespace Pattern::detail
