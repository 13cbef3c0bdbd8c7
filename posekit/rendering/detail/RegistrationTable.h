#pragma once
// Folder-private: a renderer's table of what it registered, by address: an id
// (nonzero) and a modified mark for each object or texture. Not locked: the renderer
// uses it under its own lock.

#include <map>
#include <vector>

namespace RenderPack::detail {

template <class Item, class Id> class RegistrationTable
{
public:
  /// 0 when not registered.
  Id id(const Item& item) const
  {
    const auto it = _entries.find(&item);
    return it == _entries.end() ? Id{0} : it->second.id;
  }
  /// True when not registered.
  bool isModified(const Item& item) const
  {
    const auto it = _entries.find(&item);
    return it == _entries.end() || it->second.modified;
  }
  bool isRegistered(const Item& item) const { return _entries.count(&item) != 0; }
  /// Only for a registered item.
  void setModified(const Item& item, bool modified)
  {
    const auto it = _entries.find(&item);
    if (it != _entries.end())
      it->second.modified = modified;
  }
  /// Registers the item (again) with the id and a clear mark.
  void insert(Item& item, Id id) { _entries[&item] = Entry{&item, id, false}; }
  void erase(const Item& item) { _entries.erase(&item); }
  bool empty() const noexcept { return _entries.empty(); }
  /// The registered items, in address order.
  std::vector<Item*> items() const
  {
    std::vector<Item*> items;
    for (const auto& [key, entry] : _entries)
      items.push_back(entry.item);
    return items;
  }

private:
  struct Entry
  {
    Item* item;
    Id id;
    bool modified;
  };
  std::map<const Item*, Entry> _entries;
};

} // namespace RenderPack::detail
