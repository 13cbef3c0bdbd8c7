#pragma once
// The process environment, the stand-in for the C run time's getenv.
//
// Reads the C run time's copy of the environment (inherited at start plus
// changes through setenv). Safe from any thread as long as no thread changes
// the environment at the same time.

#include <optional>
#include <string>

namespace platform::environment {

/// The variable's bytes when it is set (possibly empty), nothing when not.
std::optional<std::string> variable(const std::string& name);

} // namespace platform::environment
