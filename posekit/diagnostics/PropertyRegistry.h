#pragma once
// The process-wide book of every live property and the owner each belongs
// to. It refuses two properties of one name under one owner (or two without
// an owner), keeps the names of owners distinct by renaming an owner whose
// name another live owner holds, and when it is destroyed at exit while not
// empty, logs a warning and the listing of what is left.
//
// The registry holds plain pointers and owns neither properties nor owners.
//
// Thread-safe: every operation holds the registry's recursive mutex for its
// whole run. Properties register from their constructor and unregister from
// their destructor, never while holding their own lock, so the lock order is
// always the registry's before a property's.

#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/foundation/ObjectLevelLockable.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

namespace PropertyPack {

class PropertyBase;
class PropertyOwner;

namespace Private {

class PropertyRegistry : public ov::thread::policy::ObjectLevelLockable<PropertyRegistry>
{
public:
  PropertyRegistry();
  PropertyRegistry(const PropertyRegistry&) = delete;
  PropertyRegistry& operator=(const PropertyRegistry&) = delete;
  /// When not empty: logs "WARNING: registry not empty", then the listing.
  virtual ~PropertyRegistry();

  /// Books the property under the owner (null: no owner). An owner whose
  /// name another live owner holds is renamed first, even when the property
  /// is then refused.
  /// - requires: the owner has no property of that name yet; else
  ///   Debug::Error<PropertyPack::PropertyError> "A Property with the same
  ///   owner already has the name", details "\"name\" (owner: \"owner\")".
  void registerProperty(PropertyBase* property, PropertyOwner* owner);
  /// - requires: the property is booked; else Debug::Error<PropertyError>
  ///   "Property not in PropertyMap: " (or "Property not in OwnerMap: ")
  ///   with the property's name.
  void unregisterProperty(PropertyBase* property);
  /// Forgets the owner and its name. Properties still booked for it are
  /// forgotten too, released from the owner (their binding is emptied) and
  /// each named in a warning; they are not destroyed.
  void unregisterPropertyOwner(PropertyOwner* owner);

  /// "PropertyMap:", a line per property ("* Property \"p\" owned by
  /// PropertyOwner \"o\""), "OwnerMap:", a line per owner entry
  /// ("* PropertyOwner \"o\" owns Property \"p\""); owners without a name
  /// show as "NO OWNER"; each line ends in a line feed.
  std::ostream& dump(std::ostream& stream) const;

private:
  bool heldByAnother(const std::string& name, const PropertyOwner* owner) const;

  std::map<std::string, PropertyOwner*> _ownerNames;
  std::multimap<PropertyOwner*, PropertyBase*> _ownerMap;
  std::map<PropertyBase*, PropertyOwner*> _propertyMap;
  std::map<std::string, std::int32_t> _nameCounts;
};

using PropertyRegistryHolder =
    Pattern::Singleton::SingletonHolder<PropertyRegistry, Pattern::Singleton::Critical>;

} // namespace Private

} // namespace PropertyPack
