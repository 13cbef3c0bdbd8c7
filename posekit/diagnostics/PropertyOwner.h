#pragma once
// The object that properties belong to. The property registry keeps the
// names of owners distinct: an owner that registers a property under a name
// another live owner holds is renamed (name + a count: "Tracker1",
// "Tracker2", ...).
//
// Owners hold their properties as members, so each property leaves the
// registry before the owner part is destroyed. A property still registered
// when its owner goes is not destroyed (the registry does not own it): it is
// forgotten, cut loose from the owner's lock and handler, and named in a
// warning.
//
// Threading: the name is replaced only under the registry's lock, while the
// owner registers a property (normally in its constructor).

#include <string>

namespace PropertyPack {

namespace Private {
class PropertyRegistry;
}

class PropertyOwner
{
public:
  explicit PropertyOwner(const std::string& name);
  PropertyOwner(const PropertyOwner&) = delete;
  PropertyOwner& operator=(const PropertyOwner&) = delete;
  /// Forgets the owner in the registry; errors are logged, not passed on.
  virtual ~PropertyOwner();

  const std::string& name() const { return _name; }

private:
  friend class Private::PropertyRegistry;
  std::string _name;
};

} // namespace PropertyPack
