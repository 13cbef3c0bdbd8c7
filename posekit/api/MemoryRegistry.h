#pragma once
// The objects behind the C interface's handles.
//
// One registry per kind of handle maps a handle, the object's address, to the
// shared owners that keep the object alive on the client's behalf:
//
//   MemoryRegistry<std::shared_ptr<Camera>, ovCameraHandle, SingleThreaded> cameras;
//   ovCameraHandle handle = cameras.add(camera);   // one more owner
//   std::shared_ptr<Camera> found;
//   if (cameras.find(handle, found)) ...           // the oldest owner, copied
//   cameras.remove(handle, found);                 // the newest owner, moved out
//
// Adding an object again gives the same handle with one more owner; the handle is
// registered until its last owner is removed (or clear). Since a handle is an
// address, a later object may be given the value of one that went.
//
// Thread policy: with ov::thread::policy::ObjectLevelLockable every operation
// holds the registry's own recursive mutex (taken before any check); with
// SingleThreaded there is no lock and the callers hold apiMutex. A sequence of
// operations is not atomic as a whole.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/ObjectLevelLockable.h"

#include <map>
#include <utility>
#include <vector>

namespace ov::miravue {

template <class Owner, class Handle, template <class> class Policy>
class MemoryRegistry : public Policy<MemoryRegistry<Owner, Handle, Policy>>
{
  using Base = Policy<MemoryRegistry<Owner, Handle, Policy>>;
  using Lock = typename Base::Lock;

public:
  using OwnerType = Owner;
  using HandleType = Handle;

  MemoryRegistry() = default;
  MemoryRegistry(const MemoryRegistry&) = delete;
  MemoryRegistry& operator=(const MemoryRegistry&) = delete;

  /// The handle of an owner's object: its address.
  static Handle handleOf(const Owner& p)
  {
    return reinterpret_cast<Handle>(const_cast<void*>(static_cast<const void*>(p.get())));
  }

  /// Appends p to its object's owners and returns the object's handle.
  /// - requires: p holds an object (fatal "Precondition failure: p.get()").
  Handle add(Owner p)
  {
    Lock lock(*this);
    DEBUG_PRECONDITION(p.get());
    const Handle handle = handleOf(p);
    _entries[handle].push_back(std::move(p));
    return handle;
  }

  /// Copies the first (oldest) owner of the handle into out; false, with out
  /// unchanged, when the handle is not registered.
  /// - requires: memory is not null (fatal "Precondition failure: memory").
  bool find(Handle memory, Owner& out) const
  {
    Lock lock(*this);
    DEBUG_PRECONDITION(memory);
    const auto entry = _entries.find(memory);
    if (entry == _entries.end())
      return false;
    out = entry->second.front();
    return true;
  }

  /// Moves the last (newest) owner of the handle into out and drops the entry
  /// with its last owner; false when the handle is not registered.
  /// - requires: memory is not null (fatal "Precondition failure: memory").
  bool remove(Handle memory, Owner& out)
  {
    Lock lock(*this);
    DEBUG_PRECONDITION(memory);
    const auto entry = _entries.find(memory);
    if (entry == _entries.end())
      return false;
    out = std::move(entry->second.back());
    entry->second.pop_back();
    if (entry->second.empty())
      _entries.erase(entry);
    return true;
  }

  /// Whether the handle is registered; false for a null handle. Never fails.
  bool exists(Handle handle) const
  {
    if (!handle)
      return false;
    Lock lock(*this);
    return _entries.find(handle) != _entries.end();
  }

  /// How many handles are registered.
  std::size_t size() const
  {
    Lock lock(*this);
    return _entries.size();
  }

  /// Calls visit(handle, owners) for every entry, in handle order, under the lock.
  template <class Visit>
  void forEach(Visit&& visit) const
  {
    Lock lock(*this);
    for (const auto& [handle, owners] : _entries)
      visit(handle, owners);
  }

  /// Drops every entry. The objects are released after the entries are gone
  /// (still under the lock), so a destructor that asks the registry finds it empty.
  void clear()
  {
    Lock lock(*this);
    std::map<Handle, std::vector<Owner>> released;
    released.swap(_entries);
    released.clear();
  }

private:
  std::map<Handle, std::vector<Owner>> _entries;
};

} // namespace ov::miravue
