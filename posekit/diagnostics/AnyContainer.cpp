/*
 * Throws the container's errors on behalf of its insert and get templates, which call in here
 * before they store or return anything.
 */
#include "posekit/diagnostics/AnyContainer.h"

#include "posekit/diagnostics/ProgramError.h"

namespace Container {

void AnyContainer::raiseDuplicate()
{
  throw AnyContainerError("AnyContainer::insert() - Cannot store more than one object per type");
}

void AnyContainer::raiseMissing()
{
  throw AnyContainerError("AnyContainer::get() - Could not find requested object type");
}

// A fatal program error, since insert keys each holder by its own type.
void AnyContainer::raiseBadCast(const std::string& reason)
{
  throw Debug::FatalProgramError("Fatal Error",
                                 "AnyContainer::get() - Could not cast stored data object - ",
                                 reason, DEBUG_CODE_LOCATION);
}

} // namespace Container
