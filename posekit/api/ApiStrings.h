#pragma once
// The string family's operations for the rest of the C interface: families
// that answer text write it into the client's string handle with assign,
// after checking the handle with isValidStringHandle (ApiRegistries.h).

#include "posekit/ov_api.h"

#include <string>

namespace ov::string {
class String;
}

namespace ov::miravue {

/// The text of a registered string handle becomes text.
/// - requires: the handle is registered (fatal "Precondition failure: stringExists(lhs)").
void assign(ovStringHandle lhs, const ov::string::String& text);
/// 8-bit text, taken as Latin-1.
void assign(ovStringHandle lhs, const std::string& text);

/// The string of a registered handle. The handle is not checked: test it with
/// isValidStringHandle first.
ov::string::String& stringOf(ovStringHandle handle) noexcept;

/// Shut-down: frees every string; the clients' handles become unknown values.
void clearStringRegistry();

} // namespace ov::miravue
