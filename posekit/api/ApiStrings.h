#pragma once
// The string family's operations for the rest of the C interface: families
// that read a client's string take an owner of it for the call with
// checkString, and families that answer text write it into the client's string
// handle with assign. Either way the string outlives a destroy that another
// thread makes meanwhile.

#include "posekit/ov_api.h"

#include <memory>
#include <string>

namespace ov::string {
class String;
}

namespace ov::miravue {

class ApiSite;

/// The string of a registered handle, with an owner for the call; else the warning
/// "Invalid ovStringHandle." and -2 (a null handle is never registered).
ovReturnCode checkString(const ApiSite& site, ovStringHandle handle, std::shared_ptr<ov::string::String>& string);

/// The text of a registered string handle becomes text.
/// - requires: the handle is registered (fatal "Precondition failure: stringExists(lhs)").
void assign(ovStringHandle lhs, const ov::string::String& text);
/// 8-bit text, taken as Latin-1.
void assign(ovStringHandle lhs, const std::string& text);

/// Shut-down: frees every string; the clients' handles become unknown values.
void clearStringRegistry();

} // namespace ov::miravue
