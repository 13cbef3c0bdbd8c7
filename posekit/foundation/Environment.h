#pragma once
// Settings read from environment variables (logging level, profiling, OpenMP
// defaults). Names go to the system as UTF-8; values come back as Latin-1.
//
// Safe from any thread as long as no thread changes the environment at the
// same time.

#include "posekit/foundation/String.h"

namespace ov::platform {

/// False when the variable is not set; otherwise true with its value in value
/// (possibly empty). value is left alone when the variable is not set.
bool readEnvironmentVariable(const ov::string::String& name, ov::string::String& value);

/// The variable's value when it is set and not empty, else defaultValue.
ov::string::String environmentVariable(const ov::string::String& name,
                                       const ov::string::String& defaultValue);

} // namespace ov::platform
