/*
 * Stores the owner's name and, on destruction, has the registry drop that name and release
 * properties still booked under the owner.
 */
#include "posekit/diagnostics/PropertyOwner.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/PropertyRegistry.h"

namespace PropertyPack {

PropertyOwner::PropertyOwner(const std::string& name) : _name(name) {}

PropertyOwner::~PropertyOwner()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  Private::PropertyRegistryHolder::instance().unregisterPropertyOwner(this);
  DEBUG_DESTRUCTOR_GUARD_END
}

} // namespace PropertyPack
