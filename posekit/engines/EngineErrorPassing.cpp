/*
 * Turns a caught program error into the exception that an engine operation lets out.
 */
#include "posekit/engines/EngineErrorPassing.h"

#include "posekit/engines/EngineCodes.h"

namespace ov::engine {

Debug::CodeLocation EngineOperation::location() const
{
  return Debug::CodeLocation(_line, _file, Debug::Private::qualifiedFunctionName(_prettyFunction).c_str());
}

namespace detail {

void raiseAsEngineFamily(const Debug::ProgramError& error, const EngineOperation& operation)
{
  throw Debug::Error<EngineError>(error, operation.location());
}

void raiseAsCameraError(const Debug::ProgramError& error, const EngineOperation& operation)
{
  // Unlike the family form, this passes on the message text alone, so the caught trace is not
  // carried over.
  throw EngineError(error.message(), code::kCameraNotFound, operation.location());
}

} // namespace detail

} // namespace ov::engine
