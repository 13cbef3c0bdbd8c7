#include "posekit/diagnostics/PropertyRegistry.h"

#include "posekit/diagnostics/DebugLogger.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/PropertyBase.h"
#include "posekit/diagnostics/PropertyHistory.h"
#include "posekit/diagnostics/PropertyOwner.h"

#include <ostream>
#include <sstream>

namespace PropertyPack::Private {

namespace {

const char* const kNoOwner = "NO OWNER";

std::string ownerName(const PropertyOwner* owner)
{
  return owner ? owner->name() : kNoOwner;
}

std::string quoted(const std::string& text)
{
  return "\"" + text + "\"";
}

} // namespace

PropertyRegistry::PropertyRegistry()
{
  // The logger has the same longevity; made first, it goes after the
  // registry at exit and still takes the leak report.
  Debug::Private::DebugLoggerHolder::instance();
}

PropertyRegistry::~PropertyRegistry()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  Lock lock(*this);
  if (_propertyMap.empty() && _ownerMap.empty())
    return;
  Debug::logMessage("WARNING: registry not empty", DEBUG_CODE_LOCATION);
  std::ostringstream listing;
  dump(listing);
  Debug::logMessage(listing.str(), DEBUG_CODE_LOCATION);
  DEBUG_DESTRUCTOR_GUARD_END
}

bool PropertyRegistry::heldByAnother(const std::string& name, const PropertyOwner* owner) const
{
  const auto held = _ownerNames.find(name);
  return held != _ownerNames.end() && held->second != owner;
}

void PropertyRegistry::registerProperty(PropertyBase* property, PropertyOwner* owner)
{
  Lock lock(*this);
  std::string name = ownerName(owner);
  if (owner != nullptr && heldByAnother(name, owner)) {
    // The count goes on until the new name is free too: an owner may be
    // called "Tracker1" from the start.
    const std::string base = name;
    do
      name = base + std::to_string(++_nameCounts[base]);
    while (heldByAnother(name, owner));
    owner->_name = name;
  }
  const auto entries = _ownerMap.equal_range(owner);
  for (auto i = entries.first; i != entries.second; ++i)
    if (i->second->name() == property->name())
      throw Debug::Error<PropertyError>(
          "PropertyError", "A Property with the same owner already has the name",
          quoted(property->name()) + " (owner: " + quoted(name) + ")", DEBUG_CODE_LOCATION);
  _propertyMap.emplace(property, owner);
  _ownerMap.emplace(owner, property);
  _ownerNames[name] = owner;
}

void PropertyRegistry::unregisterProperty(PropertyBase* property)
{
  Lock lock(*this);
  const auto booked = _propertyMap.find(property);
  if (booked == _propertyMap.end())
    throw Debug::Error<PropertyError>(
        "PropertyError", "Property not in PropertyMap: ", property->name(), DEBUG_CODE_LOCATION);
  PropertyOwner* const owner = booked->second;
  _propertyMap.erase(booked);
  const auto entries = _ownerMap.equal_range(owner);
  for (auto i = entries.first; i != entries.second; ++i) {
    if (i->second == property) {
      _ownerMap.erase(i);
      return;
    }
  }
  throw Debug::Error<PropertyError>("PropertyError", "Property not in OwnerMap: ", property->name(),
                                    DEBUG_CODE_LOCATION);
}

void PropertyRegistry::unregisterPropertyOwner(PropertyOwner* owner)
{
  Lock lock(*this);
  const auto entries = _ownerMap.equal_range(owner);
  for (auto i = entries.first; i != entries.second; ++i) {
    PropertyBase* const property = i->second;
    if (_propertyMap.erase(property) == 0)
      throw Debug::Error<PropertyError>(
          "PropertyError", "Property not in PropertyMap: ", property->name(), DEBUG_CODE_LOCATION);
    // Owners hold their properties as members, which are gone by now; one
    // that is still here belongs to someone else, and destroying it from
    // here could free what is not ours. It only loses its ties to the owner.
    Debug::logMessage("WARNING: Property " + quoted(property->name()) +
                          " outlives its PropertyOwner " + quoted(ownerName(owner)),
                      DEBUG_CODE_LOCATION);
    if (owner != nullptr)
      property->releaseOwner();
  }
  _ownerMap.erase(entries.first, entries.second);
  // Only the entry of this owner: one that never registered a property may
  // share its name with a live owner.
  const auto named = _ownerNames.find(ownerName(owner));
  if (named != _ownerNames.end() && named->second == owner)
    _ownerNames.erase(named);
}

std::ostream& PropertyRegistry::dump(std::ostream& stream) const
{
  Lock lock(*this);
  stream << "PropertyMap:\n";
  for (const auto& [property, owner] : _propertyMap)
    stream << "* Property " << quoted(property->name()) << " owned by PropertyOwner "
           << quoted(ownerName(owner)) << "\n";
  stream << "OwnerMap:\n";
  for (const auto& [owner, property] : _ownerMap)
    stream << "* PropertyOwner " << quoted(ownerName(owner)) << " owns Property "
           << quoted(property->name()) << "\n";
  return stream;
}

} // namespace PropertyPack::Private
