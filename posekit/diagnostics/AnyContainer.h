#pragma once
// Container::AnyContainer: a bag of at most one value of each type, which
// pipeline items and tracker states use to pass results down the line
// without knowing each other's types.
//
//   Container::AnyContainer bag;
//   bag.insert(std::make_shared<DebugImages>());
//   if (bag.contains<std::shared_ptr<DebugImages>>())
//     bag.get<std::shared_ptr<DebugImages>>()->add(...);
//
// Each value is kept in a shared holder keyed by its type; get hands out a
// copy, so shared objects are stored as their std::shared_ptr. Copying the
// bag shares the holders. Not synchronised: one thread at a time.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace Container {

/// A second value of one type, or a type that is not stored.
class AnyContainerError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class AnyContainer
{
public:
  /// Stores a copy of the value.
  /// - throws AnyContainerError "AnyContainer::insert() - Cannot store more than one
  ///   object per type" when a value of that type is stored; the bag is unchanged.
  template <class T>
  void insert(T value)
  {
    const std::type_index key(typeid(T));
    if (_values.count(key) != 0)
      raiseDuplicate();
    _values.emplace(key, std::make_shared<Holder<T>>(std::move(value)));
  }

  template <class T>
  bool contains() const
  {
    return _values.count(std::type_index(typeid(T))) != 0;
  }

  /// A copy of the stored value.
  /// - throws AnyContainerError "AnyContainer::get() - Could not find requested object
  ///   type" when none is stored; a holder of another type under the key (which only a
  ///   fault of this class could make) is the fatal program error "AnyContainer::get() -
  ///   Could not cast stored data object - " + the cast error's text.
  template <class T>
  T get() const
  {
    const auto found = _values.find(std::type_index(typeid(T)));
    if (found == _values.end())
      raiseMissing();
    const auto* holder = dynamic_cast<const Holder<T>*>(found->second.get());
    if (holder == nullptr)
      raiseBadCast(std::bad_cast().what());
    return holder->value;
  }

  std::size_t size() const noexcept { return _values.size(); }
  bool empty() const noexcept { return _values.empty(); }
  /// Drops every holder.
  void clear() noexcept { _values.clear(); }

private:
  struct HolderBase
  {
    virtual ~HolderBase() = default;
  };
  template <class T>
  struct Holder final : HolderBase
  {
    explicit Holder(T stored) : value(std::move(stored)) {}
    T value;
  };

  [[noreturn]] static void raiseDuplicate();
  [[noreturn]] static void raiseMissing();
  [[noreturn]] static void raiseBadCast(const std::string& reason);

  std::map<std::type_index, std::shared_ptr<const HolderBase>> _values;
};

} // namespace Container
