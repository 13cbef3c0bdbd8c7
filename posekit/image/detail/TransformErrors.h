#pragma once
// Folder-private: the failure paths of the transforms, out of line.

#include "posekit/foundation/SourceLocation.h"

namespace ov::exception {
class InternalException;
}

namespace ov::image::coords::detail {

/// TransformException (1203) with the message.
[[noreturn]] void throwTransformError(const char* message,
                                      const ov::exception::SourceLocation& location);
/// TransformException carrying e's text, trace and code, with location
/// appended and e as its cause.
[[noreturn]] void rethrowAsTransformError(const ov::exception::InternalException& e,
                                          const ov::exception::SourceLocation& location);

} // namespace ov::image::coords::detail
