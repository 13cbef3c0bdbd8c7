/*
 * Builds and throws the load error for readElements out of line, which keeps ProgramError.h and
 * Saveable.h out of the template's header.
 */
#include "posekit/diagnostics/ContainerText.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"

#include <string>

namespace Container {

void throwLoadSaveError(const char* message, int line, const char* function)
{
  throw Debug::Error<IO::AbstractSaveable>("LoadSaveError", message, std::string(),
                                           Debug::CodeLocation(line, __FILE__, function));
}

} // namespace Container
