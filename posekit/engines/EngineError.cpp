/*
 * Builds the exception by handing title, message and location to the base; only the code is kept
 * here.
 */
#include "posekit/engines/EngineError.h"

namespace ov::engine {

EngineError::EngineError(const std::string& message, std::int32_t code, const Debug::CodeLocation& location)
    : Debug::Error<EngineError>(kTitle, message.c_str(), location), _code(code)
{
}

EngineError::~EngineError() = default;

} // namespace ov::engine
