/*
 * Answers property calls from a map keyed by set and id, so that a test decides what the code
 * under test gets back. Tests fill the map with add() and alter it with change(); the overrides
 * look the key up and, when it is absent, tell a missing set from a missing property. An accepted
 * write goes into the map, where later reads see it, and into a log that tests compare. One mutex
 * guards both map and log.
 */
#pragma once
// A scripted property set for the controller tests, in the sets' own units:
// each property answers its scripted result, support bits, value, flags,
// capabilities and description; every write is logged and stored (the value
// with the manual or no flag, the automatic flag from the flags).

#include "posekit/videopipe/capture/KsPropertySet.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace posekit::test {

class FakeKsPropertySet : public DirectShow::Private::KsPropertySet
{
public:
  using GUID = DirectShow::GUID;
  using HRESULT = DirectShow::HRESULT;

  // As constructed, a property can be read and written, has one range of 0 to 255 in steps of 1
  // and offers no capabilities, so a test sets just the fields its case depends on.
  struct Property
  {
    HRESULT supportResult = DirectShow::S_OK;
    std::uint32_t support = DirectShow::Private::kKsSupportGet | DirectShow::Private::kKsSupportSet;
    HRESULT getResult = DirectShow::S_OK;
    std::int32_t value = 0;
    std::uint32_t flags = 0;
    std::uint32_t capabilities = 0;
    HRESULT describeResult = DirectShow::S_OK;
    std::vector<DirectShow::Private::KsBounds> bounds =
        std::vector<DirectShow::Private::KsBounds>(1, DirectShow::Private::KsBounds{0, 255, 1});
    std::vector<std::int32_t> values;
  };

  struct Write
  {
    GUID set;
    std::uint32_t id;
    std::int32_t value;
    std::uint32_t flags;
    friend bool operator==(const Write&, const Write&) = default;
  };

  /// Properties of a set not scripted answer HRESULT_SET_NOT_FOUND when the set has none,
  /// else HRESULT_NOT_FOUND.
  Property& add(const GUID& set, std::uint32_t id) { return add(set, id, Property()); }
  // Adding a key again replaces its script but leaves the write log alone. The returned reference
  // leads into the map and stays valid while other keys are added, but using it bypasses the
  // mutex.
  Property& add(const GUID& set, std::uint32_t id, const Property& property)
  {
    std::lock_guard<std::mutex> lock(_mutex);
    return _properties[{set, id}] = property;
  }
  /// Changes a value as the device would by itself.
  void change(const GUID& set, std::uint32_t id, std::int32_t value, std::uint32_t flags)
  {
    // Nothing is logged here, and unlike set() the flags are stored even when they are 0. A key
    // that was not added makes at() throw.
    std::lock_guard<std::mutex> lock(_mutex);
    Property& p = _properties.at({set, id});
    p.value = value;
    p.flags = flags;
  }
  Property property(const GUID& set, std::uint32_t id) const
  {
    std::lock_guard<std::mutex> lock(_mutex);
    return _properties.at({set, id});
  }
  std::vector<Write> writes() const
  {
    std::lock_guard<std::mutex> lock(_mutex);
    return _writes;
  }
  /// The writes of one property.
  std::vector<Write> writes(const GUID& set, std::uint32_t id) const
  {
    std::vector<Write> result;
    // writes() takes the lock itself and returns a copy. Locking here as well would deadlock, as
    // the mutex is not recursive.
    for (const Write& w : writes())
      if (w.set == set && w.id == id)
        result.push_back(w);
    return result;
  }
  void clearWrites()
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _writes.clear();
  }

  HRESULT querySupported(const GUID& set, std::uint32_t id, std::uint32_t& support) override
  {
    std::lock_guard<std::mutex> lock(_mutex);
    const Property* p = find(set, id);
    if (!p)
      return missing(set);
    // The support bits are filled in even when the scripted result is a failure, while get()
    // leaves its outputs untouched then.
    support = p->support;
    return p->supportResult;
  }
  HRESULT get(const GUID& set, std::uint32_t id, std::int32_t& value, std::uint32_t& flags,
              std::uint32_t& capabilities) override
  {
    std::lock_guard<std::mutex> lock(_mutex);
    const Property* p = find(set, id);
    if (!p)
      return missing(set);
    if (p->getResult == DirectShow::S_OK) {
      value = p->value;
      flags = p->flags;
      capabilities = p->capabilities;
    }
    return p->getResult;
  }
  HRESULT set(const GUID& set, std::uint32_t id, std::int32_t value, std::uint32_t flags) override
  {
    std::lock_guard<std::mutex> lock(_mutex);
    Property* p = find(set, id);
    if (!p)
      return missing(set);
    // The log keeps the flags as passed, 0 included. The value is stored without a check against
    // bounds or support bits.
    _writes.push_back({set, id, value, flags});
    p->value = value;
    if (flags != 0)
      p->flags = flags;
    return DirectShow::S_OK;
  }
  HRESULT describe(const GUID& set, std::uint32_t id,
                   std::vector<DirectShow::Private::KsBounds>& bounds,
                   std::vector<std::int32_t>& values) override
  {
    std::lock_guard<std::mutex> lock(_mutex);
    const Property* p = find(set, id);
    if (!p)
      return missing(set);
    bounds = p->bounds;
    values = p->values;
    return p->describeResult;
  }

private:
  // Callers hold the mutex, for as long as they use the returned pointer into the map.
  Property* find(const GUID& set, std::uint32_t id)
  {
    const auto found = _properties.find({set, id});
    return found == _properties.end() ? nullptr : &found->second;
  }
  // Scans the keys because the map is ordered by the pair of set and id. Called with the mutex
  // held, so it must not lock again.
  HRESULT missing(const GUID& set) const
  {
    for (const auto& entry : _properties)
      if (entry.first.first == set)
        return DirectShow::HRESULT_NOT_FOUND;
    return DirectShow::HRESULT_SET_NOT_FOUND;
  }

  mutable std::mutex _mutex;
  std::map<std::pair<GUID, std::uint32_t>, Property> _properties;
  std::vector<Write> _writes;
};

} // namespace posekit::test
