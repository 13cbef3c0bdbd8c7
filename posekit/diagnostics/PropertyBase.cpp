/*
 * Ties a property's lifetime to its booking in the process-wide registry, and brackets changes
 * with the owner's lock callables. The registry calls back into releaseOwner when an owner goes
 * first.
 */
#include "posekit/diagnostics/PropertyBase.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/PropertyRegistry.h"

namespace PropertyPack {

PropertyBase::PropertyBase(const std::string& name, const PropertyBinding& binding)
    : _binding(binding), _name(name)
{
  // Comes after _name is set because the registry compares names; if it throws, the destructor
  // never runs, so nothing is unregistered.
  Private::PropertyRegistryHolder::instance().registerProperty(this, _binding.owner);
}

PropertyBase::~PropertyBase()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  Private::PropertyRegistryHolder::instance().unregisterProperty(this);
  DEBUG_DESTRUCTOR_GUARD_END
}

void PropertyBase::warning(const std::string& message) const
{
  Debug::logMessage("WARNING: " + _name + ": " + message, DEBUG_CODE_LOCATION);
}

void PropertyBase::checkValid() const
{
  if (!_state.valid)
    warning("Property is invalid - do not use value");
}

void PropertyBase::releaseOwner()
{
  _binding = PropertyBinding();
}

// Keeps a reference to the unlock callable, so the binding must outlive this object. If lockOwner
// throws, unlockOwner is not called.
PropertyBase::OwnerLock::OwnerLock(const PropertyBinding& binding)
    : _unlockOwner(binding.unlockOwner)
{
  if (binding.lockOwner)
    binding.lockOwner();
}

PropertyBase::OwnerLock::~OwnerLock()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  if (_unlockOwner)
    _unlockOwner();
  DEBUG_DESTRUCTOR_GUARD_END
}

} // namespace PropertyPack
